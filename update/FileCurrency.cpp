#include "update/FileCurrency.h"

#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/FileTimePlatform.h"
#include "support/NativeFile.h"
#include "support/RunningExecutable.h"
#include "support/TemporaryName.h"
#include "update/EntryName.h"

#include <array>
#include <ctime>
#include <string_view>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// Year, month, day, hour and minute run together: (2004, 1, 11, 3, 5) and (2004, 11, 1, 3, 5)
// share the key 200411135 and count as the same time.
std::string timeKey(const CalendarTime& time) {
    return std::to_string(time.Year) + std::to_string(time.Month) + std::to_string(time.Day) +
           std::to_string(time.Hour) + std::to_string(time.Minute);
}

// Size and last-write time of a visible regular file, from one query of the file system; empty for
// anything that does not count as an existing file.
std::optional<fileTimePlatform::RegularFileFacts> visibleFileFacts(const fs::path& path) {
    // Hidden files count as absent, as in a plain listing.
    if (path.filename().empty() || nativeFile::isHidden(path))
        return std::nullopt;
    return fileTimePlatform::readRegularFileFacts(path);
}

// The last-write time as local calendar fields, converted with the offset in force now; a time the
// calendar cannot hold reads as all zero fields, as reading the time of the file does.
CalendarTime localCalendarTime(fileTime::FileTime utc) {
    const std::int64_t offset = fileTimePlatform::localOffsetAt(std::time(nullptr));
    return fileTime::toCalendar(fileTime::toLocal(utc, offset)).value_or(CalendarTime{});
}

// Moves source over target keeping its last-write time; across file systems by a copy beside the
// target that is renamed over it, so target is never half written.
void moveFile(const fs::path& source, const fs::path& target) {
    std::error_code error = nativeFile::replaceFile(source, target);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot move the file", source, target, error);
    const fs::path temporary = temporarySibling(target);
    try {
        fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
        fs::last_write_time(temporary, fs::last_write_time(source));
        if (const std::error_code replaced = nativeFile::replaceFile(temporary, target))
            throw fs::filesystem_error("cannot replace the file", temporary, target, replaced);
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
    fs::remove(source);
}

// Size and last-write time to the minute, as the entry gives them.
bool differsFromEntry(const fileTimePlatform::RegularFileFacts& facts, const FileEntry& entry) {
    return timeKey(localCalendarTime(facts.lastWrite)) != timeKey(entry.Stamp) || entry.Size < 0 ||
           facts.size != static_cast<std::uint64_t>(entry.Size);
}

std::string comparablePath(const fs::path& path) {
    return upperAscii(path.generic_string());
}

} // namespace

FileCurrency::FileCurrency(fs::path programFolder, std::string launcherName)
    : m_programFolder(std::move(programFolder)), m_launcherName(upperAscii(launcherName)) {}

std::string FileCurrency::runningLauncherName() {
    try {
        return ansiName::fromPath(runningExecutablePath().filename()).value_or("");
    } catch (const std::exception&) {
        // Without its own name the launcher still keeps the names every launcher has.
        return {};
    }
}

void FileCurrency::keepInProgramFolder(const FileList& primaryEntries) {
    for (const FileEntry& entry : primaryEntries)
        if (!unsafeEntryName(entry.Name))
            m_primaryPaths.insert(comparablePath(entryPath(m_programFolder, entry.Name)));
}

FileCurrency::Standing FileCurrency::standingAhead(const FileEntry& entry, const fs::path& folder) const {
    try {
        const fs::path target = entryPath(folder, entry.Name);
        if (leftOverToMove(entry, target))
            return Standing::MovedAtItsTurn;
        // A file that is there has its folder: the folder is looked at only for a missing file, so a
        // pass with nothing to do costs one query per entry here too.
        if (const auto facts = visibleFileFacts(target))
            return differsFromEntry(*facts, entry) ? Standing::Outdated : Standing::Current;
        std::error_code error;
        return fs::is_directory(target.parent_path(), error) ? Standing::Outdated : Standing::FolderMissing;
    } catch (const std::exception&) {
        return Standing::Current;
    }
}

bool FileCurrency::isLauncherFile(const std::string& name) {
    static constexpr std::array<std::string_view, 5> fixedNames{"CONNECT.INI", "MASTER1.DAT", "MASTER2.DAT",
                                                                "PATCHMERE", "PATCHMERE.EXE"};
    if (name.find_first_of("\\/") != std::string::npos)
        return false;
    const std::string upper = upperAscii(name);
    for (std::string_view fixed : fixedNames)
        if (upper == fixed)
            return true;
    return upper.starts_with("CLIENT") && upper.ends_with(".EXE");
}

bool FileCurrency::mayMoveFromProgramFolder(const FileEntry& entry) const {
    if (isLauncherFile(entry.Name) || (!m_launcherName.empty() && upperAscii(entry.Name) == m_launcherName))
        return false;
    return !m_primaryPaths.contains(comparablePath(entryPath(m_programFolder, entry.Name)));
}

std::optional<fs::path> FileCurrency::leftOverToMove(const FileEntry& entry, const fs::path& target) const {
    const fs::path leftOver = entryPath(m_programFolder, entry.Name);
    if (leftOver != target && mayMoveFromProgramFolder(entry) && visibleFileFacts(leftOver))
        return leftOver;
    return std::nullopt;
}

bool FileCurrency::isCurrent(const FileEntry& entry, const fs::path& folder) const {
    bool result = true;
    try {
        const fs::path target = entryPath(folder, entry.Name);
        if (const auto leftOver = leftOverToMove(entry, target)) {
            createEntrySubfolders(folder, target);
            moveFile(*leftOver, target);
        }
        const auto facts = visibleFileFacts(target);
        if (!facts)
            return false;
        if (differsFromEntry(*facts, entry))
            result = false;
    } catch (const std::exception&) {
        // The result reached so far stands: a failed move leaves the entry alone for this pass.
    }
    return result;
}

} // namespace patchmere
