#include "support/HexByte.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

TEST(HexByte, TwoUpperCaseDigitsAfterWhatIsThere) {
    const std::pair<unsigned char, const char*> rows[] = {
        {0x00, "%00"}, {0x09, "%09"}, {0x0A, "%0A"}, {0x20, "%20"}, {0x7F, "%7F"},
        {0x80, "%80"}, {0xA9, "%A9"}, {0xE9, "%E9"}, {0xFF, "%FF"},
    };
    for (const auto& [byte, expected] : rows) {
        std::string text = "%";
        appendHexByte(text, byte);
        EXPECT_EQ(text, expected) << static_cast<int>(byte);
    }
}

} // namespace
} // namespace patchmere
