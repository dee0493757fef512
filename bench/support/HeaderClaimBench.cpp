// Memory that DecompressFile and DecompressByteArray take for a 5-byte container whose header
// claims 2126221421 bytes (the largest size whose work buffer the format allows, ~1.98 GiB). Each
// case runs once in a child process, so that the peaks it reports are its own: the growth of the
// address space (VmPeak) and of resident memory (VmHWM) over the call.

#include "support/RuntimeError.h"
#include "support/clsCompression.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr unsigned char claimingContainer[] = {0x6D, 0x90, 0xBB, 0x7E, 0x78}; // 2126221421, then 0x78

// A "VmPeak:" or "VmHWM:" line of /proc/self/status, in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

struct Peaks {
    double virtualMiB = 0;
    double residentMiB = 0;
};

// Runs action in a child and returns how far its peaks rose while it ran.
Peaks measureInChild(const std::function<void()>& action) {
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const long virtualBefore = statusKiB("VmPeak:");
        const long residentBefore = statusKiB("VmHWM:");
        try {
            action();
        } catch (const patchmere::RuntimeError&) {
            // The expected outcome: the stream decompresses to nothing.
        }
        const long values[2] = {statusKiB("VmPeak:") - virtualBefore, statusKiB("VmHWM:") - residentBefore};
        const auto written = ::write(channel[1], values, sizeof values);
        ::_exit(written == sizeof values ? 0 : 1);
    }
    ::close(channel[1]);
    long values[2] = {0, 0};
    const auto got = ::read(channel[0], values, sizeof values);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof values)
        return {};
    return {static_cast<double>(values[0]) / 1024.0, static_cast<double>(values[1]) / 1024.0};
}

void report(benchmark::State& state, const std::function<void()>& action) {
    Peaks peaks;
    for (auto _ : state)
        peaks = measureInChild(action);
    state.counters["peak_virtual_growth_MiB"] = peaks.virtualMiB;
    state.counters["peak_rss_growth_MiB"] = peaks.residentMiB;
}

void BM_DecompressFileClaimingTwoGiB(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("patchmere-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    std::ofstream(folder / "claim.zlib", std::ios::binary)
        .write(reinterpret_cast<const char*>(claimingContainer), sizeof claimingContainer);
    report(state, [&] { patchmere::clsCompression().DecompressFile(folder / "claim.zlib", folder / "out"); });
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void BM_DecompressByteArrayClaimingTwoGiB(benchmark::State& state) {
    report(state, [] {
        patchmere::clsCompression::Bytes stream{0x78};
        patchmere::clsCompression().DecompressByteArray(stream, 2126221421);
    });
}

BENCHMARK(BM_DecompressFileClaimingTwoGiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressByteArrayClaimingTwoGiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
