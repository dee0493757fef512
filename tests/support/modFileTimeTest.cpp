/*
 * Checks the conversion between 100-nanosecond file times and calendar fields, then the reading
 * and writing of a file's creation, last-access and last-write times through modFileTime. The
 * conversion tests are pure arithmetic, checked against known values and the platform's own
 * conversion. The file tests pin a time zone, pass a fixed January or July moment as the current
 * time, and call WriteFileTime or ReadFileTime on a file in a temporary folder. Helpers that go
 * straight to the operating system set and read the raw UTC stamps, so an error in the code under
 * test cannot hide itself by cancelling out on the way back. Tests that depend on a zone or a
 * feature the platform lacks skip themselves.
 */
#include "support/modFileTime.h"

#include "support/FileTimeConversion.h"
#include "support/FileTimePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include "support/WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using fileTime::FileTime;

// Moments at which the conversions run: 2024-01-15 and 2024-07-15, 12:00 UTC.
constexpr std::time_t inJanuary = 1705320000;
constexpr std::time_t inJuly = 1721044800;

// Time zones as POSIX rules, so no tzdata is needed, with their offsets in January and July.
struct Zone {
    // On Linux this string goes into TZ; on Windows it only appears in messages, and the two
    // offsets below decide whether the zone matches.
    const char* rule;
    // Both offsets count hours east of UTC, the opposite sign to the one inside the POSIX rule.
    int januaryHours;
    int julyHours;
};
constexpr Zone utc{"UTC0", 0, 0};
// POSIX counts offsets westwards, so CET-1 is one hour east of UTC. Summer time runs from the last
// Sunday in March to the last Sunday in October, ending at 03:00 local time.
constexpr Zone centralEurope{"CET-1CEST,M3.5.0,M10.5.0/3", 1, 2};
// EST5 is five hours west of UTC. Summer time runs from the second Sunday in March to the first
// Sunday in November, switching at the default hour of 02:00.
constexpr Zone usEast{"EST5EDT,M3.2.0,M11.1.0", -5, -4};

// Moves the epoch from 1970 back to 1601 and counts in 100 ns ticks, so fromUnix(0) is
// 116444736000000000, the 1970 row of KnownTimes. Nanoseconds below a full tick are dropped:
// 123'456'700 ns becomes 1'234'567 ticks.
constexpr FileTime fromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    return static_cast<FileTime>((seconds + fileTime::secondsFrom1601To1970) * fileTime::ticksPerSecond +
                                 nanoseconds / 100);
}

#ifdef _WIN32
// Hours east of UTC that the system's time zone applies at a moment, straight from Windows.
int systemOffsetHours(std::time_t moment) {
    const FileTime utcTime = fromUnix(moment);
    const FILETIME utcValue{static_cast<DWORD>(utcTime), static_cast<DWORD>(utcTime >> 32)};
    SYSTEMTIME utcFields{}, localFields{};
    FILETIME localValue{};
    FileTimeToSystemTime(&utcValue, &utcFields);
    // The null zone means the system's current one, and Windows picks standard or summer time by
    // the moment passed in, not by today's date.
    SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &localFields);
    SystemTimeToFileTime(&localFields, &localValue);
    const auto local = static_cast<FileTime>(localValue.dwHighDateTime) << 32 | localValue.dwLowDateTime;
    // The unsigned difference wraps for zones west of UTC, and the signed cast turns it back into
    // a negative number. Central Europe in July gives 72'000'000'000 ticks over 36'000'000'000 per
    // hour, so 2. The division cuts to whole hours, which is enough for the zones in this table.
    return static_cast<int>((static_cast<std::int64_t>(local - utcTime)) / (3600 * fileTime::ticksPerSecond));
}
#endif

// Wine on Linux keeps no creation time of its own: it reports one derived from the other times.
// Real Windows (NTFS) keeps and reports the time that was set.
bool keepsCreationTimes() {
#ifdef _WIN32
    // Wine exports wine_get_version from its ntdll and real Windows does not. The module is loaded
    // in each Windows process, so asking for its handle is enough.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
#else
    return true;
#endif
}

constexpr const char* noCreationTimeUnderWine =
    "wine keeps no creation time of its own; only real Windows can show it";

