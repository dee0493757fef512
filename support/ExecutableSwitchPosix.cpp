#include "support/ExecutableSwitch.h"

#include "support/NativeFile.h"
#include "support/RuntimeError.h"

namespace patchmere {

void switchExecutable(const std::filesystem::path& executable, const std::filesystem::path& staged) {
    // The running process keeps the file it was started from open under no name; the name moves to
    // the new file in one step, so it never stands empty.
    if (const auto error = nativeFile::replaceFile(staged, executable))
        throw RuntimeError("Switching in " + staged.string() + " as " + executable.string() + ": " +
                           error.message());
}

} // namespace patchmere
