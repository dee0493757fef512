/*
 * Starts a program with its output sent to a file, waits for it and reports its wall-clock time
 * and exit code. When the code is not 0, the end of that file is read back for the message. A
 * separate search turns a bare program name into the full path that the spawn needs, since
 * posix_spawn does not look in PATH.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace patchmere::bench {

namespace fs = std::filesystem;

namespace {

std::string tailOf(const fs::path& file) {
    constexpr std::size_t keep = 2000;
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text.size() > keep ? text.substr(text.size() - keep) : text;
}

} // namespace

ProcessRun runProcess(const std::vector<std::string>& argv, const fs::path& output) {
    // The pointers borrow the strings in argv, which outlive the spawn; the list must end with a
    // null pointer.
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the open of standard output: sharing that descriptor gives both streams one file
    // offset, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    const int error = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.exitCode != 0)
        run.outputTail = tailOf(output);
    return run;
}

fs::path findProgram(const std::string& name) {
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty())
                folders.emplace_back(folder);
    }
    folders.emplace_back("/usr/sbin");
    folders.emplace_back("/sbin");
    for (const auto& folder : folders)
        if (::access((folder / name).c_str(), X_OK) == 0)
            return folder / name;
    return {};
}

} // namespace patchmere::bench
