/*
 * Converts file names between ANSI code page bytes and paths, with one set of functions for
 * Windows and one for other systems. On Windows each conversion calls the system twice, first for
 * the length and then to fill a buffer of that length. forMessage builds on fromPath there and
 * falls back to UTF-8 when it gives nothing.
 */
#include "support/AnsiName.h"

#ifdef _WIN32
#include "support/WindowsApi.h"
#endif

#include <climits>

namespace patchmere::ansiName {

#ifdef _WIN32

std::filesystem::path toPath(std::string_view bytes) {
    // The Win32 call takes an int length and fails on zero, so empty and oversized input both end
    // here as an empty path.
    if (bytes.empty() || bytes.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

std::optional<std::string> fromPath(const std::filesystem::path& name) {
    const std::wstring& wide = name.native();
    if (wide.empty())
        return std::string();
    if (wide.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(wide.size());
    // No best fit: a name that would come back as a different name is no name at all.
    BOOL lossy = FALSE;
    const int length =
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lossy);
    // A length of zero means the call failed, since empty names have already returned.
    if (length <= 0 || lossy)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), length, nullptr,
                          &lossy);
    if (lossy)
        return std::nullopt;
    return bytes;
}

std::string forMessage(const std::filesystem::path& path) {
    if (auto bytes = fromPath(path))
        return *bytes;
    // u8string holds char8_t, so its bytes are copied one by one into a plain string.
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

#else

std::filesystem::path toPath(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

std::optional<std::string> fromPath(const std::filesystem::path& name) {
    return name.native();
}

std::string forMessage(const std::filesystem::path& path) {
    return path.native();
}

#endif

} // namespace patchmere::ansiName
