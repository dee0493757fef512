#include "update/FileCurrency.h"

#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/FileTimePlatform.h"
#include "support/NativeFile.h"
#include "support/RunningExecutable.h"
#include "support/TemporaryName.h"
#include "update/EntryName.h"

#include <array>
#include <charconv>
#include <ctime>
#include <string_view>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// Year, month, day, hour and minute run together: (2004, 1, 11, 3, 5) and (2004, 11, 1, 3, 5)
// share the key 200411135 and count as the same time. Written into a buffer of the caller's, as
// every file of every pass is compared this way.
class TimeKey {
public:
    explicit TimeKey(const CalendarTime& time) {
        char* end = m_digits.data();
        for (const int field : {time.Year, time.Month, time.Day, time.Hour, time.Minute})
            end = std::to_chars(end, m_digits.data() + m_digits.size(), field).ptr;
        m_length = static_cast<std::size_t>(end - m_digits.data());
    }
    bool operator==(const TimeKey& other) const {
        return std::string_view(m_digits.data(), m_length) == std::string_view(other.m_digits.data(), other.m_length);
    }

private:
    std::array<char, 5 * 8> m_digits{}; // five fields of at most six characters ("-32768")
    std::size_t m_length = 0;
};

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
    return !(TimeKey(localCalendarTime(facts.lastWrite)) == TimeKey(entry.Stamp)) || entry.Size < 0 ||
           facts.size != static_cast<std::uint64_t>(entry.Size);
}

// An entry's place under a folder, as a key: letter case aside, and without the empty segments
// that add no folder, as entryPath() drops them. Names differ exactly when their paths do, and
// no path is built.
std::string comparableName(const std::string& name) {
    std::string key;
    key.reserve(name.size());
    for (const std::string_view part : entrySegments(name)) {
        if (part.empty())
            continue;
        if (!key.empty())
            key.push_back('/');
        key.append(part);
    }
    return upperAscii(key);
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
    m_kept = std::make_shared<KeptNames>();
    m_kept->names.reserve(primaryEntries.size());
    for (const FileEntry& entry : primaryEntries)
        m_kept->names.push_back(entry.Name);
}

const std::unordered_set<std::string>& FileCurrency::keptNames() const {
    // Only a secondary pass asks, so a run that ends after the primary pass never builds the set.
    std::call_once(m_kept->built, [kept = m_kept.get()] {
        for (const std::string& name : kept->names)
            if (!unsafeEntryName(name))
                kept->comparable.insert(comparableName(name));
        kept->names.clear();
    });
    return m_kept->comparable;
}

FileCurrency::Standing FileCurrency::standingAhead(const FileEntry& entry, const fs::path& folder) const {
    try {
        const fs::path target = entryPath(folder, entry.Name);
        if (leftOverToMove(entry, folder, target))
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
    if (isLauncherOwnName(name))
        return true;
    if (name.find_first_of("\\/") != std::string::npos)
        return false;
    const std::string upper = upperAscii(name);
    return upper.starts_with("CLIENT") && upper.ends_with(".EXE");
}

bool FileCurrency::mayMoveFromProgramFolder(const FileEntry& entry) const {
    if (isLauncherFile(entry.Name) || (!m_launcherName.empty() && upperAscii(entry.Name) == m_launcherName))
        return false;
    return !m_kept || !keptNames().contains(comparableName(entry.Name));
}

std::optional<fs::path> FileCurrency::leftOverToMove(const FileEntry& entry, const fs::path& folder,
                                                     const fs::path& target) const {
    // The primary pass's own folder: nothing to move, and no second path to build for each entry.
    if (folder.native() == m_programFolder.native())
        return std::nullopt;
    const fs::path leftOver = entryPath(m_programFolder, entry.Name);
    if (leftOver != target && mayMoveFromProgramFolder(entry) && visibleFileFacts(leftOver))
        return leftOver;
    return std::nullopt;
}

bool FileCurrency::isCurrent(const FileEntry& entry, const fs::path& folder) const {
    bool result = true;
    try {
        const fs::path target = entryPath(folder, entry.Name);
        if (const auto leftOver = leftOverToMove(entry, folder, target)) {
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
