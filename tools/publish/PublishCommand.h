#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace patchmere {

/// Where the command line reads and writes, and which of those are terminals.
struct ConsoleStreams {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool outIsTerminal = false; ///< progress bars are drawn only on a terminal
};

/// Exit codes of patchmere-publish.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1; ///< a failed build, problems found, a pass that did not complete
inline constexpr int exitUsage = 2;   ///< a command line that does not parse

/// Runs `patchmere-publish <args...>` (build, verify, sync, serve, each with --help) and returns
/// its exit code. This is the program's top level: it reports every error on console.err and never
/// throws, ProgramEnd included.
int runPublish(const std::vector<std::string>& args, ConsoleStreams& console);

} // namespace patchmere
