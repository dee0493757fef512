/*
 * Names the hidden files that a program switch uses beside the executable, and deletes them
 * afterwards. Both names come from one helper, so the code that switches and the code that cleans
 * up agree on them.
 */
#include "support/ExecutableSwitch.h"

#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

fs::path siblingWithSuffix(const fs::path& executable, const char* suffix) {
    fs::path name = executable.filename();
    // += appends without a separator, so bin/tool with ".new" gives bin/.tool.new.
    return executable.parent_path() / (fs::path(".") += name += suffix);
}

} // namespace

fs::path stagedExecutablePath(const fs::path& executable) {
    return siblingWithSuffix(executable, ".new");
}

fs::path retiredExecutablePath(const fs::path& executable) {
    return siblingWithSuffix(executable, ".old");
}

std::vector<fs::path> removeSwitchLeftovers(const fs::path& executable) noexcept {
    std::vector<fs::path> removed;
    try {
        for (const fs::path& leftover :
             {retiredExecutablePath(executable), stagedExecutablePath(executable)}) {
            std::error_code error;
            // symlink_status does not follow links, so a link under either name is left alone. A
            // failed removal returns false and the loop goes on to the next file.
            if (fs::is_regular_file(fs::symlink_status(leftover, error)) && fs::remove(leftover, error))
                removed.push_back(leftover);
        }
    } catch (...) {
        // Only memory can fail here; the files stay for a later start.
    }
    return removed;
}

} // namespace patchmere
