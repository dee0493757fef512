#include "support/modFileTime.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

TEST(modFileTime, WriteThenRead) {
    testkit::TempDir dir;
    const CalendarTime t{2004, 2, 0, 29, 23, 59, 58, 999};
    modFileTime::WriteFileTime(dir / "f", t, modFileTime::LastWriteTime);
    CalendarTime back = modFileTime::ReadFileTime(dir / "f", modFileTime::LastWriteTime);
    EXPECT_EQ(back.DayOfWeek, 0);
    back.DayOfWeek = 0;
    EXPECT_EQ(back, t);
}

} // namespace
} // namespace patchmere
