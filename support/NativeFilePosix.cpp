#include "support/NativeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace patchmere::nativeFile {

std::FILE* createExclusive(const std::filesystem::path& path) {
    // "x" refuses an existing name, so two writers can never share a file.
    return std::fopen(path.c_str(), "wbx");
}

std::FILE* createOrEmpty(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "wb");
}

std::FILE* openForAppend(const std::filesystem::path& path) {
    // "e": the client the launcher starts must not inherit the file.
    return std::fopen(path.c_str(), "abe");
}

int syncToDisk(std::FILE* file) {
    return ::fsync(::fileno(file));
}

std::error_code replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::rename(source, target, error);
    if (error)
        return error;
    // The rename lives in the folder: sync it too, or a crash may bring the old name back.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
    return {};
}

bool hasHiddenAttribute(const std::filesystem::path&) {
    return false;
}

bool isHidden(const std::filesystem::path& path) {
    return hasDotName(path);
}

bool isVisibleFile(const std::filesystem::path& path) {
    if (path.filename().empty() || isHidden(path))
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace patchmere::nativeFile
