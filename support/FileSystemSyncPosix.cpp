/*
 * Flushes a whole file system with Linux's syncfs, identifies file systems by device number, and
 * renames files without a flush. On other POSIX systems the flush reports that it is not
 * supported, in line with canSyncFileSystem.
 */
#include "support/FileSystemSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace patchmere::nativeFile {

bool canSyncFileSystem() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

std::error_code syncFileSystem(const std::filesystem::path& path) {
#ifdef __linux__
    // syncfs needs just an open descriptor on the file system, so read-only access is enough and a
    // folder works too.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {errno, std::generic_category()};
    const int result = ::syncfs(descriptor);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (result != 0)
        return {error, std::generic_category()};
    return {};
#else
    (void)path;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

unsigned long long fileSystemOf(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0)
        return 0;
    return static_cast<unsigned long long>(facts.st_dev);
}

std::error_code renameOver(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::rename(source, target, error);
    return error;
}

} // namespace patchmere::nativeFile
