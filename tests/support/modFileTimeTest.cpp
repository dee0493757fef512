#include "support/modFileTime.h"

#include "support/FileTimeConversion.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using fileTime::FileTime;

// Time zones as POSIX rules, so no tzdata is needed: Central Europe (+1, +2 in summer) and the
// US east coast (-5, -4 in summer).
constexpr const char* centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* usEast = "EST5EDT,M3.2.0,M11.1.0";

// Moments at which the conversions run: 2024-01-15 and 2024-07-15, 12:00 UTC.
constexpr std::time_t inJanuary = 1705320000;
constexpr std::time_t inJuly = 1721044800;

// Sets TZ for the life of the object and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_previous;
};

CalendarTime calendar(int year, int month, int day, int hour, int minute, int second, int milliseconds,
                      int dayOfWeek = 0) {
    return CalendarTime{static_cast<std::int16_t>(year),      static_cast<std::int16_t>(month),
                        static_cast<std::int16_t>(dayOfWeek), static_cast<std::int16_t>(day),
                        static_cast<std::int16_t>(hour),      static_cast<std::int16_t>(minute),
                        static_cast<std::int16_t>(second),    static_cast<std::int16_t>(milliseconds)};
}

CalendarTime withoutDayOfWeek(CalendarTime time) {
    time.DayOfWeek = 0;
    return time;
}

struct Stamps {
    timespec access;
    timespec write;
};

Stamps stampsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return {info.st_atim, info.st_mtim};
}

void setStamps(const fs::path& path, timespec access, timespec write) {
    const timespec times[2] = {access, write};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec truncatedToMilliseconds(timespec time) {
    time.tv_nsec -= time.tv_nsec % 1'000'000;
    return time;
}

void expectSameTime(const timespec& actual, const timespec& expected, const char* what) {
    EXPECT_EQ(actual.tv_sec, expected.tv_sec) << what;
    EXPECT_EQ(actual.tv_nsec, expected.tv_nsec) << what;
}

// 2010-05-06 07:08:09 UTC and 2011-02-03 04:05:06 UTC, with parts below the millisecond.
constexpr timespec someAccess{1273129689, 123'456'789};
constexpr timespec someWrite{1296705906, 987'654'321};

// --- Calendar conversions ---

struct KnownTime {
    FileTime fileTime;
    CalendarTime fields;
};

TEST(FileTimeConversion, KnownTimes) {
    const KnownTime rows[] = {
        {0, calendar(1601, 1, 1, 0, 0, 0, 0, 1)},
        {116444736000000000, calendar(1970, 1, 1, 0, 0, 0, 0, 4)},
        {125963012967899999, calendar(2000, 2, 29, 12, 34, 56, 789, 2)}, // 999.9999 ms truncated
        {9223149887999990000U, calendar(30827, 12, 31, 23, 59, 59, 999, 5)},
        {0x7FFFFFFFFFFFFFFF, calendar(30828, 9, 14, 2, 48, 5, 477, 4)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fileTime::toCalendar(row.fileTime), row.fields) << row.fileTime;
        if (row.fields.Year <= 30827) {
            EXPECT_EQ(fileTime::fromCalendar(row.fields), row.fileTime - row.fileTime % 10000)
                << row.fileTime;
        }
    }
    EXPECT_EQ(fileTime::toCalendar(0x8000000000000000), std::nullopt);
    EXPECT_EQ(fileTime::toCalendar(~FileTime{0}), std::nullopt);
}

TEST(FileTimeConversion, AgreesWithTheCLibraryAcrossTheRange) {
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        // Up to the end of 30827, the last year that converts both ways.
        const FileTime time = random() % 9223149888000000000U;
        const auto fields = fileTime::toCalendar(time);
        ASSERT_TRUE(fields.has_value());
        const auto seconds = static_cast<std::time_t>(time / 10'000'000) - 11'644'473'600;
        std::tm expected{};
        ASSERT_NE(gmtime_r(&seconds, &expected), nullptr);
        ASSERT_EQ(fields->Year, expected.tm_year + 1900) << time;
        ASSERT_EQ(fields->Month, expected.tm_mon + 1) << time;
        ASSERT_EQ(fields->Day, expected.tm_mday) << time;
        ASSERT_EQ(fields->DayOfWeek, expected.tm_wday) << time;
        ASSERT_EQ(fields->Hour, expected.tm_hour) << time;
        ASSERT_EQ(fields->Minute, expected.tm_min) << time;
        ASSERT_EQ(fields->Second, expected.tm_sec) << time;
        ASSERT_EQ(fields->Milliseconds, static_cast<int>(time / 10000 % 1000)) << time;
        ASSERT_EQ(fileTime::fromCalendar(*fields), time - time % 10000) << time;
    }
}

