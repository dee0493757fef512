/*
 * Checks the conversions between the program's byte strings and Qt strings. A table of named rows
 * runs through displayText, which has to turn each CR LF into a single line feed and keep empty
 * lines. A separate loop sends texts through fromAnsi and back through toAnsi.
 */
#include "qtui/QtText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace patchmere {
namespace {

// The name becomes part of the test's name, so it has to be unique and free of blanks or
// punctuation.
struct DisplayCase {
    const char* name;
    std::string text;
    QString shown;
};

void PrintTo(const DisplayCase& row, std::ostream* out) {
    *out << row.name;
}

class QtuiDisplayText : public ::testing::TestWithParam<DisplayCase> {};

// The Empty row expects a null QString, which Qt treats as equal to an empty one, so either
// passes.
TEST_P(QtuiDisplayText, BreaksLinesWhereTheTextDoes) {
    EXPECT_EQ(displayText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QtuiDisplayText,
    ::testing::Values(DisplayCase{"OneLine", "Getting connection information...",
                                  QStringLiteral("Getting connection information...")},
                      DisplayCase{"CrLfBetweenLines", "Unknown line in connect.txt...\r\nrubbish",
                                  QStringLiteral("Unknown line in connect.txt...\nrubbish")},
                      DisplayCase{"EmptyLinesStay", "Team\r\n\r\nCredits\r\n",
                                  QStringLiteral("Team\n\nCredits\n")},
                      DisplayCase{"Empty", "", QString()}),
    [](const ::testing::TestParamInfo<DisplayCase>& row) { return std::string(row.param.name); });

// The blanks around the address must survive, and the last text adds bytes above 0x7F.
TEST(QtuiAnsiText, RoundTripKeepsTheBytes) {
    for (const std::string text : {"", "Alpha :: Main world", " 10.0.0.5 ", "Caf\xc3\xa9"}) {
        EXPECT_EQ(toAnsi(fromAnsi(text)), text);
    }
}

} // namespace
} // namespace patchmere
