#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace patchmere {

/// Why a server's name from connect.ini cannot name its files folder "<name>.files" inside the
/// program folder, or nothing: a path separator ("/", "\"), a drive or stream separator (":"), a
/// NUL byte, or a folder name Windows cannot hold as it stands (a device name such as CON, a
/// trailing "." or " "). "" and ".." are acceptable: their folders ".files" and "...files" lie
/// inside the program folder.
std::optional<std::string> serverNameProblem(const std::string& serverName);

/// Whether serverNameProblem finds nothing wrong with the name.
bool isAcceptableServerName(const std::string& serverName);

/// <programFolder>/<serverName>.files, the folder that holds a server's own files (the name's bytes
/// read in the ANSI code page on Windows). Throws RuntimeError naming the server and the reason
/// when the name is refused.
std::filesystem::path serverFilesFolder(const std::filesystem::path& programFolder,
                                        const std::string& serverName);

/// True when a folder of this name (its bytes) directly in the program folder may be a server's
/// files folder: the name ends in ".files", in any letter case.
bool mayBeServerFilesFolder(std::string_view folderName);

/// A server's update URL as an update base: kept when it ends in "/" or "\", else "/" is appended
/// (so an empty URL gives "/").
std::string normalisedUpdateBase(const std::string& updateUrl);

} // namespace patchmere