// Linux: sets TZ for the life of the object and puts the previous value back. Windows takes the
// offset from the system's time zone, which nothing inside the process changes, so there the
// object only tells whether the system zone is this one; the Windows run repeats the suite under
// wine once per zone (wine sets its zone from TZ when a program starts).
class ScopedTimeZone {
public:
    // The constructor must save the old value before it overwrites TZ. It copies the text into a
    // string because the pointer from getenv may stop being valid once setenv runs.
    explicit ScopedTimeZone(const Zone& zone) : m_zone(zone) {
#ifndef _WIN32
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        setenv("TZ", zone.rule, 1);
        // The C library caches the zone, and functions such as localtime_r need not look at TZ
        // again, so the change is announced explicitly.
        tzset();
#endif
    }
    // Objects may be nested: they are destroyed in reverse order, so the inner one puts back the
    // outer one's zone before the outer one restores what was there at the start.
    ~ScopedTimeZone() {
#ifndef _WIN32
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    // A copy would restore TZ a second time, possibly after another zone had been set.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // On Windows both offsets must match, because a January match alone would also accept a zone
    // that stays at +1 all year and has no summer time.
    bool active() const {
#ifdef _WIN32
        return systemOffsetHours(inJanuary) == m_zone.januaryHours &&
               systemOffsetHours(inJuly) == m_zone.julyHours;
#else
        return true;
#endif
    }
    std::string skipReason() const {
        return std::string("the system's time zone is not ") + m_zone.rule +
               "; Windows takes the offset from the system, so the run for that zone covers this";
    }

private:
    Zone m_zone;
    // Empty means TZ was not set at all, which the destructor restores with unsetenv; an empty
    // string would be a different setting.
    std::optional<std::string> m_previous;
};

// Puts the zone in force for the rest of the test, or skips the test where it cannot be.
#define USE_TIME_ZONE(zone)                                                                                  \
    const ScopedTimeZone timeZone(zone);                                                                     \
    if (!timeZone.active())                                                                                  \
    GTEST_SKIP() << timeZone.skipReason()

// Takes the fields in reading order and stores them in CalendarTime's order, where the day of the
// week sits between month and day. The casts are needed because braces refuse to narrow an int.
// The day of the week defaults to 0, as converting to a file time ignores it.
CalendarTime calendar(int year, int month, int day, int hour, int minute, int second, int milliseconds,
                      int dayOfWeek = 0) {
    return CalendarTime{static_cast<std::int16_t>(year),      static_cast<std::int16_t>(month),
                        static_cast<std::int16_t>(dayOfWeek), static_cast<std::int16_t>(day),
                        static_cast<std::int16_t>(hour),      static_cast<std::int16_t>(minute),
                        static_cast<std::int16_t>(second),    static_cast<std::int16_t>(milliseconds)};
}

// ReadFileTime fills in the real day of the week while calendar() leaves 0 by default, so
// comparisons that are not about that field clear it first.
CalendarTime withoutDayOfWeek(CalendarTime time) {
    time.DayOfWeek = 0;
    return time;
}

// The last-access and last-write times on disk, as UTC file times, read and set around the code
// under test.
struct Stamps {
    FileTime access;
    FileTime write;
};

#ifdef _WIN32
FileTime fromWin32(const FILETIME& time) {
    // The high half must be widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined.
    return static_cast<FileTime>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Asks only for the attributes and shares reading and writing, so the file can be open elsewhere.
// The checks are EXPECT_ because ASSERT_ works only in functions that return void; after a failure
// the test goes on.
Stamps stampsOf(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    FILETIME access{}, write{};
    EXPECT_TRUE(GetFileTime(file, nullptr, &access, &write)) << path;
    CloseHandle(file);
    return {fromWin32(access), fromWin32(write)};
}

// A failed ASSERT_ leaves only this helper, not the test that called it, though the test is still
// marked as failed.
void setStamps(const fs::path& path, FileTime access, FileTime write) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    const FILETIME accessValue{static_cast<DWORD>(access), static_cast<DWORD>(access >> 32)};
    const FILETIME writeValue{static_cast<DWORD>(write), static_cast<DWORD>(write >> 32)};
    // The null argument leaves the creation time as it is.
    EXPECT_TRUE(SetFileTime(file, nullptr, &accessValue, &writeValue)) << path;
    CloseHandle(file);
}
#else
Stamps stampsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // Nanosecond stamps are cut to 100 ns ticks, the unit of the Windows helper, so both platforms
    // compare against the same constants.
    return {fromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec), fromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
}

