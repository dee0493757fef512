#include "support/FileSystemSync.h"

#include "support/NativeFile.h"

namespace patchmere::nativeFile {

// Flushing a whole volume needs administrator rights on Windows: files are flushed one by one.
bool canSyncFileSystem() {
    return false;
}

std::error_code syncFileSystem(const std::filesystem::path&) {
    return std::make_error_code(std::errc::function_not_supported);
}

unsigned long long fileSystemOf(const std::filesystem::path&) {
    return 0;
}

std::error_code renameOver(const std::filesystem::path& source, const std::filesystem::path& target) {
    return replaceFile(source, target);
}

} // namespace patchmere::nativeFile
