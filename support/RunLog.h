#pragma once

#include <string_view>

namespace patchmere {

/// Appends one line to the run's log, the record a player can send to support. Any thread may call
/// it; until a log is opened the line goes nowhere, so code that reports events needs no log to run
/// (tests, tools). Never throws: a log that cannot be written must not stop the run.
void runLog(std::string_view line) noexcept;

} // namespace patchmere