TEST(FileTimeConversion, RejectsFieldsOutOfRangeAndIgnoresDayOfWeek) {
    const CalendarTime valid = calendar(2000, 2, 29, 23, 59, 59, 999);
    struct Row {
        const char* name;
        CalendarTime fields;
    };
    const Row rejected[] = {
        {"year 1600", calendar(1600, 12, 31, 0, 0, 0, 0)},
        {"year 30828", calendar(30828, 1, 1, 0, 0, 0, 0)},
        {"month 0", calendar(2000, 0, 1, 0, 0, 0, 0)},
        {"month 13", calendar(2000, 13, 1, 0, 0, 0, 0)},
        {"day 0", calendar(2000, 1, 0, 0, 0, 0, 0)},
        {"April 31", calendar(2001, 4, 31, 0, 0, 0, 0)},
        {"1900-02-29", calendar(1900, 2, 29, 0, 0, 0, 0)},
        {"2100-02-29", calendar(2100, 2, 29, 0, 0, 0, 0)},
        {"2000-02-30", calendar(2000, 2, 30, 0, 0, 0, 0)},
        {"hour 24", calendar(2000, 1, 1, 24, 0, 0, 0)},
        {"minute 60", calendar(2000, 1, 1, 0, 60, 0, 0)},
        {"second 60", calendar(2000, 1, 1, 0, 0, 60, 0)},
        {"1000 ms", calendar(2000, 1, 1, 0, 0, 0, 1000)},
        {"negative hour", calendar(2000, 1, 1, -1, 0, 0, 0)},
        {"negative ms", calendar(2000, 1, 1, 0, 0, 0, -1)},
        {"negative day", calendar(2000, 1, -3, 0, 0, 0, 0)},
    };
    for (const auto& row : rejected)
        EXPECT_EQ(fileTime::fromCalendar(row.fields), std::nullopt) << row.name;

    CalendarTime odd = valid;
    odd.DayOfWeek = 99;
    EXPECT_EQ(fileTime::fromCalendar(odd), fileTime::fromCalendar(valid));
    EXPECT_NE(fileTime::fromCalendar(calendar(2400, 2, 29, 0, 0, 0, 0)), std::nullopt);
}

// --- Reading and writing file times ---

class modFileTimeTest : public ::testing::Test {
protected:
    testkit::TempDir m_dir;
    fs::path m_file = m_dir / "file.dat";

    void SetUp() override { testkit::writeFile(m_file, "content"); }
};

TEST_F(modFileTimeTest, WrittenTimeReadsBackInEveryFieldButDayOfWeek) {
    const ScopedTimeZone zone(centralEurope);
    const CalendarTime times[] = {
        calendar(2004, 2, 29, 23, 59, 59, 999, 6), calendar(1980, 1, 1, 0, 0, 0, 0, 3),
        calendar(2038, 1, 19, 3, 14, 8, 123, 0),   calendar(1999, 12, 31, 12, 0, 0, 500, 5),
        calendar(2100, 7, 4, 18, 30, 15, 42, 1),
    };
    const int trueDayOfWeek[] = {0, 2, 2, 5, 0};
    for (std::int16_t selector : {modFileTime::LastAccessTime, modFileTime::LastWriteTime}) {
        for (std::size_t i = 0; i < std::size(times); ++i) {
            modFileTime::WriteFileTime(m_file, times[i], selector, inJanuary);
            const CalendarTime back = modFileTime::ReadFileTime(m_file, selector, inJanuary);
            EXPECT_EQ(withoutDayOfWeek(back), withoutDayOfWeek(times[i]))
                << "selector " << selector << " row " << i;
            EXPECT_EQ(back.DayOfWeek, trueDayOfWeek[i]) << "selector " << selector << " row " << i;
        }
    }
    // The last write time stored on disk is the local time less the January offset of one hour.
    const timespec write = stampsOf(m_file).write;
    EXPECT_EQ(write.tv_sec, 4118409015 - 3600); // 2100-07-04 18:30:15 UTC, less one hour
    EXPECT_EQ(write.tv_nsec, 42'000'000);
}

