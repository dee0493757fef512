#pragma once

#include "support/CalendarTime.h"

#include <cstdint>
#include <optional>

namespace patchmere::fileTime {

/// A file time: 100-nanosecond intervals since 1601-01-01 00:00, UTC or local (the Win32 FILETIME).
using FileTime = std::uint64_t;

inline constexpr std::int64_t ticksPerSecond = 10'000'000;
/// Seconds from 1601-01-01 to the Unix epoch 1970-01-01.
inline constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;

/// Calendar fields of a file time, Gregorian, milliseconds truncated and DayOfWeek computed (0 = Sunday).
/// Empty for a value that is negative when read as signed.
std::optional<CalendarTime> toCalendar(FileTime time);

/// The file time of calendar fields, ignoring DayOfWeek. Empty when a field is outside its range
/// (Year 1601-30827, Month 1-12, Day within the month, Hour 0-23, Minute and Second 0-59,
/// Milliseconds 0-999).
std::optional<FileTime> fromCalendar(const CalendarTime& fields);

/// UTC to local by an offset (local minus UTC, in 100-ns units). Wraps modulo 2^64 like Win32, so
/// time zero west of UTC becomes a value that toCalendar rejects.
constexpr FileTime toLocal(FileTime utc, std::int64_t offset) {
    return utc + static_cast<FileTime>(offset);
}

/// Local to UTC by an offset (local minus UTC, in 100-ns units), wrapping like toLocal.
constexpr FileTime toUtc(FileTime local, std::int64_t offset) {
    return local - static_cast<FileTime>(offset);
}

} // namespace patchmere::fileTime
