/*
 * Converts between 100-nanosecond tick counts since 1601 and calendar fields, in pure integer
 * arithmetic without asking the system. Both directions pass through a day count and use years
 * that start in March, so the leap day comes last and month lengths follow one formula. The count
 * is kept relative to 1970 inside the date formulas and shifted to 1601 at their edges. No time
 * zone is applied: the fields are in whatever zone the ticks were.
 */
#include "support/FileTimeConversion.h"

#include <limits>

namespace patchmere::fileTime {

namespace {

constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t ticksPerMillisecond = 10'000;

// Days from 1970-01-01 to a Gregorian date (proleptic), valid far beyond our year range.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // January and February count as the end of the previous year.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // March is month 0 here. (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
    // April, 61 for May.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146,097 days, and 719,468 days lie between 0000-03-01 and
    // 1970-01-01.
    return era * 146'097 + dayOfEra - 719'468;
}

constexpr std::int64_t daysFrom1601To1970 = -daysFromCivil(1601, 1, 1);
// Checks the date formula against the header's constant at compile time: 134,774 days of 86,400
// seconds.
static_assert(daysFrom1601To1970 * secondsPerDay == secondsFrom1601To1970);

constexpr bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
    constexpr std::int64_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

} // namespace

std::optional<CalendarTime> toCalendar(FileTime time) {
    if (time > static_cast<FileTime>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto ticks = static_cast<std::int64_t>(time);
    const std::int64_t milliseconds = ticks / ticksPerMillisecond;
    const std::int64_t seconds = milliseconds / 1000;
    const std::int64_t days = seconds / secondsPerDay;
    const std::int64_t secondOfDay = seconds % secondsPerDay;

    // Civil date from the day count since 1970 (days are never negative here, since 1601 is the start).
    const std::int64_t z = days - daysFrom1601To1970 + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t dayOfEra = z - era * 146'097;
    // The corrections take out leap days before dividing by 365. Day 1460, the first leap day of
    // an era, gives 1459 / 365 = 3 and so stays in year 3 instead of opening year 4.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula of daysFromCivil: day 31 gives 157 / 153 = 1, which is April, and
    // the next line makes it the 1st.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    CalendarTime fields;
    // The largest accepted time falls in year 30828, which still fits 16 bits.
    fields.Year = static_cast<std::int16_t>(year);
    fields.Month = static_cast<std::int16_t>(month);
    fields.DayOfWeek = static_cast<std::int16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    fields.Day = static_cast<std::int16_t>(day);
    fields.Hour = static_cast<std::int16_t>(secondOfDay / 3600);
    fields.Minute = static_cast<std::int16_t>(secondOfDay / 60 % 60);
    fields.Second = static_cast<std::int16_t>(secondOfDay % 60);
    fields.Milliseconds = static_cast<std::int16_t>(milliseconds % 1000);
    return fields;
}

std::optional<FileTime> fromCalendar(const CalendarTime& fields) {
    // The order matters: Month is checked before daysInMonth uses it as an index.
    if (fields.Year < 1601 || fields.Year > 30827 || fields.Month < 1 || fields.Month > 12 ||
        fields.Day < 1 || fields.Day > daysInMonth(fields.Year, fields.Month) || fields.Hour < 0 ||
        fields.Hour > 23 || fields.Minute < 0 || fields.Minute > 59 || fields.Second < 0 ||
        fields.Second > 59 || fields.Milliseconds < 0 || fields.Milliseconds > 999)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(fields.Year, fields.Month, fields.Day) + daysFrom1601To1970;
    const std::int64_t seconds =
        days * secondsPerDay + fields.Hour * 3600 + fields.Minute * 60 + fields.Second;
    // With years up to 30827 the tick count stays within a signed 64-bit integer.
    return static_cast<FileTime>((seconds * 1000 + fields.Milliseconds) * ticksPerMillisecond);
}

} // namespace patchmere::fileTime