// Undoes fromUnix. Ticks are split while still counted from 1601 and so not negative; a time
// before 1970 then gets negative seconds with a fraction of zero or more, as timespec requires.
// For someAccess the remainder of 1'234'567 ticks becomes 123'456'700 ns.
timespec toTimespec(FileTime time) {
    const auto ticks = static_cast<std::int64_t>(time);
    return {static_cast<time_t>(ticks / fileTime::ticksPerSecond - fileTime::secondsFrom1601To1970),
            static_cast<long>(ticks % fileTime::ticksPerSecond * 100)};
}

void setStamps(const fs::path& path, FileTime access, FileTime write) {
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {toTimespec(access), toTimespec(write)};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
#endif

// One millisecond is 10'000 ticks. CalendarTime holds nothing finer, so a stamp that was read into
// fields and written back comes out like this: 1'234'567 ticks of fraction become 1'230'000.
constexpr FileTime truncatedToMilliseconds(FileTime time) {
    return time - time % 10'000;
}

// 2010-05-06 07:08:09 UTC and 2011-02-03 04:05:06 UTC, with parts below the millisecond.
constexpr FileTime someAccess = fromUnix(1273129689, 123'456'700);
constexpr FileTime someWrite = fromUnix(1296705906, 987'654'300);

// --- Calendar conversions ---

struct KnownTime {
    FileTime fileTime;
    CalendarTime fields;
};

// The rows cover the start of both epochs, a leap day, and the upper limits. Converting back loses
// what lies below the millisecond, so the row ending in 7899999 returns as 125963012967890000.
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
        // The two directions have different limits: toCalendar reaches into 30828, while
        // fromCalendar accepts nothing after 30827, so the last row is checked one way only.
        if (row.fields.Year <= 30827) {
            EXPECT_EQ(fileTime::fromCalendar(row.fields), row.fileTime - row.fileTime % 10000)
                << row.fileTime;
        }
    }
    // From here the top bit is set, which would be negative as a signed 64-bit number; the
    // conversion reports no value instead.
    EXPECT_EQ(fileTime::toCalendar(0x8000000000000000), std::nullopt);
    EXPECT_EQ(fileTime::toCalendar(~FileTime{0}), std::nullopt);
}

TEST(FileTimeConversion, AgreesWithTheCLibraryAcrossTheRange) {
    // The fixed seed gives the same sequence on each run, so a failing time can be reproduced.
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        // Up to the end of 30827, the last year that converts both ways.
        const FileTime time = random() % 9223149888000000000U;
        const auto fields = fileTime::toCalendar(time);
        // Stops here on an empty result, because the lines below dereference it.
        ASSERT_TRUE(fields.has_value());
#ifdef _WIN32
        // The C runtime stops at the year 3000; Windows' own conversion is the reference here.
        const FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
        SYSTEMTIME expected{};
        ASSERT_TRUE(FileTimeToSystemTime(&value, &expected)) << time;
        // The parentheses around the braced value keep its commas from splitting the macro's
        // arguments.
        ASSERT_EQ(*fields, (CalendarTime{static_cast<std::int16_t>(expected.wYear),
                                         static_cast<std::int16_t>(expected.wMonth),
                                         static_cast<std::int16_t>(expected.wDayOfWeek),
                                         static_cast<std::int16_t>(expected.wDay),
                                         static_cast<std::int16_t>(expected.wHour),
                                         static_cast<std::int16_t>(expected.wMinute),
                                         static_cast<std::int16_t>(expected.wSecond),
                                         static_cast<std::int16_t>(expected.wMilliseconds)}))
            << time;
#else
        // Rebased to 1970, so times before that year are negative here, which gmtime_r accepts. It
        // yields years since 1900 and months from 0, hence the additions below.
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
#endif
        ASSERT_EQ(fileTime::fromCalendar(*fields), time - time % 10000) << time;
    }
}