TEST_F(modFileTimeTest, OffsetIsTheOneInForceAtTheMomentOfTheCall) {
    const ScopedTimeZone zone(centralEurope);
    const CalendarTime januaryNoon = calendar(2024, 1, 15, 12, 0, 0, 0);

    // Written in July, the January time is shifted by the summer offset of two hours.
    modFileTime::WriteFileTime(m_file, januaryNoon, modFileTime::LastWriteTime, inJuly);
    EXPECT_EQ(stampsOf(m_file).write.tv_sec, 1705312800); // 2024-01-15 10:00 UTC

    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly)),
              januaryNoon);
    // Read back in winter it comes out one hour earlier.
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary)),
              calendar(2024, 1, 15, 11, 0, 0, 0));

    const ScopedTimeZone west(usEast);
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary)),
              calendar(2024, 1, 15, 5, 0, 0, 0));
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly)),
              calendar(2024, 1, 15, 6, 0, 0, 0));
}

TEST_F(modFileTimeTest, ChangedZoneIsTakenByTheVeryNextRead) {
    const ScopedTimeZone zone(centralEurope);
    modFileTime::WriteFileTime(m_file, calendar(2024, 1, 15, 12, 0, 0, 0), modFileTime::LastWriteTime,
                               inJanuary);
    ASSERT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary).Hour, 12);
    // Nothing but the environment changes, within the same second.
    setenv("TZ", usEast, 1);
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary).Hour, 6);
}

class UnselectedTimes : public modFileTimeTest, public ::testing::WithParamInterface<std::int16_t> {};

TEST_P(UnselectedTimes, StayAsTheyWereToTheMillisecond) {
    const std::int16_t selector = GetParam();
    const ScopedTimeZone zone(usEast);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime creationBefore = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);
    const CalendarTime newTime = calendar(2015, 8, 9, 10, 11, 12, 13);

    modFileTime::WriteFileTime(m_file, newTime, selector, inJuly);

    const Stamps after = stampsOf(m_file);
    if (selector == modFileTime::LastAccessTime)
        EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, selector, inJuly)), newTime);
    else
        expectSameTime(after.access, truncatedToMilliseconds(someAccess), "last access");
    if (selector == modFileTime::LastWriteTime)
        EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, selector, inJuly)), newTime);
    else
        expectSameTime(after.write, truncatedToMilliseconds(someWrite), "last write");
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly), creationBefore);
    EXPECT_EQ(fs::file_size(m_file), 7U) << "setting times leaves the content alone";
}

// 0 and 4 select nothing: every time is written back as it was and NewTime is ignored.
std::string selectorName(const ::testing::TestParamInfo<std::int16_t>& row) {
    return row.param < 0 ? "minus" + std::to_string(-row.param) : std::to_string(row.param);
}

INSTANTIATE_TEST_SUITE_P(Selectors, UnselectedTimes, ::testing::Values<std::int16_t>(0, 2, 3, 4, -1),
                         selectorName);

TEST_F(modFileTimeTest, SelectorOutsideTheRangeReadsAsTheStartOf1601) {
    const ScopedTimeZone zone(usEast);
    for (const std::int16_t selector :
         {std::int16_t{0}, std::int16_t{4}, std::int16_t{-3}, std::int16_t{100}})
        EXPECT_EQ(modFileTime::ReadFileTime(m_file, selector, inJuly), calendar(1601, 1, 1, 0, 0, 0, 0, 1))
            << selector;
}

TEST_F(modFileTimeTest, ReadsTheLastAccessAndCreationTimes) {
    const ScopedTimeZone zone("UTC0");
    setStamps(m_file, someAccess, someWrite);
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastAccessTime, inJuly),
              calendar(2010, 5, 6, 7, 8, 9, 123, 4));
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly),
              calendar(2011, 2, 3, 4, 5, 6, 987, 4));

    // The file was made moments ago; a file system without birth times reads as time zero.
    struct statx info {};
    ASSERT_EQ(statx(AT_FDCWD, m_file.c_str(), 0, STATX_BTIME, &info), 0);
    const CalendarTime creation = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);
    if ((info.stx_mask & STATX_BTIME) == 0) {
        EXPECT_EQ(creation, calendar(1601, 1, 1, 0, 0, 0, 0, 1));
        return;
    }
    const auto created = fileTime::fromCalendar(creation);
    ASSERT_TRUE(created.has_value());
    const auto createdSeconds = static_cast<std::int64_t>(*created / 10'000'000) - 11'644'473'600;
    EXPECT_NEAR(static_cast<double>(createdSeconds), static_cast<double>(std::time(nullptr)), 60.0);
}

