#include "support/FileTimePlatform.h"

#include "support/WindowsApi.h"

namespace patchmere::fileTimePlatform {

using fileTime::FileTime;

namespace {

FileTime fromWin32(const FILETIME& time) {
    return static_cast<FileTime>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

FILETIME toWin32(FileTime time) {
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return result;
}

// Reading shares the file with readers and writers alike, so a file being written still reads.
HANDLE openForReading(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

const bool canSetCreationTime = true;

std::optional<FileTimes> readFileTimes(const std::filesystem::path& path) {
    const HANDLE file = openForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FILETIME creation{}, lastAccess{}, lastWrite{};
    const BOOL got = ::GetFileTime(file, &creation, &lastAccess, &lastWrite);
    ::CloseHandle(file);
    if (!got)
        return std::nullopt;
    return FileTimes{fromWin32(creation), fromWin32(lastAccess), fromWin32(lastWrite)};
}

std::optional<RegularFileFacts> readRegularFileFacts(const std::filesystem::path& path) {
    // Opened as readFileTimes opens it, so a file that cannot be read for its time is no file here
    // either; one handle gives the attributes, the length and the times together.
    const HANDLE file = openForReading(path);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL got = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    if (!got || (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return std::nullopt;
    return RegularFileFacts{static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 |
                                information.nFileSizeLow,
                            fromWin32(information.ftLastWriteTime)};
}

bool writeFileTimes(const std::filesystem::path& path, const std::array<std::optional<FileTime>, 3>& times) {
    // No sharing: the times are set while nobody else has the file open.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME values[3]{};
    const FILETIME* pointers[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (times[i]) {
            values[i] = toWin32(*times[i]);
            pointers[i] = &values[i];
        }
    }
    const BOOL set = ::SetFileTime(file, pointers[0], pointers[1], pointers[2]);
    ::CloseHandle(file);
    return set != FALSE;
}

std::int64_t localOffsetAt(std::time_t now) {
    // The system's time zone, as FileTimeToLocalFileTime uses it; the C runtime would let a TZ
    // variable override it (and then guess the daylight-saving rules of the United States).
    const auto utc = static_cast<FileTime>((static_cast<std::int64_t>(now) + fileTime::secondsFrom1601To1970) *
                                           fileTime::ticksPerSecond);
    const FILETIME utcTime = toWin32(utc);
    SYSTEMTIME utcFields{}, localFields{};
    FILETIME localTime{};
    if (!::FileTimeToSystemTime(&utcTime, &utcFields) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &localFields) ||
        !::SystemTimeToFileTime(&localFields, &localTime))
        return 0;
    return static_cast<std::int64_t>(fromWin32(localTime) - utc);
}

} // namespace patchmere::fileTimePlatform
