#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace patchmere::testkit {

/// What one run of a child process produced.
struct ChildRun {
    int code = -1; ///< its exit code; -1 when it could not be started or did not end in time
    std::string out;
    std::string err;
};

/// Runs program with args as a real child process (CreateProcessW on Windows, posix_spawn
/// elsewhere), standard input empty, standard output and error captured through files in
/// scratch. Waits up to two minutes, then ends the child and returns code -1.
ChildRun runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& scratch);

#ifndef _WIN32
/// Starts program with args as a child process, its input and output /dev/null, without waiting
/// for it: for tests that stop it hard (SIGKILL) and reap it themselves. Its process id, or -1.
int startSilentChild(const std::filesystem::path& program, const std::vector<std::string>& args);
#endif

} // namespace patchmere::testkit
