#pragma once

#include <cstdint>

namespace patchmere {

/// A local calendar time in the layout of the Win32 SYSTEMTIME: eight signed 16-bit fields.
/// Manifests store it byte for byte, so neither the order nor the size may change.
struct CalendarTime {
    std::int16_t Year = 0;
    std::int16_t Month = 0;
    std::int16_t DayOfWeek = 0;
    std::int16_t Day = 0;
    std::int16_t Hour = 0;
    std::int16_t Minute = 0;
    std::int16_t Second = 0;
    std::int16_t Milliseconds = 0;

    bool operator==(const CalendarTime&) const = default;
};

static_assert(sizeof(CalendarTime) == 16, "CalendarTime must keep the SYSTEMTIME layout");

} // namespace patchmere
