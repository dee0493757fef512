#include "support/TerminalText.h"

#include "support/HexByte.h"

namespace patchmere {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    out += "\\x";
    appendHexByte(out, byte);
}

bool isContinuation(std::string_view text, std::size_t at, unsigned char low = 0x80,
                    unsigned char high = 0xBF) {
    if (at >= text.size())
        return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 character of two or more bytes at text[at], or 0: no overlong
// form, no surrogate, nothing past U+10FFFF.
std::size_t multibyteLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return isContinuation(text, at + 1, low, high) && isContinuation(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return isContinuation(text, at + 1, low, high) && isContinuation(text, at + 2) &&
                       isContinuation(text, at + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

std::string escaped(std::string_view text, bool multiline) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (multiline && byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            } else if ((multiline && (byte == '\n' || byte == '\t')) || (byte >= 0x20 && byte != 0x7F)) {
                out.push_back(static_cast<char>(byte));
                ++i;
            } else {
                appendEscaped(out, byte);
                ++i;
            }
            continue;
        }
        const std::size_t length = multibyteLength(text, i);
        // U+0080-U+009F are the C1 controls; a byte outside any character is shown, not guessed at.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0 || c1) {
            const std::size_t shown = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < shown; ++k)
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += shown;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace

std::string terminalText(std::string_view text) {
    return escaped(text, true);
}

std::string terminalLine(std::string_view text) {
    return escaped(text, false);
}

} // namespace patchmere
