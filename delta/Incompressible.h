#pragma once

#include <cstdint>
#include <span>

namespace patchmere {

/// Whether deflate could not make bytes noticeably smaller: their byte frequencies say that even
/// ideal Huffman codes would save under 1.5 %. Game files hold much such data (textures, sounds and
/// archives already compressed), on which deflate spends as long as on text to gain nothing, so
/// it is stored as it stands. Repeats within such data would be missed; in compressed data they
/// are rare.
bool looksIncompressible(std::span<const std::uint8_t> bytes);

} // namespace patchmere
