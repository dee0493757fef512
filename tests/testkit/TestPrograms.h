#pragma once

#include <string>
#include <string_view>

namespace patchmere::testkit {

/// The kinds of program header tests write.
enum class ProgramKind {
    Elf64, ///< a 64-bit little-endian ELF for x86-64 (Linux)
    Pe64,  ///< a PE32+ for AMD64 (Windows)
};

/// A file that the system's loader would take for a program of kind by its headers, followed by
/// body: for tests about what a program is, not what it does.
std::string programBytes(ProgramKind kind, std::string_view body);

/// The kind of the programs this test runs as (ELF on Linux, PE on Windows).
ProgramKind nativeProgramKind();
/// The kind this test's system cannot run.
ProgramKind foreignProgramKind();

} // namespace patchmere::testkit
