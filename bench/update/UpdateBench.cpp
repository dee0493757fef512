// The update engine against the floors underneath it, each ratio printed at the end of the run:
//   fresh install of a 2,000-file tree from a loopback server, against curl fetching the same
//   bodies plus a bare inflate-and-write loop that ends with one syncfs;
//   the no-op re-check of 20,000 current files, against a bare stat+open loop over them;
//   peak memory installing one 1 GiB file, in a child process, against its memory before the pass;
//   the 2,000-file tree from a server that starts each response 50 ms late, against
//   curl --parallel --parallel-max N.
// The trees are generated once under /tmp/patchmere-update-bench (PATCHMERE_BENCH_ROOT) and kept;
// installed copies are removed at exit.

#include "BenchSite.h"
#include "RatioReport.h"

#include "update/EntryName.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace patchmere;
using namespace patchmere::bench;

constexpr auto slowServerDelay = std::chrono::milliseconds(50);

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

// Every engine measurement runs at state.range(0) downloads at once.
unsigned parallelOf(const benchmark::State& state) {
    return static_cast<unsigned>(state.range(0));
}

void installFrom(benchmark::State& state, const SiteServer& server, const fs::path& folder) {
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder(folder);
        state.ResumeTiming();
        const std::string failure = runPrimaryPass(server.host(), folder, parallelOf(state));
        if (!failure.empty()) {
            state.SkipWithError(("the primary pass did not finish: " + failure).c_str());
            return;
        }
    }
}

void fetchWithCurl(benchmark::State& state, const fs::path& config, const std::string& extraOptions) {
    const std::string command = "curl --silent --no-progress-meter --show-error --fail --noproxy '*' " +
                                extraOptions + " --config " + config.string();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
}

// ---------------------------------------------------------------------------------------------

void BM_FreshInstall(benchmark::State& state) {
    const Site site = installTree();
    SiteServer server(site);
    installFrom(state, server, scratch("install"));
    setSizeCounters(state, totalsOf(loadManifest(site.manifest())));
}

void BM_FreshInstallFloor_CurlFetch(benchmark::State& state) {
    const Site site = installTree();
    SiteServer server(site);
    // One curl process for every body, so it reuses its connection as the engine does.
    fetchWithCurl(state, curlConfig(site, server.host(), "curl-install.config"), "");
}

void BM_FreshInstallFloor_InflateWriteSync(benchmark::State& state) {
    const Site site = installTree();
    const FileList entries = loadManifest(site.manifest());
    const fs::path folder = scratch("floor");
    std::vector<char> container;
    std::vector<Bytef> output;
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder(folder);
        state.ResumeTiming();
        for (const auto& entry : entries) {
            std::ifstream in(entryPath(site.published(), entry.Name + ".zlib"), std::ios::binary);
            container.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            output.resize(static_cast<std::size_t>(entry.Size));
            uLongf length = static_cast<uLongf>(output.size());
            if (container.size() < 4 ||
                uncompress(output.data(), &length, reinterpret_cast<const Bytef*>(container.data() + 4),
                           static_cast<uLong>(container.size() - 4)) != Z_OK) {
                state.SkipWithError(("uncompress failed on " + entry.Name).c_str());
                return;
            }
            const fs::path target = entryPath(folder, entry.Name);
            fs::create_directories(target.parent_path());
            const int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (file < 0 || ::write(file, output.data(), length) != static_cast<ssize_t>(length)) {
                state.SkipWithError(("cannot write " + target.string()).c_str());
                return;
            }
            ::close(file);
        }
        const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syncfs(root);
        ::close(root);
    }
}

// ---------------------------------------------------------------------------------------------

void BM_NoOpCheck(benchmark::State& state) {
    const Site site = noOpTree();
    SiteServer server(site);
    for (auto _ : state) {
        const std::string failure = runPrimaryPass(server.host(), noOpInstalled());
        if (!failure.empty()) {
            state.SkipWithError(("the no-op pass did not finish: " + failure).c_str());
            return;
        }
    }
    state.counters["files"] = static_cast<double>(loadManifest(site.manifest()).size());
}

void BM_NoOpCheckFloor_StatOpen(benchmark::State& state) {
    const Site site = noOpTree();
    std::vector<std::string> paths;
    for (const auto& entry : loadManifest(site.manifest()))
        paths.push_back(entryPath(noOpInstalled(), entry.Name).string());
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

void BM_SlowServerInstall(benchmark::State& state) {
    const Site site = installTree();
    SiteServer server(site, slowServerDelay);
    installFrom(state, server, scratch("slow-install"));
}

void BM_SlowServerFloor_CurlParallel(benchmark::State& state) {
    const Site site = installTree();
    SiteServer server(site, slowServerDelay);
    const auto jobs = std::to_string(state.range(0));
    fetchWithCurl(state, curlConfig(site, server.host(), "curl-slow.config"),
                  "--parallel --parallel-max " + jobs);
}

// One download at a time, and the engine's default.
void atBothParallelisms(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1)->Arg(UpdateEngine::defaultParallelDownloads);
}

BENCHMARK(BM_FreshInstall)->Apply(atBothParallelisms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FreshInstallFloor_CurlFetch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FreshInstallFloor_InflateWriteSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_NoOpCheck)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoOpCheckFloor_StatOpen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeakMemoryOneGiB)
    ->Apply(atBothParallelisms)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
// Waiting dominates here, so the most downloads at once shows how far overlap carries.
void atBothParallelismsAndMost(benchmark::internal::Benchmark* benchmark) {
    atBothParallelisms(benchmark);
    benchmark->Arg(16);
}

BENCHMARK(BM_SlowServerInstall)
    ->Apply(atBothParallelismsAndMost)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_SlowServerFloor_CurlParallel)
    ->Apply(atBothParallelismsAndMost)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
