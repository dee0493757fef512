#pragma once

#include <string>
#include <string_view>

namespace patchmere {

/// text without the blanks at both ends. Only the space character is a blank; a tab is text.
inline std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// c upper-cased when it is an ASCII letter. Other bytes (names in other scripts, in the system's
/// code page) stay exactly as written, whatever the process's locale.
inline char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// text with its ASCII letters upper-cased.
inline std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = upperAscii(c);
    return result;
}

} // namespace patchmere
