// The update engine as the player gets it (default settings, the whole process) against the
// fastest plain code doing the same work, each measured in the same run, ratios printed at the
// end:
//   fresh install of a 2,000-file tree served by nginx on loopback: a whole `patchmere-publish
//   sync` process against one curl process fetching every body plus a plain process that reads,
//   inflates and writes every file and ends with one syncfs;
//   the no-op re-check of 20,000 current files in this process against a bare stat+open loop, and
//   of 2,000 current files as a whole sync process against a plain process that fetches the
//   manifest and stats and opens every file (medians of many runs);
//   peak memory installing one 1 GiB file, in a child process, against its memory before the pass;
//   1,000 files from a server that starts each response 50 ms late: sync at its default and at
//   --jobs 8 against curl --parallel --parallel-max 4, 8 and 16.
// The trees are generated once under /tmp/patchmere-update-bench (PATCHMERE_BENCH_ROOT) and kept;
// installed copies are removed at exit.

#include "BenchProcess.h"
#include "BenchSite.h"
#include "NginxServer.h"
#include "RatioReport.h"

#include "update/EntryName.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace patchmere;
using namespace patchmere::bench;

constexpr auto slowServerDelay = std::chrono::milliseconds(50);
constexpr int slowServerFiles = 1000;
constexpr int noOpCheckFiles = 20000;
constexpr int noOpSyncFiles = 2000;
// Process runs of a few milliseconds vary with everything else on the machine: their median counts.
constexpr int shortProcessRuns = 21;

const fs::path publishProgram = PATCHMERE_PUBLISH_PROGRAM;
const fs::path installFloorProgram = PATCHMERE_INSTALL_FLOOR_PROGRAM;
const fs::path checkFloorProgram = PATCHMERE_CHECK_FLOOR_PROGRAM;

fs::path scratch(const std::string& name) {
    return benchRoot() / ("scratch-" + std::to_string(::getpid())) / name;
}

void emptyFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    flushDisks();
}

void setSizeCounters(benchmark::State& state, const Totals& sizes) {
    state.counters["files"] = static_cast<double>(sizes.files);
    state.counters["MB_installed"] = static_cast<double>(sizes.uncompressed) / 1e6;
    state.counters["MB_downloaded"] = static_cast<double>(sizes.compressed) / 1e6;
}

// Every engine measurement inside this process runs at state.range(0) downloads at once.
unsigned parallelOf(const benchmark::State& state) {
    return static_cast<unsigned>(state.range(0));
}

// The primary pass as an operator runs it: default settings unless jobs is not 0, no answers
// given (standard input is empty, so any question ends the run as a failure).
std::vector<std::string> syncCommand(const std::string& host, const fs::path& folder, unsigned jobs = 0) {
    std::vector<std::string> command{publishProgram.string(), "sync",       "http://" + host + "/update/",
                                     folder.string(),         "--manifest", "MASTER1.DAT"};
    if (jobs != 0) {
        command.emplace_back("--jobs");
        command.push_back(std::to_string(jobs));
    }
    return command;
}

// One curl process for every body in config, one connection reused as the engine reuses its own.
std::vector<std::string> curlCommand(const fs::path& config, unsigned parallel = 0) {
    static const fs::path curl = findProgram("curl");
    std::vector<std::string> command{curl.string(), "--silent", "--show-error", "--fail",
                                     "--noproxy",   "*",        "--config",     config.string()};
    if (parallel != 0) {
        command.emplace_back("--parallel");
        command.emplace_back("--parallel-max");
        command.push_back(std::to_string(parallel));
    }
    return command;
}

