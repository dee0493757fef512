#include "support/TerminalText.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string shown;     ///< by terminalText
    std::string shownLine; ///< by terminalLine; empty: as terminalText
};

TEST(TerminalText, ShowsControlsAndStrayBytesAsHexAndKeepsWellFormedText) {
    const TextCase rows[] = {
        {"Escape", "a\x1b[2Jb", "a\\x1B[2Jb", ""},
        {"LineEnds", "one\r\ntwo\n\tthree", "one\ntwo\n\tthree", "one\\x0D\\x0Atwo\\x0A\\x09three"},
        {"LoneCarriageReturn", "over\rwrite", "over\\x0Dwrite", ""},
        {"Nul", std::string("a\0b", 3), "a\\x00b", ""},
        {"Delete", "del\x7f", "del\\x7F", ""},
        {"C1InUtf8",
         "csi\xc2\x9b"
         "1m",
         "csi\\xC2\\x9B1m", ""},
        {"C1Bounds", "\xc2\x80\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9F\xc2\xa0", ""},
        {"LoneC1Byte",
         "csi\x9b"
         "2J",
         "csi\\x9B2J", ""},
        {"EveryLoneC1Byte", "\x80\x85\x8d\x9f", "\\x80\\x85\\x8D\\x9F", ""},
        {"Utf8Letters", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", ""},
        {"ContinuationBytesOfALetter", "\xe2\x80\x9b", "\xe2\x80\x9b", ""},
        {"CodePage1252", "\xe9t\xe9 \x80", "\\xE9t\\xE9 \\x80", ""},
        {"CutCharacter", "ab\xe2\x82", "ab\\xE2\\x82", ""},
        {"LeadWithoutContinuation", "\xc3(", "\\xC3(", ""},
        {"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF", ""},
        {"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", ""},
        {"BeyondUnicode", "\xf4\x90\x80\x80\xf5", "\\xF4\\x90\\x80\\x80\\xF5", ""},
        {"LastCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", ""},
        {"Empty", "", "", ""},
    };
    for (const TextCase& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(terminalText(row.text), row.shown);
        EXPECT_EQ(terminalLine(row.text), row.shownLine.empty() ? row.shown : row.shownLine);
        // What is shown is shown as it stands a second time.
        EXPECT_EQ(terminalText(row.shown), row.shown);
    }
}

} // namespace
} // namespace patchmere