TEST(FileTimeConversion, RejectsFieldsOutOfRangeAndIgnoresDayOfWeek) {
    // Holds the highest permitted hour, minute, second and millisecond on a leap day, so it also
    // marks the edge just inside several rejected rows.
    const CalendarTime valid = calendar(2000, 2, 29, 23, 59, 59, 999);
    struct Row {
        const char* name;
        CalendarTime fields;
    };
    // Each row breaks one rule. 1900 and 2100 are divisible by 100 but not by 400, so they have no
    // 29 February, while 2000 and 2400 do.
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
    // Built from m_dir, so it has to stay declared after it.
    fs::path m_file = m_dir / "file.dat";

    // GoogleTest builds a new fixture for each test, so each starts with its own file. The seven
    // bytes written here are the size that UnselectedTimes expects at its end.
    void SetUp() override { testkit::writeFile(m_file, "content"); }
};

TEST_F(modFileTimeTest, WrittenTimeReadsBackInEveryFieldButDayOfWeek) {
    USE_TIME_ZONE(centralEurope);
    // The last argument is the claimed day of the week, and it is wrong in all rows but the 1999
    // one. That shows the field is ignored on writing and worked out from the date on reading.
    const CalendarTime times[] = {
        calendar(2004, 2, 29, 23, 59, 59, 999, 6), calendar(1980, 1, 1, 0, 0, 0, 0, 3),
        calendar(2038, 1, 19, 3, 14, 8, 123, 0),   calendar(1999, 12, 31, 12, 0, 0, 500, 5),
        calendar(2100, 7, 4, 18, 30, 15, 42, 1),
    };
    const int trueDayOfWeek[] = {0, 2, 2, 5, 0};
    // LastWriteTime has to come last: the check after the loops expects the final row to be in the
    // file's write time.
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
    // 2100-07-04 18:30:15.042 UTC, less one hour.
    EXPECT_EQ(stampsOf(m_file).write, fromUnix(4118409015 - 3600, 42'000'000));
}

TEST_F(modFileTimeTest, OffsetIsTheOneInForceAtTheMomentOfTheCall) {
    USE_TIME_ZONE(centralEurope);
    const CalendarTime januaryNoon = calendar(2024, 1, 15, 12, 0, 0, 0);

    // Written in July, the January time is shifted by the summer offset of two hours.
    modFileTime::WriteFileTime(m_file, januaryNoon, modFileTime::LastWriteTime, inJuly);
    EXPECT_EQ(stampsOf(m_file).write, fromUnix(1705312800)); // 2024-01-15 10:00 UTC

    // The same July moment adds the two hours back, so noon returns although the date itself lies
    // in winter.
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly)),
              januaryNoon);
    // Read back in winter it comes out one hour earlier.
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary)),
              calendar(2024, 1, 15, 11, 0, 0, 0));

    // Replaces the zone inside the outer one. A Windows system that passed the central European
    // check cannot also be this zone, so there the test ends here, after the checks above have
    // run.
    const ScopedTimeZone west(usEast);
    if (!west.active())
        GTEST_SKIP() << west.skipReason();
    // The file still holds 10:00 UTC: five hours less gives 05:00 with the January offset, four
    // hours less gives 06:00 with the July one.
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary)),
              calendar(2024, 1, 15, 5, 0, 0, 0));
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly)),
              calendar(2024, 1, 15, 6, 0, 0, 0));
}

TEST_F(modFileTimeTest, ChangedZoneIsTakenByTheVeryNextRead) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' zone is the system's, which a program does not change; "
                    "OffsetIgnoresATimeZoneVariableOnWindows covers TZ there";
#else
    const ScopedTimeZone zone(centralEurope);
    modFileTime::WriteFileTime(m_file, calendar(2024, 1, 15, 12, 0, 0, 0), modFileTime::LastWriteTime,
                               inJanuary);
    ASSERT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary).Hour, 12);
    // Nothing but the environment changes, within the same second.
    setenv("TZ", usEast.rule, 1);
    // No tzset was called after the change, so the code under test has to notice the new TZ by
    // itself. Noon at +1 is 11:00 UTC, which is 06:00 at -5. The scoped object still restores the
    // earlier value at the end.
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJanuary).Hour, 6);
#endif
}

// The parameter is the selector handed to WriteFileTime.
class UnselectedTimes : public modFileTimeTest, public ::testing::WithParamInterface<std::int16_t> {};

