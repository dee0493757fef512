#include "StandIn.h"

#include "testkit/TempDir.h"

#include <chrono>
#include <sstream>
#include <thread>

#ifndef PATCHMERE_STANDIN_CLIENT
#error "PATCHMERE_STANDIN_CLIENT must name the stand-in client program"
#endif

namespace patchmere::apptest {

namespace fs = std::filesystem;

void installStandIn(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(PATCHMERE_STANDIN_CLIENT, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

bool hasRun(const fs::path& path) {
    return fs::exists(path.string() + ".run");
}

std::optional<ClientRun> waitForRun(const fs::path& path) {
    const fs::path record = path.string() + ".run";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record)) {
        // The client is not a child this code can wait on, so the record is polled every 10 ms for
        // up to ten seconds.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream lines(testkit::readFile(record));
    ClientRun run;
    std::string line;
    // The first line is the working folder; the rest are arguments, possibly none.
    std::getline(lines, line);
    run.workingFolder = line;
    while (std::getline(lines, line))
        run.arguments.push_back(line);
    return run;
}

} // namespace patchmere::apptest
