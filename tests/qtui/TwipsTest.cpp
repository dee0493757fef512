/*
 * Checks how toPixels turns a rectangle in twips, 1440 to the inch, into device pixels at a given
 * dpi. Named rows pin exact results, and a sweep over scales and widths then checks that two
 * rectangles sharing an edge in twips share it in pixels too.
 */
#include "qtui/Twips.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace patchmere {
namespace {

struct TwipsCase {
    const char* name;
    Twips twips;
    double dpi;
    QRect pixels;
};

void PrintTo(const TwipsCase& row, std::ostream* out) {
    *out << row.name;
}

class QtuiTwips : public ::testing::TestWithParam<TwipsCase> {};

TEST_P(QtuiTwips, ScalesWithTheDpi) {
    EXPECT_EQ(toPixels(GetParam().twips, GetParam().dpi), GetParam().pixels);
}

// A coordinate becomes twips * dpi / 1440, so 120 twips at 96 dpi give 8. In EdgesRoundedNotSizes
// the right edge is 105 + 5775 = 5880 twips, or 588 pixels, and 588 - 11 leaves 577; rounding the
// width alone would give 578.
INSTANTIATE_TEST_SUITE_P(
    Places, QtuiTwips,
    ::testing::Values(TwipsCase{"FifteenToAPixelAt96Dpi", {120, 15, 3255, 240}, 96, {8, 1, 217, 16}},
                      TwipsCase{"ClientAreaAt96Dpi", {0, 0, 5250, 3510}, 96, {0, 0, 350, 234}},
                      TwipsCase{"OneAndAHalfTimesAt144Dpi", {0, 0, 5250, 3510}, 144, {0, 0, 525, 351}},
                      // 10.5 and 466.5 round up; the size is what lies between the rounded edges.
                      TwipsCase{"EdgesRoundedNotSizes", {105, 4665, 5775, 585}, 144, {11, 467, 577, 58}},
                      TwipsCase{"NothingIsNothing", {0, 0, 0, 0}, 120, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<TwipsCase>& row) { return std::string(row.param.name); });

// Controls drawn edge to edge must neither overlap nor part at any scale.
TEST(QtuiTwipsNeighbours, StayFlushAtEveryDpi) {
    for (const double dpi : {72.0, 96.0, 108.0, 120.0, 144.0, 168.0, 192.0}) {
        for (int width = 1; width <= 200; ++width) {
            // At 144 dpi and width 5 the shared edge is 110 twips, or 11 pixels. A width rounded
            // by itself, 0.5 up to 1, would end at 12 and overlap the neighbour.
            const QRect first = toPixels({105, 0, width, 255}, dpi);
            const QRect second = toPixels({105 + width, 0, 975, 255}, dpi);
            // x() + width() is the first pixel past the rectangle; QRect::right() is one less and
            // would not match.
            ASSERT_EQ(first.x() + first.width(), second.x()) << "dpi " << dpi << ", width " << width;
        }
    }
}

} // namespace
} // namespace patchmere