TEST_P(UnselectedTimes, StayAsTheyWereToTheMillisecond) {
    const std::int16_t selector = GetParam();
    USE_TIME_ZONE(usEast);
    // Both stamps carry ticks below the millisecond, so the test can tell a time that was written
    // back through calendar fields from one that was not touched.
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime creationBefore = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);
    const CalendarTime newTime = calendar(2015, 8, 9, 10, 11, 12, 13);

    modFileTime::WriteFileTime(m_file, newTime, selector, inJuly);

    // Taken directly after the write, before further calls reach the file. Below, the selected
    // time must equal the new one, and the others must equal their old value cut to the
    // millisecond.
    const Stamps after = stampsOf(m_file);
    if (selector == modFileTime::LastAccessTime)
        EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, selector, inJuly)), newTime);
    else
        EXPECT_EQ(after.access, truncatedToMilliseconds(someAccess)) << "last access";
    if (selector == modFileTime::LastWriteTime)
        EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, selector, inJuly)), newTime);
    else
        EXPECT_EQ(after.write, truncatedToMilliseconds(someWrite)) << "last write";
    EXPECT_EQ(fs::file_size(m_file), 7U) << "setting times leaves the content alone";
    // The skip comes last so that the access, write and size checks have already run under wine.
    if (!keepsCreationTimes())
        GTEST_SKIP() << "creation time not compared: " << noCreationTimeUnderWine;
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly), creationBefore);
}

// 0 and 4 select nothing: every time is written back as it was and NewTime is ignored.
std::string selectorName(const ::testing::TestParamInfo<std::int16_t>& row) {
    // GoogleTest does not accept a minus sign in a parameter name, so -1 is shown as minus1.
    return row.param < 0 ? "minus" + std::to_string(-row.param) : std::to_string(row.param);
}

INSTANTIATE_TEST_SUITE_P(Selectors, UnselectedTimes, ::testing::Values<std::int16_t>(0, 2, 3, 4, -1),
                         selectorName);

// The result is the plain start of 1601, a Monday, with no offset applied. The zone west of UTC
// makes this visible: a shifted zero would be negative there and give all-zero fields, as for an
// unreadable file.
TEST_F(modFileTimeTest, SelectorOutsideTheRangeReadsAsTheStartOf1601) {
    USE_TIME_ZONE(usEast);
    for (const std::int16_t selector :
         {std::int16_t{0}, std::int16_t{4}, std::int16_t{-3}, std::int16_t{100}})
        EXPECT_EQ(modFileTime::ReadFileTime(m_file, selector, inJuly), calendar(1601, 1, 1, 0, 0, 0, 0, 1))
            << selector;
}

TEST_F(modFileTimeTest, ReadsTheLastAccessAndCreationTimes) {
    USE_TIME_ZONE(utc);
    setStamps(m_file, someAccess, someWrite);
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastAccessTime, inJuly),
              calendar(2010, 5, 6, 7, 8, 9, 123, 4));
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly),
              calendar(2011, 2, 3, 4, 5, 6, 987, 4));

    // The file was made moments ago; a file system without birth times reads as time zero.
    if (!keepsCreationTimes())
        GTEST_SKIP() << "creation time not read: " << noCreationTimeUnderWine;
    const CalendarTime creation = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);
#ifndef _WIN32
    struct statx info {};
    ASSERT_EQ(statx(AT_FDCWD, m_file.c_str(), 0, STATX_BTIME, &info), 0);
    // The kernel sets this bit only when the file system supplied a birth time.
    if ((info.stx_mask & STATX_BTIME) == 0) {
        EXPECT_EQ(creation, calendar(1601, 1, 1, 0, 0, 0, 0, 1));
        return;
    }
#endif
    // The zone is UTC, so the fields convert back without removing an offset.
    const auto created = fileTime::fromCalendar(creation);
    ASSERT_TRUE(created.has_value());
    const auto createdSeconds = static_cast<std::int64_t>(*created / 10'000'000) - 11'644'473'600;
    // A minute of tolerance covers the time between making the file and reading the clock here.
    EXPECT_NEAR(static_cast<double>(createdSeconds), static_cast<double>(std::time(nullptr)), 60.0);
}

