#pragma once

#include "support/CalendarTime.h"

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace patchmere::modFileTime {

/// Selector values naming one of a file's three times.
inline constexpr std::int16_t CreationTime = 1;
inline constexpr std::int16_t LastAccessTime = 2;
inline constexpr std::int16_t LastWriteTime = 3;

/// The selected time of FilePath in local calendar time (offset in force now). Reports no failure:
/// an unreadable file reads as file time zero; a selector outside 1-3 gives 1601-01-01 00:00.
CalendarTime ReadFileTime(const std::filesystem::path& FilePath, std::int16_t Selector);
/// As above, with the local offset taken as it is at the moment now instead of the current one.
CalendarTime ReadFileTime(const std::filesystem::path& FilePath, std::int16_t Selector, std::time_t now);

/// Sets the selected time of FilePath to NewTime read as local calendar time, keeping the other two
/// to the millisecond; an absent file is created empty. Reports no failure.
void WriteFileTime(const std::filesystem::path& FilePath, const CalendarTime& NewTime, std::int16_t Selector);
/// As above, with the local offset taken as it is at the moment now instead of the current one.
void WriteFileTime(const std::filesystem::path& FilePath, const CalendarTime& NewTime, std::int16_t Selector,
                   std::time_t now);

} // namespace patchmere::modFileTime
