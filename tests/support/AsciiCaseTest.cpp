// Letter case of names: ASCII letters only, every other byte as written.
#include "support/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace patchmere {
namespace {

TEST(AsciiCase, UpperCasesAsciiLettersAndKeepsEveryOtherByte) {
    struct Row {
        const char* name;
        std::string text;
        std::string upper;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"letters", "connect.ini", "CONNECT.INI"},
        {"already upper", "MASTER1.DAT", "MASTER1.DAT"},
        {"mixed with digits and blanks", "Client3 Big.Exe", "CLIENT3 BIG.EXE"},
        // The bytes just outside a..z and A..Z.
        {"neighbours of the letters", "`az{@AZ[", "`AZ{@AZ["},
        {"i, which a Turkish locale would not give as I", "i", "I"},
        // Windows-1252 / Latin-1 e acute, a grave, y diaeresis and the euro sign: a locale that
        // knows them would change the first three.
        {"code page letters", "caf\xe9 \xe0 \xff \x80", "CAF\xe9 \xe0 \xff \x80"},
        {"UTF-8 letters", "caf\xc3\xa9 \xc3\xa0", "CAF\xc3\xa9 \xc3\xa0"},
        {"control bytes and NUL", std::string("a\0b\tc\x7f", 6), std::string("A\0B\tC\x7f", 6)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(upperAscii(row.text), row.upper) << row.name;
        for (std::size_t i = 0; i < row.text.size(); ++i)
            EXPECT_EQ(upperAscii(row.text[i]), row.upper[i]) << row.name << " at " << i;
    }
}

} // namespace
} // namespace patchmere