TEST_F(modFileTimeTest, FileOpenForWritingElsewhereStillReads) {
    USE_TIME_ZONE(utc);
    std::ofstream writer(m_file, std::ios::binary | std::ios::app);
    // The bytes must reach the file before the stamps are set, since a later write would move the
    // last-write time again.
    writer << "more" << std::flush;
    setStamps(m_file, someAccess, someWrite);
    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::LastWriteTime, inJuly),
              calendar(2011, 2, 3, 4, 5, 6, 987, 4));
}

TEST(modFileTime, AbsentFileIsCreatedEmptyWithTheSelectedTime) {
    USE_TIME_ZONE(centralEurope);
    testkit::TempDir dir;
    const std::time_t before = std::time(nullptr);
    // In central Europe the clock jumped from 02:00 to 03:00 on this day, so 02:30 never occurred.
    // It still comes back unchanged, because one fixed offset is subtracted on writing and added
    // on reading, with no look at the rules for the date itself.
    const CalendarTime stamp = calendar(2003, 3, 30, 2, 30, 0, 250);
    modFileTime::WriteFileTime(dir / "new.dat", stamp, modFileTime::LastWriteTime, inJuly);

    ASSERT_TRUE(fs::is_regular_file(dir / "new.dat"));
    EXPECT_EQ(fs::file_size(dir / "new.dat"), 0U);
    EXPECT_EQ(
        withoutDayOfWeek(modFileTime::ReadFileTime(dir / "new.dat", modFileTime::LastWriteTime, inJuly)),
        stamp);
    // The time not selected keeps the moment of creation rather than a time near 1601.
    EXPECT_GE(stampsOf(dir / "new.dat").access, fromUnix(before - 1));
}

TEST(modFileTime, UnreadableFileReadsAsTimeZeroShiftedByTheOffset) {
    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    struct Row {
        Zone zone;
        std::time_t now;
        CalendarTime expected;
    };
    // Time zero plus the offset is what shows: +1 gives 01:00 and +2 gives 02:00 on 1 January
    // 1601.
    const Row rows[] = {
        {utc, inJanuary, calendar(1601, 1, 1, 0, 0, 0, 0, 1)},
        {centralEurope, inJanuary, calendar(1601, 1, 1, 1, 0, 0, 0, 1)},
        {centralEurope, inJuly, calendar(1601, 1, 1, 2, 0, 0, 0, 1)},
        {usEast, inJanuary, CalendarTime{}}, // west of UTC: negative, so every field is 0
        {usEast, inJuly, CalendarTime{}},
    };
    // Counts the rows really tested, so that a system in none of these zones reports a skip and
    // not an empty success.
    int zonesInForce = 0;
    for (const auto& row : rows) {
        // Lives for one row, so the earlier TZ is back before the next row sets its own.
        const ScopedTimeZone zone(row.zone);
        if (!zone.active())
            continue;
        ++zonesInForce;
        // A path that does not exist and one that is a directory must read alike, whichever time
        // is selected.
        for (const fs::path& path : {dir / "absent", dir / "folder"})
            for (const std::int16_t selector :
                 {modFileTime::CreationTime, modFileTime::LastAccessTime, modFileTime::LastWriteTime})
                EXPECT_EQ(modFileTime::ReadFileTime(path, selector, row.now), row.expected)
                    << row.zone.rule << " " << path << " selector " << selector;
    }
    if (zonesInForce == 0)
        GTEST_SKIP() << "the system's time zone is none of the table's";
}

