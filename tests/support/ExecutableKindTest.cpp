/*
 * Checks that executableKind tells ELF and PE programs apart, with their width and machine, and
 * finds nothing in other bytes. Sample programs from the testkit are patched in a byte or two or
 * cut short, so such a case differs from a good program only in the field under test. The overload
 * that takes a path is then run on the test program itself, on a written file and on a missing
 * one, which must throw rather than give an empty result.
 */
#include "support/ExecutableKind.h"

#include "support/RunningExecutable.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"
#include "testkit/TestPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patchmere {
namespace {

using testkit::ProgramKind;
using Format = ExecutableKind::Format;

using Bytes = std::vector<std::uint8_t>;

Bytes program(ProgramKind kind) {
    const std::string bytes = testkit::programBytes(kind, "code");
    return Bytes(bytes.begin(), bytes.end());
}

std::optional<ExecutableKind> kindOf(const Bytes& bytes) {
    return executableKind(std::span<const std::uint8_t>(bytes));
}

// Works on its own copy, so the sample stays good for the next case. at() throws if the offset
// lies outside the sample instead of writing past its end.
Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// size must not exceed bytes.size(), or the end iterator would lie outside the vector.
Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(ExecutableKind, TellsTheProgramsOfEachSystemApart) {
    const Bytes elf = program(ProgramKind::Elf64);
    const Bytes pe = program(ProgramKind::Pe64);
    // 62 is ELF's machine number for x86-64, and 0x8664 is PE's for the same processor.
    EXPECT_EQ(kindOf(elf), (ExecutableKind{Format::Elf, true, 62}));
    EXPECT_EQ(kindOf(pe), (ExecutableKind{Format::Pe, true, 0x8664}));
    // Byte 4 of an ELF file is its class, where 1 means 32-bit. The machine field stays at 62, so
    // width must come from the class and not from the machine.
    EXPECT_EQ(kindOf(withByte(elf, 4, 1)), (ExecutableKind{Format::Elf, false, 62})) << "32-bit ELF";
    EXPECT_EQ(kindOf(withByte(elf, 18, 0xb7)), (ExecutableKind{Format::Elf, true, 0xb7})) << "ARM64";
    // The PE header starts at 0x40 in this sample; 4 bytes of signature and 20 of file header put
    // the optional header's magic at 0x58. The two bytes 0x0b, 0x01 read as 0x010b, which is PE32.
    EXPECT_EQ(kindOf(withByte(withByte(pe, 0x58, 0x0b), 0x59, 0x01)),
              (ExecutableKind{Format::Pe, false, 0x8664}))
        << "PE32";
    EXPECT_NE(kindOf(elf), kindOf(pe));
}

TEST(ExecutableKind, FindsNoProgramInOtherBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Bytes elf = program(ProgramKind::Elf64);
    const Bytes pe = program(ProgramKind::Pe64);
    const std::string text = "#!/bin/sh\necho hello\n";
    // The ELF machine field fills bytes 18 and 19, so a prefix of 19 bytes holds only half of it.
    // The PE header's offset is stored little-endian from 0x3c: 0x7f at 0x3d turns 0x40 into
    // 0x7f40, and 0x7e at 0x3c moves the header to 0x7e. A prefix of 0x30 bytes ends before that
    // field.
    const Case cases[] = {
        {"empty", {}},
        {"text", Bytes(text.begin(), text.end())},
        {"ELF cut inside its identification", prefix(elf, 6)},
        {"ELF cut before its machine", prefix(elf, 19)},
        {"big-endian ELF", withByte(elf, 5, 2)},
        {"ELF of no class", withByte(elf, 4, 0)},
        {"MZ without a PE header", withByte(pe, 0x40, 'X')},
        {"PE header pointed past the end", withByte(pe, 0x3d, 0x7f)},
        {"PE header pointed at its last bytes", withByte(pe, 0x3c, 0x7e)},
        {"PE with no optional header magic", withByte(pe, 0x58, 0)},
        {"DOS header cut short", prefix(pe, 0x30)},
        {"a zlib container", {0x10, 0, 0, 0, 0x78, 0x9c}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(kindOf(test.bytes));
    }
}

TEST(ExecutableKind, ReadsAFileByItsHeadersAndNamesOneItCannotRead) {
    const auto own = executableKind(runningExecutablePath());
    ASSERT_TRUE(own) << "this test program";
    // The expected format follows the system the tests were built for, but both native kinds are
    // 64-bit, so wide is checked without a condition.
    EXPECT_EQ(own->format, testkit::nativeProgramKind() == ProgramKind::Elf64 ? Format::Elf : Format::Pe);
    EXPECT_TRUE(own->wide);

    testkit::TempDir folder;
    // The large body puts most of the file far behind its headers, and the answer must be the same
    // as for the small sample.
    testkit::writeFile(folder / "program",
                       testkit::programBytes(ProgramKind::Pe64, std::string(200000, 'x')));
    EXPECT_EQ(executableKind(folder / "program"), (ExecutableKind{Format::Pe, true, 0x8664}));
    try {
        executableKind(folder / "missing");
        ADD_FAILURE() << "a missing file has no kind";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace patchmere