TEST_F(modFileTimeTest, FileOpenForWritingElsewhereStillReads) {
    const ScopedTimeZone zone("UTC0");
    std::ofstream writer(m_file, std::ios::binary | std::ios::app);
    writer << "more" << std::flush;
    setStamps(m_file, someAccess, someWrite);
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly),
              calendar(2011, 2, 3, 4, 5, 6, 987, 4));
}

TEST(modFileTime, AbsentFileIsCreatedEmptyWithTheSelectedTime) {
    const ScopedTimeZone zone(centralEurope);
    testkit::TempDir dir;
    const std::time_t before = std::time(nullptr);
    const CalendarTime stamp = calendar(2003, 3, 30, 2, 30, 0, 250);
    modFileTime::WriteFileTime(dir / "new.dat", stamp, modFileTime::LastWriteTime, inJuly);

    ASSERT_TRUE(fs::is_regular_file(dir / "new.dat"));
    EXPECT_EQ(fs::file_size(dir / "new.dat"), 0U);
    EXPECT_EQ(
        withoutDayOfWeek(modFileTime::ReadFileTime(dir / "new.dat", modFileTime::LastWriteTime, inJuly)),
        stamp);
    // The time not selected keeps the moment of creation rather than a time near 1601.
    EXPECT_GE(stampsOf(dir / "new.dat").access.tv_sec, before - 1);
}

TEST(modFileTime, UnreadableFileReadsAsTimeZeroShiftedByTheOffset) {
    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    struct Row {
        const char* zone;
        std::time_t now;
        CalendarTime expected;
    };
    const Row rows[] = {
        {"UTC0", inJanuary, calendar(1601, 1, 1, 0, 0, 0, 0, 1)},
        {centralEurope, inJanuary, calendar(1601, 1, 1, 1, 0, 0, 0, 1)},
        {centralEurope, inJuly, calendar(1601, 1, 1, 2, 0, 0, 0, 1)},
        {usEast, inJanuary, CalendarTime{}}, // west of UTC: negative, so every field is 0
        {usEast, inJuly, CalendarTime{}},
    };
    for (const auto& row : rows) {
        const ScopedTimeZone zone(row.zone);
        for (const fs::path& path : {dir / "absent", dir / "folder"})
            for (const std::int16_t selector :
                 {modFileTime::CreationTime, modFileTime::LastAccessTime, modFileTime::LastWriteTime})
                EXPECT_EQ(modFileTime::ReadFileTime(path, selector, row.now), row.expected)
                    << row.zone << " " << path << " selector " << selector;
    }
}

TEST_F(modFileTimeTest, RejectedNewTimeChangesNothing) {
    const ScopedTimeZone zone(centralEurope);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime rejected[] = {calendar(2001, 2, 29, 0, 0, 0, 0), calendar(2001, 13, 1, 0, 0, 0, 0),
                                     calendar(1600, 1, 1, 0, 0, 0, 0), calendar(2001, 1, 1, 0, 0, 0, 1000)};
    for (const auto& time : rejected) {
        modFileTime::WriteFileTime(m_file, time, modFileTime::LastWriteTime, inJuly);
        modFileTime::WriteFileTime(m_dir / "absent", time, modFileTime::LastWriteTime, inJuly);
    }
    expectSameTime(stampsOf(m_file).access, someAccess, "last access");
    expectSameTime(stampsOf(m_file).write, someWrite, "last write");
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(modFileTimeTest, CreationTimeCannotBeSetOnLinuxSoNothingChanges) {
    const ScopedTimeZone zone(centralEurope);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime creationBefore = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);

    modFileTime::WriteFileTime(m_file, calendar(2001, 1, 1, 0, 0, 0, 0), modFileTime::CreationTime, inJuly);
    modFileTime::WriteFileTime(m_dir / "absent", calendar(2001, 1, 1, 0, 0, 0, 0), modFileTime::CreationTime,
                               inJuly);

    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly), creationBefore);
    expectSameTime(stampsOf(m_file).access, someAccess, "last access");
    expectSameTime(stampsOf(m_file).write, someWrite, "last write");
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST(modFileTime, FileInAMissingFolderIsLeftAlone) {
    const ScopedTimeZone zone(centralEurope);
    testkit::TempDir dir;
    modFileTime::WriteFileTime(dir / "missing" / "file", calendar(2001, 1, 1, 0, 0, 0, 0),
                               modFileTime::LastWriteTime, inJuly);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace patchmere
