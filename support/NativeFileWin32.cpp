#include "support/NativeFile.h"

#include "support/WindowsApi.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace patchmere::nativeFile {

namespace {

// Another process holding the target open shows as one of these; anything else will not go away.
bool isTransient(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int errnoFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

std::FILE* createExclusive(const std::filesystem::path& path) {
    // The C runtime's fopen ignores the "x" of "wbx" and truncates an existing file, so the
    // exclusive creation is asked of Windows itself.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoFor(::GetLastError());
        return nullptr;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        ::DeleteFileW(path.c_str());
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(descriptor, "wb");
    if (file == nullptr) {
        ::_close(descriptor);
        ::DeleteFileW(path.c_str());
    }
    return file;
}

std::FILE* createOrEmpty(const std::filesystem::path& path) {
    return ::_wfopen(path.c_str(), L"wb");
}

std::FILE* openForAppend(const std::filesystem::path& path) {
    // FILE_APPEND_DATA alone makes every write land at the end; sharing delete lets a second
    // launcher rotate the file while this one has it open.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoFor(::GetLastError());
        return nullptr;
    }
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(descriptor, "ab");
    if (file == nullptr)
        ::_close(descriptor);
    return file;
}

int syncToDisk(std::FILE* file) {
    return ::_commit(::_fileno(file));
}

std::error_code replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    constexpr int attempts = 20;
    constexpr DWORD pauseMilliseconds = 100;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            ::Sleep(pauseMilliseconds);
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        error = ::GetLastError();
        if (!isTransient(error))
            break;
    }
    return {static_cast<int>(error), std::system_category()};
}

bool hasHiddenAttribute(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

bool isHidden(const std::filesystem::path& path) {
    return hasHiddenAttribute(path);
}

bool isVisibleFile(const std::filesystem::path& path) {
    // A plain listing skips hidden and system entries; a leading "." hides nothing here.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

} // namespace patchmere::nativeFile
