/*
 * Converts bytes to lower-case hexadecimal text and back, the high half of each byte first.
 */
#include "signing/Hex.h"

namespace patchmere {

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

bool fromHex(std::string_view text, std::span<std::uint8_t> out) {
    // Checked first, so that both indexes into text stay in range in the loop below.
    if (text.size() != out.size() * 2)
        return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For "a3" this is 10 << 4 | 3 = 163. Bytes before a bad digit are already written.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace patchmere
