#include "support/RunningExecutable.h"

namespace patchmere {

std::filesystem::path runningExecutablePath() {
    // The kernel's own link to the program file, whatever name or link the program was started by.
    return std::filesystem::read_symlink("/proc/self/exe");
}

} // namespace patchmere
