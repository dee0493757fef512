/*
 * Reads the number the file system gives a file, so that a test can tell a file left in place from
 * one replaced under the same name.
 */
#include "testkit/FileIdentity.h"

#ifdef _WIN32
#include "support/WindowsApi.h"
#else
#include <sys/stat.h>
#endif

namespace patchmere::testkit {

std::uint64_t fileIdentity(const std::filesystem::path& path) {
#ifdef _WIN32
    // Asks for attributes only and shares everything, deletion included, so other users of the
    // file are not shut out meanwhile.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL got = ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
    return got ? static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow : 0;
#else
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
#endif
}

} // namespace patchmere::testkit
