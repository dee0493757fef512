/*
 * Judges names listed in a manifest and turns accepted ones into local paths and download URLs.
 * Checking and path building both cut a name with the same splitter, so the segments that were
 * judged are the ones that reach the disk. The check comes first: the path and URL builders refuse
 * nothing themselves. No state is kept between calls.
 */
#include "update/EntryName.h"

#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/HexByte.h"

#include <algorithm>
#include <array>

namespace patchmere {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Compares only the part before the first dot, trimmed and upper-cased: "nul .txt" becomes "nul ",
// then "NUL", and matches.
bool isDeviceName(std::string_view segment) {
    // Windows looks at the part before the first "." with trailing blanks cut off.
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    const std::string key = upperAscii(base);
    static const std::array<std::string_view, 6> fixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : fixed)
        if (key == device)
            return true;
    // Exactly four characters with a digit from 1 to 9, so "COM1" matches while "COM0" and "COM10"
    // do not.
    return key.size() == 4 && (key.compare(0, 3, "COM") == 0 || key.compare(0, 3, "LPT") == 0) &&
           key[3] >= '1' && key[3] <= '9';
}

} // namespace

std::vector<std::string_view> entrySegments(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (isSeparator(name[i])) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    // The tail is added even when empty; this is how a trailing separator shows up as an empty
    // segment for unsafeEntryName() to refuse.
    parts.push_back(name.substr(start));
    return parts;
}

std::optional<std::string> unsafeWindowsSegment(std::string_view segment) {
    std::string reason = "\"";
    reason.append(segment);
    if (segment.find(':') != std::string_view::npos)
        return reason.append("\" holds a \":\", which Windows reads as a data stream");
    // The empty test must come first, as back() on an empty view is undefined.
    if (!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
        return reason.append("\" ends in \"").append(1, segment.back()).append("\", which Windows drops");
    if (isDeviceName(segment))
        return reason.append("\" is a device name on Windows");
    return std::nullopt;
}

std::optional<std::string> unsafeEntryName(const std::string& name) {
    if (name.empty())
        return "the name is empty";
    if (name.find('\0') != std::string::npos)
        return "the name holds a NUL byte";
    if (isSeparator(name.front()))
        return "the name is absolute";
    const auto first = static_cast<unsigned char>(name[0]);
    // Catches "C:\a" and also "C:a", which has no separator after the colon. A colon elsewhere is
    // left to unsafeWindowsSegment().
    if (name.size() >= 2 && name[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return "the name starts with a drive letter";
    const auto parts = entrySegments(name);
    // Runs before the Windows check, which would otherwise report ".." as a mere trailing dot.
    for (const auto& part : parts)
        if (part == "..")
            return "the name holds a \"..\" component";
    // Must precede the leading-dot loop below, which calls front() on each part.
    for (const auto& part : parts)
        if (part.empty())
            return "the name holds an empty segment (a doubled or trailing separator)";
    for (const auto& part : parts)
        if (auto reason = unsafeWindowsSegment(part))
            return "the name's segment " + *reason;
    for (const auto& part : parts)
        if (part.front() == '.')
            return "the name's segment \"" + std::string(part) +
                   "\" starts with \".\": a hidden file always counts as missing, so it would be downloaded "
                   "on every run";
    if (isLauncherOwnName(name))
        return "\"" + name +
               "\" at the top of the folder is one of the launcher's own files (connect.ini, MASTER1.DAT, "
               "MASTER2.DAT, patchmere, patchmere.exe, patchmere.log, patchmere.log.1)";
    return std::nullopt;
}

// The table is in upper case because the name is upper-cased before the lookup. A separator
// anywhere rules a match out, so "maps/connect.ini" is not reserved.
bool isLauncherOwnName(std::string_view name) {
    static constexpr std::array<std::string_view, 7> fixedNames{
        "CONNECT.INI", "MASTER1.DAT", "MASTER2.DAT", "PATCHMERE", "PATCHMERE.EXE", "PATCHMERE.LOG", "PATCHMERE.LOG.1"};
    if (name.find_first_of("\\/") != std::string_view::npos)
        return false;
    const std::string upper = upperAscii(name);
    return std::find(fixedNames.begin(), fixedNames.end(), upper) != fixedNames.end();
}

std::filesystem::path entryPath(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path result = folder;
    // Appending an empty path would leave a trailing separator, and appending an absolute one
    // would replace the folder altogether, hence the need for a checked name.
    for (const auto& part : entrySegments(name))
        if (!part.empty())
            result /= ansiName::toPath(part);
    return result;
}

void createEntrySubfolders(const std::filesystem::path& folder, const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    // create_directories() makes every missing ancestor, so without the directory test it would
    // create folder too.
    if (parent == folder || !std::filesystem::is_directory(folder))
        return;
    std::filesystem::create_directories(parent);
}

std::string encodeEntryUrl(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        // Encoding works byte by byte on the unsigned value, so a character of several bytes
        // becomes several escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (isSeparator(c)) {
            result.push_back('/');
        } else if (isUnreserved(byte)) {
            result.push_back(c);
        } else {
            result.push_back('%');
            appendHexByte(result, byte);
        }
    }
    return result;
}

std::string entryUrl(const std::string& base, const std::string& name) {
    std::string result = base;
    // Only the last character is changed and no separator is added: base "files" with name "a"
    // gives "filesa".
    if (!result.empty() && result.back() == '\\')
        result.back() = '/';
    return result + encodeEntryUrl(name);
}

} // namespace patchmere
