#pragma once

#include "support/CalendarTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace patchmere {

/// One manifest entry: a file the target folder must hold.
struct FileEntry {
    std::string Name; ///< relative to the target folder, "\" between subfolders, bytes as published
    std::int32_t Size = 0;
    std::int32_t CompressedSize = 0; ///< length of the .zlib container
    std::int32_t Reserved = 0;
    CalendarTime Stamp; ///< last-write time in local calendar time; Day 0 means none

    bool operator==(const FileEntry&) const = default;
};

/// The entries of the running pass, in manifest order.
using FileList = std::vector<FileEntry>;

} // namespace patchmere
