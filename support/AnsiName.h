#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Names in manifests and in connect.ini are bytes in the system's ANSI code page (the sites are
// published by Windows tools that wrote them so). On Windows these turn them into wide paths and
// back through that code page; elsewhere the bytes are the file name as they stand.
namespace patchmere::ansiName {

/// The path named by bytes in the ANSI code page (Windows), or by the bytes themselves.
std::filesystem::path toPath(std::string_view bytes);

/// The ANSI code page bytes of one file name, or nothing when a character has no exact form in
/// that code page (Windows only; elsewhere the name's bytes).
std::optional<std::string> fromPath(const std::filesystem::path& name);

/// path as text for a message: its ANSI code page bytes where it has them, else UTF-8. Never throws
/// for a name that the code page cannot hold (path::string() would on Windows).
std::string forMessage(const std::filesystem::path& path);

} // namespace patchmere::ansiName