TEST_F(modFileTimeTest, RejectedNewTimeChangesNothing) {
    USE_TIME_ZONE(centralEurope);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime rejected[] = {calendar(2001, 2, 29, 0, 0, 0, 0), calendar(2001, 13, 1, 0, 0, 0, 0),
                                     calendar(1600, 1, 1, 0, 0, 0, 0), calendar(2001, 1, 1, 0, 0, 0, 1000)};
    for (const auto& time : rejected) {
        modFileTime::WriteFileTime(m_file, time, modFileTime::LastWriteTime, inJuly);
        modFileTime::WriteFileTime(m_dir / "absent", time, modFileTime::LastWriteTime, inJuly);
    }
    // Compared to the full tick, unlike in UnselectedTimes: writing the old times back through
    // calendar fields would lose the last 4'567 ticks and fail here.
    EXPECT_EQ(stampsOf(m_file).access, someAccess) << "last access";
    EXPECT_EQ(stampsOf(m_file).write, someWrite) << "last write";
    // A rejected time must not leave an empty file behind, although an accepted one creates a
    // missing file.
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(modFileTimeTest, CreationTimeCannotBeSetOnLinuxSoNothingChanges) {
    if (fileTimePlatform::canSetCreationTime)
        GTEST_SKIP() << "this platform sets creation times; CreationTimeIsSetAndReadBack covers it";
    USE_TIME_ZONE(centralEurope);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime creationBefore = modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly);

    // The date is valid, so it is the selector alone that makes the call do nothing.
    modFileTime::WriteFileTime(m_file, calendar(2001, 1, 1, 0, 0, 0, 0), modFileTime::CreationTime, inJuly);
    modFileTime::WriteFileTime(m_dir / "absent", calendar(2001, 1, 1, 0, 0, 0, 0), modFileTime::CreationTime,
                               inJuly);

    EXPECT_EQ(modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly), creationBefore);
    // The exact stamps show that the other two times were not rewritten either.
    EXPECT_EQ(stampsOf(m_file).access, someAccess) << "last access";
    EXPECT_EQ(stampsOf(m_file).write, someWrite) << "last write";
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(modFileTimeTest, CreationTimeIsSetAndReadBack) {
    if (!fileTimePlatform::canSetCreationTime)
        GTEST_SKIP() << "this platform cannot set a creation time; "
                        "CreationTimeCannotBeSetOnLinuxSoNothingChanges covers it";
    // Being able to set the time is not enough: under wine the call is possible but the value is
    // not kept, so reading it back would prove nothing.
    if (!keepsCreationTimes())
        GTEST_SKIP() << noCreationTimeUnderWine;
    USE_TIME_ZONE(centralEurope);
    setStamps(m_file, someAccess, someWrite);
    const CalendarTime stamp = calendar(2001, 2, 3, 4, 5, 6, 789);

    modFileTime::WriteFileTime(m_file, stamp, modFileTime::CreationTime, inJuly);
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_file, modFileTime::CreationTime, inJuly)), stamp);
    // Setting one time writes the other two back from their calendar fields, which costs them the
    // part below the millisecond.
    EXPECT_EQ(stampsOf(m_file).access, truncatedToMilliseconds(someAccess)) << "last access";
    EXPECT_EQ(stampsOf(m_file).write, truncatedToMilliseconds(someWrite)) << "last write";

    // Selecting the creation time also creates a missing file, where the platform can set that
    // time.
    modFileTime::WriteFileTime(m_dir / "absent", stamp, modFileTime::CreationTime, inJuly);
    ASSERT_TRUE(fs::is_regular_file(m_dir / "absent"));
    EXPECT_EQ(withoutDayOfWeek(modFileTime::ReadFileTime(m_dir / "absent", modFileTime::CreationTime, inJuly)),
              stamp);
}

// The local offset is the system's: a TZ variable, which the C runtime would obey, changes nothing.
TEST_F(modFileTimeTest, OffsetIgnoresATimeZoneVariableOnWindows) {
#ifdef _WIN32
    USE_TIME_ZONE(centralEurope);
    // As a rule this means seven hours west of UTC. If the code under test obeyed it, noon would
    // be stored as 19:00 UTC and not 10:00.
    ASSERT_EQ(_putenv_s("TZ", "XYZ7"), 0);
    // Makes the C runtime take the variable in, so that its own local-time functions would really
    // use the false zone during the write.
    _tzset();
    modFileTime::WriteFileTime(m_file, calendar(2024, 1, 15, 12, 0, 0, 0), modFileTime::LastWriteTime, inJuly);
    _putenv_s("TZ", "");
    _tzset();
    EXPECT_EQ(stampsOf(m_file).write, fromUnix(1705312800)); // 12:00 at +2 in July: 10:00 UTC
#else
    GTEST_SKIP() << "outside Windows the TZ variable is how the process's time zone is chosen";
#endif
}

TEST(modFileTime, FileInAMissingFolderIsLeftAlone) {
    USE_TIME_ZONE(centralEurope);
    testkit::TempDir dir;
    // WriteFileTime creates a missing file but not a missing parent folder, and the call returns
    // without an exception.
    modFileTime::WriteFileTime(dir / "missing" / "file", calendar(2001, 1, 1, 0, 0, 0, 0),
                               modFileTime::LastWriteTime, inJuly);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace patchmere
