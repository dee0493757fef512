#pragma once

#include <string>

namespace patchmere {

/// Appends byte to out as two upper-case hexadecimal digits ("0A", "E9"), as escapes of the
/// \xNN and %NN kinds write it.
inline void appendHexByte(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

} // namespace patchmere
