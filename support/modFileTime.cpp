#include "support/modFileTime.h"

#include "support/FileTimeConversion.h"
#include "support/FileTimePlatform.h"

namespace patchmere::modFileTime {

using fileTime::FileTime;

namespace {

bool isSelector(std::int16_t selector) {
    return selector >= CreationTime && selector <= LastWriteTime;
}

FileTime pick(const fileTimePlatform::FileTimes& times, std::int16_t selector) {
    switch (selector) {
    case CreationTime:
        return times.creation;
    case LastAccessTime:
        return times.lastAccess;
    default:
        return times.lastWrite;
    }
}

// A time that is not being set goes back as it was, through local calendar fields, so only the part
// below one millisecond is lost. A time that could not be read stays untouched instead of being
// replaced by the conversion of time zero.
std::optional<FileTime> carriedOver(const std::optional<fileTimePlatform::FileTimes>& times,
                                    std::int16_t selector, std::int64_t offset) {
    if (!times)
        return std::nullopt;
    const auto fields = fileTime::toCalendar(fileTime::toLocal(pick(*times, selector), offset));
    if (!fields)
        return std::nullopt;
    const auto local = fileTime::fromCalendar(*fields);
    if (!local)
        return std::nullopt;
    return fileTime::toUtc(*local, offset);
}

} // namespace

CalendarTime ReadFileTime(const std::filesystem::path& FilePath, std::int16_t Selector) {
    return ReadFileTime(FilePath, Selector, std::time(nullptr));
}

CalendarTime ReadFileTime(const std::filesystem::path& FilePath, std::int16_t Selector, std::time_t now) {
    const std::int64_t offset = fileTimePlatform::localOffsetAt(now);
    // An unreadable file counts as time zero, which then goes through the offset like any other time.
    const fileTimePlatform::FileTimes utc =
        fileTimePlatform::readFileTimes(FilePath).value_or(fileTimePlatform::FileTimes{});
    const FileTime local = isSelector(Selector) ? fileTime::toLocal(pick(utc, Selector), offset) : 0;
    return fileTime::toCalendar(local).value_or(CalendarTime{});
}

void WriteFileTime(const std::filesystem::path& FilePath, const CalendarTime& NewTime,
                   std::int16_t Selector) {
    WriteFileTime(FilePath, NewTime, Selector, std::time(nullptr));
}

void WriteFileTime(const std::filesystem::path& FilePath, const CalendarTime& NewTime, std::int16_t Selector,
                   std::time_t now) {
    if (Selector == CreationTime && !fileTimePlatform::canSetCreationTime)
        return;
    std::optional<FileTime> newLocal;
    if (isSelector(Selector)) {
        newLocal = fileTime::fromCalendar(NewTime);
        // A time the calendar rejects is not written at all, and neither is anything else.
        if (!newLocal)
            return;
    }
    const std::int64_t offset = fileTimePlatform::localOffsetAt(now);
    const auto current = fileTimePlatform::readFileTimes(FilePath);
    std::array<std::optional<FileTime>, 3> utc;
    for (std::int16_t slot = CreationTime; slot <= LastWriteTime; ++slot) {
        utc[static_cast<std::size_t>(slot - 1)] =
            slot == Selector ? fileTime::toUtc(*newLocal, offset) : carriedOver(current, slot, offset);
    }
    fileTimePlatform::writeFileTimes(FilePath, utc);
}

} // namespace patchmere::modFileTime
