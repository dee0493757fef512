#include "support/ExecutableSwitch.h"

#include "support/RuntimeError.h"
#include "support/WindowsApi.h"

#include <string>
#include <system_error>

namespace patchmere {

namespace {

std::string lastErrorText() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

} // namespace

void switchExecutable(const std::filesystem::path& executable, const std::filesystem::path& staged) {
    const std::filesystem::path retired = retiredExecutablePath(executable);
    // An earlier switch's old program, whose process has ended since this one started.
    if (!::DeleteFileW(retired.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        throw RuntimeError("Switching in " + staged.string() + ": the old program " + retired.string() +
                           " cannot be removed: " + lastErrorText());
    // Windows lets a running program's file be renamed, never replaced or removed.
    if (!::MoveFileExW(executable.c_str(), retired.c_str(), MOVEFILE_WRITE_THROUGH))
        throw RuntimeError("Switching in " + staged.string() + ": " + executable.string() +
                           " cannot be renamed aside: " + lastErrorText());
    if (::MoveFileExW(staged.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH))
        return;
    const std::string problem = lastErrorText();
    ::MoveFileExW(retired.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH);
    throw RuntimeError("Switching in " + staged.string() + ": it cannot take the name " +
                       executable.string() + ": " + problem);
}

} // namespace patchmere
