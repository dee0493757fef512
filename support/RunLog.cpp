#include "support/RunLog.h"

#include "support/FileTimePlatform.h"
#include "support/NativeFile.h"
#include "support/TerminalText.h"
#include "support/UrlCredentials.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

struct RunLog::State {
    fs::path file;
    std::FILE* stream = nullptr;
    std::uintmax_t size = 0; ///< bytes in the file as far as this process knows
    std::uintmax_t rotationBytes = defaultRotationBytes;
};

namespace {

#ifdef _WIN32
// Notepad, where a player opens it, has not always understood a bare line feed.
constexpr std::string_view lineEnd = "\r\n";
#else
constexpr std::string_view lineEnd = "\n";
#endif

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

RunLog::State* currentLog = nullptr; // guarded by logMutex()

// Local time with its offset, so a player's "it failed at eight" and the line agree while support
// can still line it up with a server's log.
std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, fileTime::ticksPerSecond>>>(
                           now.time_since_epoch())
                           .count();
    const auto utc =
        static_cast<fileTime::FileTime>(ticks + fileTime::secondsFrom1601To1970 * fileTime::ticksPerSecond);
    const std::int64_t offset = fileTimePlatform::localOffsetAt(system_clock::to_time_t(now));
    const auto local = fileTime::toCalendar(fileTime::toLocal(utc, offset));
    if (!local)
        return "(no time)";
    const std::int64_t offsetMinutes = offset / (60 * fileTime::ticksPerSecond);
    const std::int64_t absoluteMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02d:%02d", local->Year, local->Month,
                  local->Day, local->Hour, local->Minute, local->Second, local->Milliseconds,
                  offsetMinutes < 0 ? '-' : '+', static_cast<int>(absoluteMinutes / 60),
                  static_cast<int>(absoluteMinutes % 60));
    return text;
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

// The full file becomes <file>.1 and a new one starts. When the rename fails (the folder went
// read-only, a second launcher holds the name on a system that forbids it) the lines go on into
// the same file rather than nowhere, and the next try waits for another rotationBytes.
void rotate(RunLog::State& log) {
    std::fclose(log.stream);
    log.stream = nullptr;
    fs::path older = log.file;
    older += ".1";
    std::error_code error;
    fs::remove(older, error);
    fs::rename(log.file, older, error);
    log.stream = nativeFile::openForAppend(log.file);
    log.size = error ? 0 : sizeOf(log.file);
}

void append(RunLog::State& log, const std::string& line) {
    if (log.size > 0 && log.size + line.size() > log.rotationBytes)
        rotate(log);
    if (log.stream == nullptr)
        return;
    // One write and a flush per line: a line is whole in the file even when the program ends at
    // once after it (the launcher ends with _Exit), and two launchers appending do not mix lines.
    if (std::fwrite(line.data(), 1, line.size(), log.stream) != line.size() || std::fflush(log.stream) != 0) {
        std::clearerr(log.stream);
        return;
    }
    log.size += line.size();
}

} // namespace

void runLog(std::string_view line) noexcept {
    try {
        std::lock_guard lock(logMutex());
        if (currentLog == nullptr)
            return;
        std::string text = timestamp();
        text += ' ';
        text += terminalLine(withoutUrlCredentials(line));
        text += lineEnd;
        append(*currentLog, text);
    } catch (...) {
        // A line that cannot even be formatted (no memory) is lost; the run goes on.
    }
}

RunLog::RunLog(const std::vector<fs::path>& candidates, std::uintmax_t rotationBytes)
    : m_state(std::make_unique<State>()) {
    m_state->rotationBytes = rotationBytes;
    for (const fs::path& candidate : candidates) {
        if (candidate.empty())
            continue;
        std::error_code ignored;
        if (candidate.has_parent_path())
            fs::create_directories(candidate.parent_path(), ignored);
        if (std::FILE* stream = nativeFile::openForAppend(candidate)) {
            m_state->file = candidate;
            m_state->stream = stream;
            m_state->size = sizeOf(candidate);
            break;
        }
    }
    if (m_state->stream == nullptr)
        return;
    std::lock_guard lock(logMutex());
    currentLog = m_state.get();
}

RunLog::~RunLog() {
    if (!m_state)
        return;
    {
        std::lock_guard lock(logMutex());
        if (currentLog == m_state.get())
            currentLog = nullptr;
    }
    if (m_state->stream != nullptr)
        std::fclose(m_state->stream);
}

RunLog::RunLog(RunLog&& other) noexcept = default;

const fs::path& RunLog::file() const {
    return m_state->file;
}

} // namespace patchmere
