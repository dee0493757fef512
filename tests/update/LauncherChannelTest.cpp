// The launcher channel's formats: versions and their order, and the description's strict reader.
#include "signing/Hex.h"
#include "support/RuntimeError.h"
#include "update/LauncherDescription.h"
#include "update/LauncherVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patchmere {
namespace {

// A text that does not parse is recorded as a failure and replaced by version 0, so the comparison
// goes on without reading an empty optional. The fallback is evaluated on every call, so "0"
// itself must parse.
LauncherVersion version(const char* text) {
    const auto parsed = LauncherVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*LauncherVersion::parse("0"));
}

TEST(LauncherVersion, ComparesNumbersPartByPart) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Numbers, not texts: "1.10" sorts before "1.06" as text, and "9.99" after "10.0".
    const Case cases[] = {{"1.06", "1.10"}, {"1.10", "9.99"}, {"9.99", "10.0"}, {"1.06", "1.06.1"},
                          {"1.9", "1.10"},  {"0", "0.0.0.1"}, {"2", "2.0.0.1"}, {"1.999999999", "2"}};
    // A shorter version counts as if padded with zeros, so 1.06 is below 1.06.1 and 0 below
    // 0.0.0.1. An earlier part outweighs the later ones: 1.999999999 stays below 2.
    for (const auto& [lower, higher] : cases) {
        SCOPED_TRACE(std::string(lower) + " < " + higher);
        // Both directions and inequality are asserted, since an operator that is wrong on one side
        // could still pass a single check.
        EXPECT_LT(version(lower), version(higher));
        EXPECT_GT(version(higher), version(lower));
        EXPECT_NE(version(lower), version(higher));
    }
}

TEST(LauncherVersion, ZerosAddNothingAndTheTextStaysAsWritten) {
    EXPECT_EQ(version("1.6"), version("1.06"));
    EXPECT_EQ(version("1.06"), version("1.06.0.0"));
    EXPECT_EQ(version("1.06").text(), "1.06");
}

TEST(LauncherVersion, RefusesWhatIsNotNumbersAndDots) {
    // The bounds are four parts and nine digits a part: 1.2.3.4.5 has one part too many and
    // 1234567890 one digit too many. Signs, blanks and a line end are refused, not skipped.
    for (const char* text : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "v1.06", "1.06 ", " 1.06", "-1", "+1",
                             "1,06", "1.0x", "1234567890", "1.06\n"}) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        EXPECT_FALSE(LauncherVersion::parse(text));
    }
    // The accepted side of both bounds, with four parts and nine digits in the first.
    EXPECT_TRUE(LauncherVersion::parse("999999999.0.0.0"));
}

// 64 hexadecimal digits spell the 32 bytes of a SHA-256. It is defined ahead of description(),
// which uses it as a default argument.
const std::string digest(64, 'a');

// The numbers are passed as texts so that a test can write what an integer cannot express, such as
// "02048", "+2048" or nothing at all.
std::string description(const std::string& platform = "windows", const std::string& versionText = "1.10",
                        const std::string& size = "2048", const std::string& packed = "1024",
                        const std::string& hash = digest) {
    return "Patchmere launcher 1\nplatform " + platform + "\nversion " + versionText + "\nsize " + size +
           "\npacked " + packed + "\nsha256 " + hash + "\n";
}

