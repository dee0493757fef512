#pragma once

#include <string>
#include <string_view>

namespace patchmere {

// Letter case of names and keywords, ASCII letters only. The C and C++ locales play no part: other
// bytes (names in other scripts, in the system's code page) stay exactly as written, so a name
// compares the same on every system and in every process.

/// c upper-cased when it is an ASCII letter "a".."z"; any other byte unchanged.
inline char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// text with its ASCII letters upper-cased; any other byte unchanged.
inline std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = upperAscii(c);
    return result;
}

} // namespace patchmere
