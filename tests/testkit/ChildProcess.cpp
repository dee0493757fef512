/*
 * Runs a program as a real child process for tests and hands back its exit code and what it wrote
 * to standard output and error. runChild prepares the scratch directory, has the platform's run
 * start the child with its output going to two files, and reads those files once run has returned.
 * Because files take the output instead of pipes, a child that writes a lot cannot block on a full
 * pipe while the parent only waits. startSilentChild, outside Windows, returns right after the
 * start and leaves the waiting to its caller.
 */
#include "testkit/ChildProcess.h"

#include "testkit/TempDir.h"

#ifdef _WIN32
#include "support/WindowsApi.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace patchmere::testkit {

namespace {

constexpr int waitSeconds = 120;

#ifdef _WIN32
// One argument quoted the way the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote. There they are doubled and one more escapes the quote, so a\"b gets three
    // backslashes before its quote, while a\b keeps its single one.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled: an argument ending in one backslash
    // ends in two, and the quote still closes it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int run(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    std::wstring commandLine = quoted(program.wstring());
    for (const auto& arg : args)
        commandLine += L" " + quoted(std::filesystem::path(arg).wstring());
    const HANDLE input = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // The chain stops at the first handle that failed to open, so CreateProcessW runs only with
    // all three, and each failure still reaches the cleanup below. CreateProcessW may write into
    // the command line, hence the mutable buffer.
    const bool started = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
                         error != INVALID_HANDLE_VALUE &&
                         CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // The child holds its own inherited copies, so the parent's are closed whether or not the
    // start succeeded.
    for (const HANDLE handle : {input, output, error})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (!started)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, waitSeconds * 1000) != WAIT_OBJECT_0) {
        // TerminateProcess only begins the ending, so the second wait holds until the child is
        // really gone. The 1 passed here is not reported: code keeps its -1.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
#else
// The program's name, then args, as the strings argv points into.
std::vector<std::string> commandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// argv for execv and posix_spawn, pointing into all, which must outlive it.
std::vector<char*> argvOf(std::vector<std::string>& all) {
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

int run(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    std::vector<std::string> all = commandLine(program, args);
    std::vector<char*> argv = argvOf(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // With WNOHANG, waitpid gives 0 while the child still runs, so this polls every 20 ms until it
    // ends or the deadline passes.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child, which would otherwise stay behind as a zombie.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

} // namespace

#ifndef _WIN32
int startSilentChild(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Built before the fork, so that the child allocates nothing between fork and execv.
    std::vector<std::string> all = commandLine(program, args);
    std::vector<char*> argv = argvOf(all);
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent; the caller sees status 127 on reaping the child, not a returned -1.
        _exit(127);
    }
    return child;
}
#endif

ChildRun runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    // The names are fixed, so runs that overlap need a scratch directory each.
    const auto outPath = scratch / "child.out";
    const auto errPath = scratch / "child.err";
    ChildRun result;
    result.code = run(program, args, outPath, errPath);
    std::error_code ignored;
    if (std::filesystem::exists(outPath, ignored))
        result.out = readFile(outPath);
    if (std::filesystem::exists(errPath, ignored))
        result.err = readFile(errPath);
    return result;
}

} // namespace patchmere::testkit
