/*
 * Keeps the files of a fuzz run in one folder per process, which the first use creates and a
 * normal exit removes, and checks names by path arithmetic alone.
 */
#include "FuzzSupport.h"

#include "update/EntryName.h"

#include <fstream>
#include <system_error>
#include <unistd.h>

namespace patchmere::fuzz {

namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        path = std::filesystem::temp_directory_path() / ("patchmere-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

bool staysInside(const std::string& name) {
    const std::filesystem::path folder = "/program/folder";
    // A path that normalises to /program/x is ../x relative to the folder, so its first part shows
    // that it left.
    const auto relative = entryPath(folder, name).lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

const std::filesystem::path& scratchFolder() {
    static const Scratch scratch;
    return scratch.path;
}

std::filesystem::path writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = scratchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so the check below also sees a write that fails late.
    out.close();
    require(static_cast<bool>(out), "the scratch file can be written");
    return path;
}

} // namespace patchmere::fuzz
