#pragma once

#include "support/CalendarTime.h"
#include "update/FileEntry.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace patchmere::updatetest {

/// The time every published file carries unless a case says otherwise: 2004-01-11 03:05:00.
inline constexpr CalendarTime publishedStamp{2004, 1, 0, 11, 3, 5, 0, 0};

/// One file as the publisher puts it on the server.
struct PublishedFile {
    std::string name; ///< manifest name, "\" between subfolders
    std::string content;
    CalendarTime stamp = publishedStamp;
};

/// Writes file.content as <folder>/<name>.zlib with the real container writer ("\" becomes a
/// subfolder) and returns its manifest entry.
FileEntry publishFile(const std::filesystem::path& folder, const PublishedFile& file);

/// Publishes every file into folder and writes the manifest <folder>/<manifestName>.
FileList publish(const std::filesystem::path& folder, const std::vector<PublishedFile>& files,
                 const std::string& manifestName);

/// The .zlib path that publishFile() wrote for name.
std::filesystem::path packedPath(const std::filesystem::path& folder, const std::string& name);

/// Puts content into folder as name and stamps it, the way a finished install leaves it.
void placeLocal(const std::filesystem::path& folder, const std::string& name, const std::string& content,
                const CalendarTime& stamp = publishedStamp);

/// Every regular file under folder, as paths relative to it with "/" separators.
std::set<std::string> listFiles(const std::filesystem::path& folder);

/// size bytes that compress, but not to nothing: runs of a repeated phrase between random stretches.
std::string patterned(std::size_t size, unsigned seed = 1);

} // namespace patchmere::updatetest
