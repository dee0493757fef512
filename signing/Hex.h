#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace patchmere {

/// Lower-case hexadecimal text of bytes.
std::string toHex(std::span<const std::uint8_t> bytes);
/// Fills out from text holding exactly two lower-case hexadecimal digits per byte of out; false
/// (out unspecified) for any other length or character, so each value has one spelling only.
bool fromHex(std::string_view text, std::span<std::uint8_t> out);

} // namespace patchmere