LauncherDescription parse(const std::string& text) {
    // The length is passed along with the pointer, so a NUL byte inside the text reaches the
    // parser. The view refers to the caller's string and is used only during this call.
    return parseLauncherDescription({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(LauncherDescription, ReadsWhatItWritesByteForByte) {
    // 268435456 bytes, or 256 MiB, is the largest size accepted. The next test refuses 268435457.
    const LauncherDescription read = parse(description("linux", "1.10.2", "268435456", "5"));
    EXPECT_EQ(read.platform, LauncherPlatform::Linux);
    EXPECT_EQ(read.version.text(), "1.10.2");
    EXPECT_EQ(read.size, 268435456);
    EXPECT_EQ(read.packedSize, 5);
    EXPECT_EQ(toHex(read.sha256), digest);
    // Writing the parsed value must give back the same bytes, which holds only while the writer
    // and the strict reader agree on one spelling.
    EXPECT_EQ(launcherDescriptionText(read), description("linux", "1.10.2", "268435456", "5"));
}

TEST(LauncherDescription, RefusesAnythingButTheOneSpelling) {
    struct Case {
        const char* name;
        std::string text;
        // Part of the expected message. It shows that the text was refused for the intended reason
        // and not by some other check on the way.
        const char* problem;
    };
    // The valid text that many rows extend or cut, so such a row differs from an accepted
    // description in one respect.
    const std::string good = description();
    const Case cases[] = {
        {"empty", "", "empty"},
        {"other header", "Patchmere launcher 2\n" + good.substr(good.find('\n') + 1), "begin"},
        {"unknown platform", description("macos"), "platform"},
        {"platform in capitals", description("Windows"), "platform"},
        {"not a version", description("windows", "1.1O"), "version"},
        {"size zero", description("windows", "1.10", "0"), "size"},
        {"size with a leading zero", description("windows", "1.10", "02048"), "size"},
        {"size with a sign", description("windows", "1.10", "+2048"), "size"},
        {"size over the limit", description("windows", "1.10", "268435457"), "size"},
        {"size beyond 32 bits", description("windows", "1.10", "99999999999"), "size"},
        {"container size missing", description("windows", "1.10", "2048", ""), "container's size"},
        {"digest in capitals", description("windows", "1.10", "2048", "1024", std::string(64, 'A')),
         "digest"},
        {"digest too short", description("windows", "1.10", "2048", "1024", std::string(63, 'a')), "digest"},
        {"lines out of order",
         "Patchmere launcher 1\nversion 1.10\nplatform windows\nsize 2048\npacked 1024\nsha256 " + digest +
             "\n",
         "platform"},
        {"two blanks",
         "Patchmere launcher 1\nplatform  windows\nversion 1.10\nsize 2048\npacked 1024\nsha256 " + digest +
             "\n",
         "platform"},
        {"CR LF line ends", "Patchmere launcher 1\r\nplatform windows\r\n", "begin"},
        {"no final line end", good.substr(0, good.size() - 1), "sha256"},
        {"a line after the digest", good + "note hello\n", "more after"},
        {"an empty line after the digest", good + "\n", "more after"},
        {"a NUL byte", good + std::string(1, '\0'), "more after"},
        {"too large", good + std::string(maxLauncherDescriptionBytes, '\n'), "larger"},
    };
    // The order of the checks shows in the expected problems. Swapped lines are blamed on the
    // platform, because that line has to come second. The oversized text also has bytes after the
    // digest, yet must be reported as larger, so the size is checked before the lines are read.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            parse(test.text);
            // Does not leave the loop, so one accepted text does not hide the rows after it.
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find(test.problem), std::string::npos) << error.what();
        }
    }
}

TEST(LauncherDescription, EachPlatformHasItsOwnFilesAndTheContainerIsNamedAfterTheLauncher) {
    EXPECT_EQ(launcherDescriptionName(LauncherPlatform::Windows), "launcher-windows.txt");
    EXPECT_EQ(launcherDescriptionName(LauncherPlatform::Linux), "launcher-linux.txt");
    EXPECT_EQ(launcherContainerName(LauncherPlatform::Windows), "patchmere.exe.zlib");
    EXPECT_EQ(launcherContainerName(LauncherPlatform::Linux), "patchmere.zlib");
    EXPECT_EQ(platformNamed("windows"), LauncherPlatform::Windows);
    EXPECT_EQ(platformNamed("linux"), LauncherPlatform::Linux);
    // The match is case-sensitive, and an unknown name gives an empty result instead of an
    // exception.
    EXPECT_FALSE(platformNamed("Linux"));
}

} // namespace
} // namespace patchmere
