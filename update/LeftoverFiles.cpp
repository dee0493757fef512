#include "update/LeftoverFiles.h"

#include "support/AnsiName.h"
#include "support/NativeFile.h"
#include "support/TemporaryName.h"

#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

const fs::path::string_type& tmpSuffix() {
    static const fs::path::string_type suffix = fs::path(".tmp").native();
    return suffix;
}

// Every temporary name ends so; the test on the listing's own string spares converting the name
// of each of the folder's other files.
bool isLeftoverTemporary(const fs::directory_entry& entry) {
    if (!entry.path().native().ends_with(tmpSuffix()))
        return false;
    const auto name = ansiName::fromPath(entry.path().filename());
    if (!name || !isTemporaryName(*name))
        return false;
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::regular && !error;
}

} // namespace

std::vector<fs::path> findLeftoverTemporaries(const LeftoverSearch& search) {
    std::vector<fs::path> found;
    std::error_code error;
    // Links are listed as links and never entered (no follow_directory_symlink).
    fs::recursive_directory_iterator it(search.folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            const bool enters = search.subfolders && !nativeFile::isHiddenOnAnySystem(entry.path()) &&
                                (it.depth() > 0 || !search.entersTopFolder ||
                                 search.entersTopFolder(entry.path().filename()));
            if (!enters)
                it.disable_recursion_pending();
        } else if (isLeftoverTemporary(entry)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace patchmere
