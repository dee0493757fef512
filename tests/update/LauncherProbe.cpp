// A stand-in for the launcher in the tests of its update of itself, run as a real process: like
// the launcher it removes at start what an earlier update left beside it, and, told to, updates
// its own file from an update host's launcher channel with the launcher's own code. It is built
// twice, differing only in the version it reports (PATCHMERE_PROBE_VERSION).
//   launcher_probe version       prints its version
//   launcher_probe update HOST   stages and switches in a newer version from HOST's channel, then
//                                prints "switched" or "kept"
#include "support/RunningExecutable.h"
#include "support/WindowInterface.h"
#include "update/HttpTransfer.h"
#include "update/LauncherUpdate.h"

#include <cstdio>
#include <cstring>
#include <exception>

#ifndef PATCHMERE_PROBE_VERSION
#error "PATCHMERE_PROBE_VERSION must be defined by the build"
#endif

namespace {

// The status line goes to the standard output; no box is ever shown.
class ConsoleWindow : public patchmere::WindowInterface {
public:
    void setStatus(const std::string& text) override { std::printf("status: %s\n", text.c_str()); }
    void setProgress(int value) override { m_progress = value; }
    int progress() const override { return m_progress; }
    patchmere::MessageAnswer showMessage(const patchmere::MessageBox& box) override {
        std::printf("unexpected box: %s\n", box.text.c_str());
        return patchmere::MessageAnswer::No;
    }

private:
    int m_progress = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    using namespace patchmere;
    try {
        const LauncherIdentity self{runningExecutablePath(),
                                    LauncherVersion::parse(PATCHMERE_PROBE_VERSION).value(),
                                    thisPlatform(),
                                    {}};
        removeLauncherLeftovers(self);
        if (argc == 2 && std::strcmp(argv[1], "version") == 0) {
            std::printf("%s\n", self.version.text().c_str());
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "update") == 0) {
            ConsoleWindow window;
            HttpTransfer transfer(10);
            LauncherUpdate update(window, transfer, argv[2], nullptr, self);
            const bool switched = update.stage() && update.switchIn();
            std::printf("%s\n", switched ? "switched" : "kept");
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher_probe: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: launcher_probe version | launcher_probe update HOST\n");
    return 2;
}
