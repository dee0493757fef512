// Installing a whole game folder from a loopback server, and checking it again with nothing to do,
// next to the two floors underneath: fetching the same bodies with the curl command-line tool and
// inflating them with a bare uncompress loop.
//
// The published tree (2,000 files, 4 KiB to 16 MiB, over 500 MB uncompressed) is generated once
// into /tmp/patchmere-update-bench and kept for later runs; the installed copy is removed at exit.

#include "support/WindowInterface.h"
#include "support/clsCompression.h"
#include "update/EntryName.h"
#include "update/HttpTransfer.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace patchmere;

const fs::path benchRoot = "/tmp/patchmere-update-bench";
const fs::path siteRoot = benchRoot / "site";
const fs::path publishedFolder = siteRoot / "update";
const fs::path installFolder = benchRoot / "install";
constexpr CalendarTime publishedStamp{2004, 1, 0, 11, 3, 5, 0, 0};
constexpr int fileCount = 2000;
constexpr const char* layoutVersion = "v1 2000 files";

// Half fresh random bytes, half repeats of what came shortly before: deflate finds work on both
// kinds, and the stream is neither incompressible nor trivially small.
std::vector<std::uint8_t> fileContent(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> data(size);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::size_t at = 0;
    while (at < size) {
        const std::size_t run = std::min<std::size_t>(64 + next() % 4096, size - at);
        if (at < 1024 || next() % 2 == 0) {
            for (std::size_t i = 0; i < run; ++i)
                data[at + i] = static_cast<std::uint8_t>(next() >> 56);
        } else {
            const std::size_t distance = 1 + next() % std::min<std::size_t>(at, 32768);
            for (std::size_t i = 0; i < run; ++i)
                data[at + i] = data[at + i - distance];
        }
        at += run;
    }
    return data;
}

// 1,900 files of 4 to 256 KiB and 100 of 1 to 16 MiB, log-uniform, with both ends present.
std::vector<std::size_t> fileSizes() {
    std::mt19937_64 random(2004);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto logUniform = [&](double low, double high) {
        return static_cast<std::size_t>(
            std::exp(std::log(low) + unit(random) * (std::log(high) - std::log(low))));
    };
    std::vector<std::size_t> sizes;
    for (int i = 0; i < fileCount; ++i)
        sizes.push_back(i % 20 == 7 ? logUniform(1 << 20, 16 << 20) : logUniform(4 << 10, 256 << 10));
    sizes[0] = 4 << 10;
    sizes[1] = 16 << 20;
    return sizes;
}

std::string entryName(int index) {
    return "data" + std::to_string(index % 20) + "\\file " + std::to_string(index) + ".dat";
}

void writeBytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Publishes the tree: every file as a .zlib container plus MASTER1.DAT.
void generate() {
    fs::remove_all(siteRoot);
    FileList entries;
    clsCompression compressor;
    const auto sizes = fileSizes();
    for (int i = 0; i < fileCount; ++i) {
        auto data = fileContent(sizes[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i));
        FileEntry entry{entryName(i), static_cast<std::int32_t>(data.size()), 0, 0, publishedStamp};
        if (compressor.CompressByteArray(data, 6) != Z_OK)
            throw std::runtime_error("compress2 failed");
        const auto packed = entryPath(publishedFolder, entry.Name + ".zlib");
        fs::create_directories(packed.parent_path());
        std::vector<std::uint8_t> container(4);
        for (int b = 0; b < 4; ++b)
            container[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(entry.Size >> (8 * b));
        container.insert(container.end(), data.begin(), data.end());
        writeBytes(packed, container.data(), container.size());
        entry.CompressedSize = static_cast<std::int32_t>(container.size());
        entries.push_back(entry);
    }
    writeManifest(publishedFolder / "MASTER1.DAT", entries);
    std::ofstream(benchRoot / "generated") << layoutVersion;
}

// Generation runs in a child process so that its buffers do not count in the peak memory below.
void ensureGenerated() {
    std::ifstream marker(benchRoot / "generated");
    std::string version;
    std::getline(marker, version);
    if (version == layoutVersion)
        return;
    fs::create_directories(benchRoot);
    std::cerr << "generating the published tree in " << siteRoot << " (once)...\n";
    const pid_t child = fork();
    if (child == 0) {
        try {
            generate();
            _exit(0);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("generating the published tree failed");
}

struct Totals {
    std::int64_t files = 0;
    std::int64_t uncompressed = 0;
    std::int64_t compressed = 0;
};

Totals totals() {
    Totals result;
    for (const auto& entry : loadManifest(publishedFolder / "MASTER1.DAT")) {
        ++result.files;
        result.uncompressed += entry.Size;
        result.compressed += entry.CompressedSize;
    }
    return result;
}

class SiteServer {
public:
    SiteServer() {
        m_server.set_mount_point("/", siteRoot.string());
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~SiteServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Nothing to show; any message box means the run went wrong.
class QuietWindow : public WindowInterface {
public:
    void setStatus(const std::string&) override {}
    void setProgress(int value) override { m_progress = value; }
    int progress() const override { return m_progress; }
    MessageAnswer showMessage(const MessageBox& box) override {
        failure = box.title + ": " + box.text;
        return MessageAnswer::No;
    }
    std::string failure;

private:
    int m_progress = 0;
};

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the primary pass into installFolder; false (with the reason in state) when it did not finish.
bool runPrimaryPass(benchmark::State& state, const SiteServer& server) {
    QuietWindow window;
    HttpTransfer transfer;
    clsCompression compressor;
    UpdateEngine engine(window, transfer, compressor, installFolder, server.host());
    bool finished = false;
    try {
        finished = engine.UpdatePrimaryFiles();
    } catch (const ProgramEnd&) {
    }
    if (!finished || !window.failure.empty()) {
        state.SkipWithError(("the primary pass did not finish: " + window.failure).c_str());
        return false;
    }
    return true;
}

void BM_InstallIntoEmptyFolder(benchmark::State& state) {
    ensureGenerated();
    const Totals sizes = totals();
    SiteServer server;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(installFolder);
        fs::create_directories(installFolder);
        state.ResumeTiming();
        if (!runPrimaryPass(state, server))
            return;
    }
    state.SetBytesProcessed(sizes.uncompressed * state.iterations());
    state.counters["files"] = static_cast<double>(sizes.files);
    state.counters["MB_installed"] = static_cast<double>(sizes.uncompressed) / 1e6;
    state.counters["MB_downloaded"] = static_cast<double>(sizes.compressed) / 1e6;
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(sizes.uncompressed) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_NoOpCheck(benchmark::State& state) {
    ensureGenerated();
    SiteServer server;
    if (!fs::exists(installFolder / "data0")) {
        fs::create_directories(installFolder);
        if (!runPrimaryPass(state, server))
            return;
    }
    for (auto _ : state)
        if (!runPrimaryPass(state, server))
            return;
    state.counters["files"] = static_cast<double>(totals().files);
    state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_CurlCommandLineFetch(benchmark::State& state) {
    ensureGenerated();
    SiteServer server;
    // One curl process for every body, so it reuses its connection as the engine does.
    const fs::path config = benchRoot / "curl.config";
    {
        std::ofstream out(config);
        for (const auto& entry : loadManifest(publishedFolder / "MASTER1.DAT"))
            out << "url = \"http://" << server.host() << "/update/" << encodeEntryUrl(entry.Name)
                << ".zlib\"\n"
                << "output = \"/dev/null\"\n";
    }
    const std::string command = "curl --silent --show-error --fail --noproxy '*' --config " + config.string();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    const Totals sizes = totals();
    state.counters["MB_downloaded"] = static_cast<double>(sizes.compressed) / 1e6;
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(sizes.compressed) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareUncompressLoop(benchmark::State& state) {
    ensureGenerated();
    const FileList entries = loadManifest(publishedFolder / "MASTER1.DAT");
    std::vector<Bytef> output;
    for (auto _ : state) {
        for (const auto& entry : entries) {
            std::ifstream in(entryPath(publishedFolder, entry.Name + ".zlib"), std::ios::binary);
            const std::vector<char> container{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
            output.resize(static_cast<std::size_t>(entry.Size));
            uLongf length = static_cast<uLongf>(output.size());
            if (container.size() < 4 ||
                uncompress(output.data(), &length, reinterpret_cast<const Bytef*>(container.data() + 4),
                           static_cast<uLong>(container.size() - 4)) != Z_OK) {
                state.SkipWithError(("uncompress failed on " + entry.Name).c_str());
                return;
            }
            benchmark::DoNotOptimize(output.data());
        }
    }
    const Totals sizes = totals();
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(sizes.uncompressed) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_InstallIntoEmptyFolder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_NoOpCheck)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommandLineFetch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BareUncompressLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(installFolder, ignored);
    return 0;
}
