#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace patchmere {

/// What kind of program a file holds, as the system that loads it reads its header: an ELF file
/// (Linux) or a PE file (Windows, "MZ", then "PE\0\0" where the DOS header points), and the
/// processor it is built for.
struct ExecutableKind {
    enum class Format { Elf, Pe };
    Format format = Format::Elf;
    bool wide = false;         ///< ELF: a 64-bit file; PE: a PE32+ optional header
    std::uint16_t machine = 0; ///< ELF e_machine or PE Machine, e.g. 62 or 0x8664 for x86-64

    bool operator==(const ExecutableKind&) const = default;
};

/// How far into a file its headers are looked for.
inline constexpr std::size_t executableHeaderBytes = 64 * 1024;

/// The kind of program whose first bytes are start, or nothing when they hold neither kind of
/// header (little-endian ELF only; a PE header beyond start counts as none).
std::optional<ExecutableKind> executableKind(std::span<const std::uint8_t> start);

/// The kind of program in path, from its first executableHeaderBytes. Throws RuntimeError naming
/// the file when it cannot be read.
std::optional<ExecutableKind> executableKind(const std::filesystem::path& path);

/// "a 64-bit ELF program for machine 62", for messages.
std::string describeExecutableKind(const ExecutableKind& kind);

} // namespace patchmere
