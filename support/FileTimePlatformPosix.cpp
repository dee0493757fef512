#include "support/FileTimePlatform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace patchmere::fileTimePlatform {

using fileTime::FileTime;

namespace {

FileTime fromTimespec(std::int64_t seconds, std::int64_t nanoseconds) {
    // Below 100 ns is cut off; times before 1601 wrap to values the calendar conversion rejects.
    return static_cast<FileTime>((seconds + fileTime::secondsFrom1601To1970) * fileTime::ticksPerSecond +
                                 nanoseconds / 100);
}

timespec toTimespec(FileTime time) {
    const auto ticks = static_cast<std::int64_t>(time);
    std::int64_t seconds = ticks / fileTime::ticksPerSecond;
    std::int64_t remainder = ticks % fileTime::ticksPerSecond;
    if (remainder < 0) {
        remainder += fileTime::ticksPerSecond;
        --seconds;
    }
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds - fileTime::secondsFrom1601To1970);
    result.tv_nsec = static_cast<long>(remainder * 100);
    return result;
}

// localtime_r need not notice a changed zone by itself; tzset makes it. With TZ unset, glibc's
// tzset looks at /etc/localtime on every call, which costs as much as checking one installed file,
// so a changed TZ is taken at once and a changed zone file within a second (Windows, too, takes a
// new zone setting when it is announced, not at each conversion).
void refreshTimeZone() {
    static std::mutex mutex;
    static bool refreshed = false;
    static std::optional<std::string> lastZone;
    static std::time_t lastSecond = 0;
    const std::lock_guard lock(mutex);
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> currentZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    const std::time_t second = std::time(nullptr);
    if (refreshed && currentZone == lastZone && second == lastSecond)
        return;
    ::tzset();
    refreshed = true;
    lastZone = currentZone;
    lastSecond = second;
}

} // namespace

// Linux keeps a birth time on most file systems but offers no call that sets it.
const bool canSetCreationTime = false;

std::optional<FileTimes> readFileTimes(const std::filesystem::path& path) {
#ifdef __linux__
    struct statx extended {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &extended) == 0) {
        if (S_ISDIR(extended.stx_mode))
            return std::nullopt;
        FileTimes times;
        if ((extended.stx_mask & STATX_BTIME) != 0)
            times.creation = fromTimespec(extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec);
        times.lastAccess = fromTimespec(extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec);
        times.lastWrite = fromTimespec(extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec);
        return times;
    }
    if (errno != ENOSYS)
        return std::nullopt;
#endif
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    FileTimes times;
    times.lastAccess = fromTimespec(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    times.lastWrite = fromTimespec(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    return times;
}

std::optional<RegularFileFacts> readRegularFileFacts(const std::filesystem::path& path) {
#ifdef __linux__
    // Asking only for what is needed lets the file system skip the rest (no birth time lookup).
    struct statx extended {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                &extended) == 0) {
        if (!S_ISREG(extended.stx_mode))
            return std::nullopt;
        return RegularFileFacts{extended.stx_size,
                                fromTimespec(extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec)};
    }
    if (errno != ENOSYS)
        return std::nullopt;
#endif
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return RegularFileFacts{static_cast<std::uint64_t>(info.st_size),
                            fromTimespec(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
}

bool writeFileTimes(const std::filesystem::path& path, const std::array<std::optional<FileTime>, 3>& times) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (file < 0)
        return false;
    timespec settings[2]{};
    for (int i = 0; i < 2; ++i) {
        const auto& time = times[static_cast<std::size_t>(i + 1)];
        if (time)
            settings[i] = toTimespec(*time);
        else
            settings[i].tv_nsec = UTIME_OMIT;
    }
    const bool set = ::futimens(file, settings) == 0;
    ::close(file);
    return set;
}

std::int64_t localOffsetAt(std::time_t now) {
    refreshTimeZone();
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) * fileTime::ticksPerSecond;
}

} // namespace patchmere::fileTimePlatform
