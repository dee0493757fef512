/*
 * Checks the conversion between a container's size and its header bytes, in memory both ways and
 * from a stream. Each HeaderCase runs through encode, decode and read, so the three must agree on
 * the same bytes. A separate test covers streams that end inside the header.
 */
#include "support/ContainerHeader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace patchmere {
namespace {

// The bytes stand in stream order, lowest first: 0x01020304 is stored as 4, 3, 2, 1.
struct HeaderCase {
    const char* name;
    std::int32_t size;
    std::array<std::uint8_t, 4> bytes;
};

class ContainerHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// The size is little-endian and signed: a container that claims a size of 2 GiB or more reads back
// as negative rather than as a large positive number.
TEST_P(ContainerHeaderTest, EncodesDecodesAndReadsTheSameBytes) {
    const HeaderCase& row = GetParam();
    EXPECT_EQ(ContainerHeader::encode(row.size), row.bytes);
    EXPECT_EQ(ContainerHeader::decode(row.bytes), row.size);

    // Building the string from iterators keeps zero bytes, where a C string would end at the first
    // one. The text behind the header shows whether read took too much: one byte extra would leave
    // "tream".
    std::istringstream in(std::string(row.bytes.begin(), row.bytes.end()) + "stream");
    EXPECT_EQ(ContainerHeader::read(in), row.size);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "stream") << "the stream must be left right after the header";
}

// Smallest is written as a subtraction because 2147483648 doesn't fit a 32-bit int and the minus
// sign is applied only after the literal. The row names become part of the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ContainerHeaderTest,
                         ::testing::Values(HeaderCase{"Zero", 0, {0, 0, 0, 0}},
                                           HeaderCase{"One", 1, {1, 0, 0, 0}},
                                           HeaderCase{"ByteOrder", 0x01020304, {4, 3, 2, 1}},
                                           HeaderCase{"Largest", 2147483647, {0xFF, 0xFF, 0xFF, 0x7F}},
                                           HeaderCase{"MinusOne", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
                                           HeaderCase{"Smallest", -2147483647 - 1, {0, 0, 0, 0x80}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ContainerHeaderRead, StreamShorterThanTheHeaderGivesNothing) {
    for (std::size_t length = 0; length < ContainerHeader::Size; ++length) {
        std::istringstream in(std::string(length, '\x01'));
        EXPECT_FALSE(ContainerHeader::read(in)) << length << " bytes";
        EXPECT_TRUE(in.fail());
    }
}

} // namespace
} // namespace patchmere
