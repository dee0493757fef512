#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace patchmere {

/// text with every "%XX" replaced by its byte; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace patchmere
