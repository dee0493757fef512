#include "support/RunningExecutable.h"

#include "support/WindowsApi.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace patchmere {

std::filesystem::path runningExecutablePath() {
    // A long path reaches 32767 characters; a name that fills the buffer may have been cut short.
    constexpr std::size_t longestPath = 32768;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::filesystem::filesystem_error(
                "cannot find the running program's file",
                std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= longestPath)
            throw std::filesystem::filesystem_error("cannot find the running program's file",
                                                    std::make_error_code(std::errc::filename_too_long));
        buffer.resize(std::min(buffer.size() * 2, longestPath));
    }
}

} // namespace patchmere