// Times each iteration's process from its start to its exit, after prepare (untimed). Leaves the
// median in the counter "median_s", which the ratios use when it is there.
void timeProcess(benchmark::State& state, const std::vector<std::string>& command,
                 const std::function<void()>& prepare = {}) {
    const fs::path output = scratch("process-output.log");
    fs::create_directories(output.parent_path());
    std::vector<double> seconds;
    for (auto _ : state) {
        if (prepare)
            prepare();
        ProcessRun run;
        try {
            run = runProcess(command, output);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (run.exitCode != 0) {
            state.SkipWithError((fs::path(command[0]).filename().string() + " exited with " +
                                 std::to_string(run.exitCode) + ": " + run.outputTail)
                                    .c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        seconds.push_back(run.seconds);
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty())
        state.counters["median_s"] = seconds[seconds.size() / 2];
}

// ---------------------------------------------------------------------------------------------

void BM_FreshInstall(benchmark::State& state) {
    const Site site = installTree();
    const auto server = serveWithNginx(site);
    state.SetLabel(server->serverName());
    const fs::path folder = scratch("install");
    timeProcess(state, syncCommand(server->host(), folder), [&] { emptyFolder(folder); });
    setSizeCounters(state, totalsOf(loadManifest(site.manifest())));
}

// Bodies go to /dev/null: the engine keeps no container either, it inflates as the bytes arrive,
// so writing files is the inflate floor's part.
void BM_FreshInstallFloor_CurlFetch(benchmark::State& state) {
    const Site site = installTree();
    const auto server = serveWithNginx(site);
    state.SetLabel(server->serverName());
    timeProcess(state, curlCommand(curlConfig(site, server->host(), "curl-install.config")));
}

void BM_FreshInstallFloor_InflateWriteSync(benchmark::State& state) {
    const Site site = installTree();
    const fs::path folder = scratch("floor");
    timeProcess(state, {installFloorProgram.string(), site.published().string(), folder.string()},
                [&] { emptyFolder(folder); });
}

// ---------------------------------------------------------------------------------------------

void BM_NoOpCheck(benchmark::State& state) {
    const NoOpSite noOp = noOpTree(noOpCheckFiles);
    SiteServer server(noOp.site);
    for (auto _ : state) {
        const std::string failure = runPrimaryPass(server.host(), noOp.installed);
        if (!failure.empty()) {
            state.SkipWithError(("the no-op pass did not finish: " + failure).c_str());
            return;
        }
    }
    state.counters["files"] = static_cast<double>(noOpCheckFiles);
}

void BM_NoOpCheckFloor_StatOpen(benchmark::State& state) {
    const NoOpSite noOp = noOpTree(noOpCheckFiles);
    std::vector<std::string> paths;
    for (const auto& entry : loadManifest(noOp.site.manifest()))
        paths.push_back(entryPath(noOp.installed, entry.Name).string());
    for (auto _ : state) {
        for (const auto& path : paths) {
            struct stat info {};
            const int file =
                ::stat(path.c_str(), &info) == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (file < 0) {
                state.SkipWithError(("cannot open " + path).c_str());
                return;
            }
            ::close(file);
            benchmark::DoNotOptimize(info);
        }
    }
    state.counters["files"] = static_cast<double>(paths.size());
}

void BM_NoOpSync(benchmark::State& state) {
    const NoOpSite noOp = noOpTree(noOpSyncFiles);
    const auto server = serveWithNginx(noOp.site);
    state.SetLabel(server->serverName());
    timeProcess(state, syncCommand(server->host(), noOp.installed));
    state.counters["files"] = static_cast<double>(noOpSyncFiles);
}

void BM_NoOpSyncFloor_FetchStatOpen(benchmark::State& state) {
    const NoOpSite noOp = noOpTree(noOpSyncFiles);
    const auto server = serveWithNginx(noOp.site);
    state.SetLabel(server->serverName());
    timeProcess(state, {checkFloorProgram.string(), "http://" + server->host() + "/update/MASTER1.DAT",
                        noOp.installed.string()});
    state.counters["files"] = static_cast<double>(noOpSyncFiles);
}

// ---------------------------------------------------------------------------------------------

// KiB of one line of /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// The child's whole job: one pass, then "<baseline KiB> <peak KiB>" on stdout, or the failure.
int peakMemoryChild(const std::string& host, const fs::path& folder, unsigned parallel) {
    const long baseline = statusKiB("VmRSS");
    const std::string failure = runPrimaryPass(host, folder, parallel);
    if (!failure.empty()) {
        std::cout << "failed: " << failure << "\n";
        return 1;
    }
    std::cout << baseline << " " << statusKiB("VmHWM") << "\n";
    return 0;
}

void BM_PeakMemoryOneGiB(benchmark::State& state) {
    const Site site = oneGiBTree();
    SiteServer server(site);
    const fs::path folder = scratch("one-gib");
    long baseline = 0;
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder(folder);
        state.ResumeTiming();
        // A fresh process, so the peak is this pass's and nothing that came before.
        const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --peak-memory-child " +
                                    server.host() + " '" + folder.string() + "' " +
                                    std::to_string(parallelOf(state));
        FILE* child = ::popen(command.c_str(), "r");
        char line[512] = {};
        const bool read = child != nullptr && std::fgets(line, sizeof line, child) != nullptr;
        const int status = child != nullptr ? ::pclose(child) : -1;
        std::istringstream values(read ? line : "");
        if (status != 0 || !(values >> baseline >> peak)) {
            state.SkipWithError(("the child did not finish: " + std::string(line)).c_str());
            return;
        }
    }
    state.counters["baseline_MiB"] = static_cast<double>(baseline) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["above_baseline_MiB"] = static_cast<double>(peak - baseline) / 1024.0;
}

// ---------------------------------------------------------------------------------------------

// state.range(0) is sync's --jobs; 0 leaves it at its default.
void BM_SlowServerSync(benchmark::State& state) {
    const Site site = firstFilesOf(installTree(), slowServerFiles);
    SiteServer server(site, slowServerDelay);
    const fs::path folder = scratch("slow-install");
    timeProcess(state, syncCommand(server.host(), folder, static_cast<unsigned>(state.range(0))),
                [&] { emptyFolder(folder); });
    state.counters["files"] = static_cast<double>(slowServerFiles);
}

void BM_SlowServerFloor_CurlParallel(benchmark::State& state) {
    const Site site = firstFilesOf(installTree(), slowServerFiles);
    SiteServer server(site, slowServerDelay);
    timeProcess(state, curlCommand(curlConfig(site, server.host(), "curl-slow.config"),
                                   static_cast<unsigned>(state.range(0))));
    state.counters["files"] = static_cast<double>(slowServerFiles);
}

// One download at a time, and the engine's default.
void atBothParallelisms(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1)->Arg(UpdateEngine::defaultParallelDownloads);
}

BENCHMARK(BM_FreshInstall)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FreshInstallFloor_CurlFetch)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_FreshInstallFloor_InflateWriteSync)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_NoOpCheck)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpCheckFloor_StatOpen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpSync)->Iterations(shortProcessRuns)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_NoOpSyncFloor_FetchStatOpen)
    ->Iterations(shortProcessRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PeakMemoryOneGiB)
    ->Apply(atBothParallelisms)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_SlowServerSync)->Arg(0)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_SlowServerFloor_CurlParallel)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak-memory-child")
        return peakMemoryChild(argv[2], argv[3], static_cast<unsigned>(std::stoul(argv[4])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printRatios(std::cout);
    std::error_code ignored;
    fs::remove_all(scratch(""), ignored);
    return 0;
}
