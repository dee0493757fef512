/*
 * Copies text byte by byte and writes control characters as visible escapes. Both public functions
 * share escaped() and differ only in its multiline flag, which lets line feeds and tabs through
 * and drops the CR of a CR LF.
 */
#include "tools/publish/TerminalText.h"

#include "support/HexByte.h"

namespace patchmere {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    out += "\\x";
    appendHexByte(out, byte);
}

std::string escaped(std::string_view text, bool multiline) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and
        // pass the test for less than 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : static_cast<unsigned char>(0);
        if (multiline && byte == '\r' && next == '\n')
            continue;
        if (multiline && (byte == '\n' || byte == '\t')) {
            out.push_back(static_cast<char>(byte));
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            appendEscaped(out, byte);
            appendEscaped(out, next);
            ++i;
        } else {
            out.push_back(static_cast<char>(byte));
        }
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
