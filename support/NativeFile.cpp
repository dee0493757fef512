#include "support/NativeFile.h"

namespace patchmere::nativeFile {

bool hasDotName(const std::filesystem::path& path) {
    // Read off the path's own string rather than through filename(): every pass asks this of
    // every file.
    const std::filesystem::path::string_type& native = path.native();
#ifdef _WIN32
    const auto lastSeparator = native.find_last_of(L"\\/:");
#else
    const auto lastSeparator = native.find_last_of('/');
#endif
    const std::size_t start = lastSeparator == std::filesystem::path::string_type::npos ? 0 : lastSeparator + 1;
    return start < native.size() && native[start] == '.';
}

bool isHiddenOnAnySystem(const std::filesystem::path& path) {
    return hasDotName(path) || hasHiddenAttribute(path);
}

} // namespace patchmere::nativeFile
