#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace patchmere {

/// Appends one line to the run's log, the record a player can send to support. Any thread may call
/// it; until a log is opened the line goes nowhere, so code that reports events needs no log to run
/// (tests, tools). Never throws: a log that cannot be written must not stop the run.
/// The line is written after the local date and time ("2026-12-16 07:05:27.123 +01:00 "), with
/// the user name and password of every URL in it removed and every control character shown as
/// \xNN, so outside text can neither hide credentials in the log nor break its lines.
void runLog(std::string_view line) noexcept;

/// The run's log: from construction to destruction, runLog appends to its file. One at a time;
/// opening another takes over from the earlier one.
class RunLog {
public:
    /// Size at which the file is rotated: it becomes <file>.1 (replacing the earlier one) and a new
    /// file starts, so the log never takes more than about twice this.
    static constexpr std::uintmax_t defaultRotationBytes = 1024 * 1024;

    /// Opens the first of candidates that can be appended to, creating it and its folder when
    /// missing, and makes it the run's log. When none can be opened the run goes on without a log
    /// (file() is empty). Never throws but for memory.
    explicit RunLog(const std::vector<std::filesystem::path>& candidates,
                    std::uintmax_t rotationBytes = defaultRotationBytes);
    /// Stops the log, unless another has taken over since.
    ~RunLog();
    RunLog(RunLog&& other) noexcept;
    RunLog& operator=(RunLog&&) = delete;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    /// The file lines go to; empty when none could be opened.
    const std::filesystem::path& file() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace patchmere
