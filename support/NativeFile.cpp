#include "support/NativeFile.h"

namespace patchmere::nativeFile {

bool hasDotName(const std::filesystem::path& path) {
    const std::filesystem::path::string_type name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

bool isHiddenOnAnySystem(const std::filesystem::path& path) {
    return hasDotName(path) || hasHiddenAttribute(path);
}

} // namespace patchmere::nativeFile
