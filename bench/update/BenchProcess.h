#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Whole processes timed from their start to their exit, as a player's launcher or an operator's
// shell would run them.
namespace patchmere::bench {

struct ProcessRun {
    double seconds = 0;
    /// The exit code, or -1 when the process did not exit normally or could not start.
    int exitCode = -1;
    /// The end of what it wrote to standard output and standard error, for a failure message.
    std::string outputTail;
};

/// Runs argv[0] (a path, not looked up) with standard input from /dev/null and both outputs into
/// the file output; throws std::runtime_error when it cannot be started.
ProcessRun runProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);

/// The first executable called name in PATH, then in /usr/sbin and /sbin (where Debian puts
/// servers that a user's PATH often lacks); empty when there is none.
std::filesystem::path findProgram(const std::string& name);

} // namespace patchmere::bench
