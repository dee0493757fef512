/*
 * Writes just the identifying fields of a program header into 128 zero bytes and appends the body
 * behind them.
 */
#include "testkit/TestPrograms.h"

#include <cstdint>

namespace patchmere::testkit {

namespace {

// Stores the low size bytes of value, lowest first: 0x8664 with size 2 becomes 64 86.
void putLittle(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

std::string programBytes(ProgramKind kind, std::string_view body) {
    std::string bytes(0x80, '\0');
    if (kind == ProgramKind::Elf64) {
        // E is spelled \x45 because a plain E after \x7f would be read as one more hex digit.
        bytes.replace(0, 4, "\x7f\x45LF");
        bytes[4] = 2;                // 64-bit
        bytes[5] = 1;                // little-endian
        bytes[6] = 1;                // ELF version
        putLittle(bytes, 16, 2, 2);  // an executable
        putLittle(bytes, 18, 62, 2); // x86-64
    } else {
        bytes.replace(0, 2, "MZ");
        // The DOS header keeps the offset of the PE signature at 0x3c.
        putLittle(bytes, 0x3c, 0x40, 4);
        // The explicit length keeps the two zero bytes.
        bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        putLittle(bytes, 0x44, 0x8664, 2);     // AMD64
        putLittle(bytes, 0x40 + 24, 0x20b, 2); // PE32+
    }
    return bytes + std::string(body);
}

ProgramKind nativeProgramKind() {
#ifdef _WIN32
    return ProgramKind::Pe64;
#else
    return ProgramKind::Elf64;
#endif
}

ProgramKind foreignProgramKind() {
    return nativeProgramKind() == ProgramKind::Elf64 ? ProgramKind::Pe64 : ProgramKind::Elf64;
}

} // namespace patchmere::testkit
