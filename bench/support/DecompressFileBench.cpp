// DecompressFile on a 64 MiB container next to a bare uncompress of the same stream: throughput of
// output bytes and the peak resident memory while each runs.

#include "support/ContainerHeader.h"
#include "support/clsCompression.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 64 MiB is 67,108,864 bytes, which fits the signed 32-bit size that the container header takes.
// It is also a whole multiple of the 1 MiB pieces in writeContainer, so the stream holds exactly
// this many bytes.
constexpr std::size_t outputSize = std::size_t{64} << 20;

// Set by main before anything calls containerPath, and removed by main after the last benchmark.
fs::path benchFolder;

fs::path containerPath() {
    return benchFolder / "data.bin.zlib";
}

// Half repetitive text, half noise, in blocks of up to 3000 bytes: roughly what game data compresses like.
void fillMixed(std::vector<unsigned char>& chunk, std::mt19937& random, std::size_t& position) {
    static const std::string phrase = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::size_t i = 0;
    while (i < chunk.size()) {
        // The length is 1 to 3000 and never more than the room left in the chunk, so each pass
        // moves forward and the last block ends exactly at the chunk's end.
        const std::size_t block = std::min<std::size_t>(chunk.size() - i, 1 + random() % 3000);
        const bool text = random() % 2 == 0;
        // position runs on from chunk to chunk, unlike i, so the phrase keeps its phase across the
        // 1 MiB borders.
        for (std::size_t k = 0; k < block; ++k, ++i, ++position)
            chunk[i] = text ? static_cast<unsigned char>(phrase[position % phrase.size()])
                            : static_cast<unsigned char>(random());
    }
}

// Writes the container by streaming deflate in 1 MiB pieces, so that setting up stays far below the
// memory that the measured operations need and does not mask their peak.
void writeContainer() {
    std::ofstream out(containerPath(), std::ios::binary);
    const auto header = patchmere::ContainerHeader::encode(static_cast<std::int32_t>(outputSize));
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));

    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    // The fixed seed gives the same input on every run, which keeps results comparable.
    std::mt19937 random(7);
    std::size_t position = 0;
    std::vector<unsigned char> chunk(1 << 20);
    std::vector<unsigned char> compressed(1 << 20);
    for (std::size_t done = 0; done < outputSize; done += chunk.size()) {
        fillMixed(chunk, random, position);
        stream.next_in = chunk.data();
        stream.avail_in = static_cast<uInt>(chunk.size());
        // Only the piece that reaches outputSize finishes the stream: with done at 63 MiB, 63 + 1
        // >= 64 selects Z_FINISH.
        const int flush = done + chunk.size() >= outputSize ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer may mean that deflate holds more, so it is called
        // again until it leaves room. Under Z_FINISH this also drains the end of the stream.
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            deflate(&stream, flush);
            out.write(reinterpret_cast<const char*>(compressed.data()),
                      static_cast<std::streamsize>(compressed.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    if (!out)
        throw std::runtime_error("cannot write " + containerPath().string());
}

// Starts a fresh peak-memory measurement where the kernel allows it (Linux 4.0+: clear_refs 5).
void resetPeakMemory() {
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// The figure covers the whole process, including what was resident before the loop, not just the
// growth during it.
double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void BM_DecompressFile(benchmark::State& state) {
    patchmere::clsCompression compressor;
    resetPeakMemory();
    for (auto _ : state) {
        const std::int32_t code = compressor.DecompressFile(containerPath(), benchFolder / "data.bin");
        if (code != Z_OK)
            state.SkipWithError("DecompressFile did not return Z_OK");
    }
    // Throughput counts decompressed bytes, not container bytes: ten iterations make 671,088,640.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(outputSize));
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
    // Checked after the loop, so that it costs no measured time; it sees the output of the last
    // iteration.
    if (fs::file_size(benchFolder / "data.bin") != outputSize)
        state.SkipWithError("wrong output size");
}

void BM_BareUncompress(benchmark::State& state) {
    std::ifstream in(containerPath(), std::ios::binary);
    // uncompress expects a bare zlib stream, so the four header bytes are skipped.
    in.seekg(4);
    const std::vector<unsigned char> stream((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    // new without an initializer leaves the buffer unwritten, where a vector would zero all 64 MiB
    // first.
    const std::unique_ptr<Bytef[]> output(new Bytef[outputSize]);
    // Reset only after loading, so that the vector's regrowth while reading does not count in the
    // peak.
    resetPeakMemory();
    for (auto _ : state) {
        // uncompress reads length as the capacity and overwrites it with the size produced, so it
        // is set anew each time.
        uLongf length = outputSize;
        if (uncompress(output.get(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK ||
            length != outputSize)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(output.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(outputSize));
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
}

// Real time makes waiting for the disk count, which CPU time would leave out.
BENCHMARK(BM_DecompressFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareUncompress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchFolder = fs::temp_directory_path() / ("patchmere-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(benchFolder);
    int status = 0;
    try {
        // Both benchmarks read this container, so it must exist before they run.
        writeContainer();
        std::cout << "container: " << fs::file_size(containerPath()) << " bytes for " << outputSize
                  << " bytes of output\n";
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing or changing the exit status.
    fs::remove_all(benchFolder, ignored);
    return status;
}
