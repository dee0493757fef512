/*
 * Recognises ELF and PE programs from the first bytes of a file and extracts word size and machine
 * number. The path overload reads a bounded prefix and hands it to the span overload, which tries
 * ELF first and then follows the DOS header to the PE header. Offsets come from the file itself,
 * so each one is checked against the length of the prefix before anything is read there.
 */
#include "support/ExecutableKind.h"

#include "support/RuntimeError.h"

#include <fstream>
#include <vector>

namespace patchmere {

namespace {

// Does no bounds check: the caller must know that at + 1 lies inside bytes.
std::uint16_t little16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(little16(bytes, at)) |
           static_cast<std::uint32_t>(little16(bytes, at + 2)) << 16;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    // Testing at first keeps the subtraction from wrapping; at + magic.size() could overflow for a
    // huge offset.
    if (at > bytes.size() || bytes.size() - at < magic.size())
        return false;
    for (std::size_t i = 0; i < magic.size(); ++i)
        if (bytes[at + i] != static_cast<std::uint8_t>(magic[i]))
            return false;
    return true;
}

} // namespace

std::optional<ExecutableKind> executableKind(std::span<const std::uint8_t> start) {
    // ELF: the identification (class, data encoding), then e_type and e_machine.
    constexpr std::size_t elfMachineEnd = 20;
    // The E is written as \x45 because a hex escape takes in every hex digit after it, and E is
    // one.
    if (startsWith(start, 0, "\x7f\x45LF")) {
        const std::uint8_t elfClass = start.size() > 4 ? start[4] : 0;
        // The size test comes first, so start[5] is read only when it exists.
        if (start.size() < elfMachineEnd || (elfClass != 1 && elfClass != 2) || start[5] != 1)
            return std::nullopt;
        return ExecutableKind{ExecutableKind::Format::Elf, elfClass == 2, little16(start, 18)};
    }
    // PE: the DOS header's e_lfanew points at "PE\0\0", the file header (Machine first) and the
    // optional header, whose magic tells PE32 from PE32+.
    constexpr std::size_t dosHeaderEnd = 0x40;
    // The full DOS header must be present, as the offset read next occupies its last four bytes,
    // 0x3c to 0x3f.
    if (!startsWith(start, 0, "MZ") || start.size() < dosHeaderEnd)
        return std::nullopt;
    const std::size_t pe = little32(start, 0x3c);
    // The 26 bytes are the signature (4), the file header (20) and the optional header's magic
    // (2), which puts that magic at pe + 24. startsWith has already shown that pe is within start,
    // so the subtraction cannot wrap.
    if (!startsWith(start, pe, std::string_view("PE\0\0", 4)) || start.size() - pe < 26)
        return std::nullopt;
    const std::uint16_t magic = little16(start, pe + 24);
    if (magic != 0x10b && magic != 0x20b)
        return std::nullopt;
    return ExecutableKind{ExecutableKind::Format::Pe, magic == 0x20b, little16(start, pe + 4)};
}

std::optional<ExecutableKind> executableKind(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw RuntimeError("Reading the program header of " + path.string() + ": the file cannot be opened");
    std::vector<std::uint8_t> start(executableHeaderBytes);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    // A file shorter than the buffer sets eof and fail but not bad, so it is no error.
    if (in.bad())
        throw RuntimeError("Reading the program header of " + path.string() + ": the file cannot be read");
    // Cuts off the unread zeros, so the size checks see the bytes the file really has.
    start.resize(static_cast<std::size_t>(in.gcount()));
    return executableKind(std::span<const std::uint8_t>(start));
}

std::string describeExecutableKind(const ExecutableKind& kind) {
    const bool elf = kind.format == ExecutableKind::Format::Elf;
    return std::string(kind.wide ? "a 64-bit " : "a 32-bit ") + (elf ? "ELF" : "PE") +
           " program for machine " + std::to_string(kind.machine);
}

} // namespace patchmere
