#pragma once

#include <string_view>

namespace patchmere {

/// text without the blanks at both ends. Only the space character is a blank; a tab is text.
inline std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace patchmere
