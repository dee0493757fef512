#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace patchmere {

/// The parts of a manifest name between its separators ("\" and "/" both separate), empty parts
/// kept: `maps\\a/` gives "maps", "", "a", "". Never an empty list: "" gives one empty part. The
/// parts view name, which must outlive them.
std::vector<std::string_view> entrySegments(std::string_view name);

/// Why a manifest name may not be used, or nothing when it is safe. Refused: an empty name, an
/// absolute one, a drive letter, a ".." component or a NUL byte (each would reach outside the target
/// folder); an empty segment (a doubled or trailing separator, which would install another name
/// than the one listed); a segment that Windows cannot hold as it stands (see
/// unsafeWindowsSegment); a segment starting with "." (a hidden file always counts as missing, so
/// it would be downloaded on every run); and, at the top, one of the launcher's own files (see
/// isLauncherOwnName). The publisher's build and the update passes both judge names by this alone.
std::optional<std::string> unsafeEntryName(const std::string& name);

/// True when name, with no folder before it, is a file the launcher itself keeps at the top of the
/// program folder: connect.ini, MASTER1.DAT, MASTER2.DAT, patchmere or patchmere.exe, and its log
/// patchmere.log with the older patchmere.log.1, in any letter case. The client programs are not
/// among them: the primary manifest exists to ship them.
bool isLauncherOwnName(std::string_view name);

/// Why one file or folder name (no separators) would not be itself on Windows, or nothing: a ":"
/// opens an alternate data stream of another file, a trailing "." or " " is dropped (so the name
/// meets another one), and CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 (any case, with
/// or without an extension) are devices. Refused on every platform, so a site published and
/// tested on Linux works for every player.
std::optional<std::string> unsafeWindowsSegment(std::string_view segment);

/// The local path of a manifest name inside folder: "\" (and "/") separate subfolders; on Windows
/// each segment's bytes are read in the ANSI code page. The name must have passed unsafeEntryName().
std::filesystem::path entryPath(const std::filesystem::path& folder, const std::string& name);

/// Creates the subfolders between folder and target (an entryPath inside it) when folder exists;
/// never creates folder itself. Throws filesystem_error when a subfolder cannot be created.
void createEntrySubfolders(const std::filesystem::path& folder, const std::filesystem::path& target);

/// A manifest name as a URL path: "\" becomes "/" and each segment is percent-encoded
/// (`maps\old town.map` -> `maps/old%20town.map`).
std::string encodeEntryUrl(const std::string& name);

/// The URL of a name under a download base: the base with a trailing "\" turned into "/", then the
/// name as encodeEntryUrl gives it. The base is otherwise kept as it stands.
std::string entryUrl(const std::string& base, const std::string& name);

} // namespace patchmere
