// The cost of chunked containers on a game-like file (256 MiB by default; --delta_file_mib=N for
// another size, --delta_level=L for another level): the container's size next to what
// clsCompression::CompressFile (one compress2 call) makes at the same level, the index's size as a
// share of the file, and compression speed with 1 and 2 threads next to pigz -z -p 2 (zlib format,
// same level) on the same file. Average chunks of 8 KiB (the default) and 16 KiB are both measured.

#include "delta/ChunkIndexWriter.h"
#include "delta/ChunkedDeflate.h"
#include "support/clsCompression.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::uint64_t requestedMiB = 256;
int level = 6;
fs::path benchFolder;
std::uint64_t compress2Size = 0;

fs::path sourcePath() {
    return benchFolder / "game.dat";
}

// Half tables of 48-byte records (ids counting up, a few kinds, coordinates on a grid, names from a
// short list), half noise standing for already compressed textures and sounds, in runs of 1 to
// 64 KiB; written in 1 MiB pieces.
void writeGameLikeFile(std::uint64_t size) {
    static const char* const names[] = {"oak_tree", "stone_wall", "river_bank",  "merchant", "guard_captain",
                                        "wolf",     "lantern",    "chest_small", "bridge",   "ruins_arch"};
    std::ofstream out(sourcePath(), std::ios::binary);
    std::mt19937_64 random(2024);
    std::vector<unsigned char> piece;
    std::uint32_t id = 0;
    std::uint64_t written = 0;
    while (written < size) {
        piece.clear();
        while (piece.size() < (std::size_t{1} << 20)) {
            const std::size_t run = 1024 + random() % (63 * 1024);
            if (random() % 2 == 0) {
                for (std::size_t end = piece.size() + run; piece.size() < end;) {
                    unsigned char record[48] = {};
                    ++id;
                    const std::uint16_t kind = static_cast<std::uint16_t>(random() % 12);
                    const std::int32_t x = static_cast<std::int32_t>(random() % 4096) * 16;
                    const std::int32_t y = static_cast<std::int32_t>(random() % 4096) * 16;
                    const std::int32_t z = static_cast<std::int32_t>(random() % 64);
                    std::memcpy(record, &id, 4);
                    std::memcpy(record + 4, &kind, 2);
                    std::memcpy(record + 8, &x, 4);
                    std::memcpy(record + 12, &y, 4);
                    std::memcpy(record + 16, &z, 4);
                    const char* name = names[random() % 10];
                    std::memcpy(record + 24, name, std::strlen(name));
                    piece.insert(piece.end(), record, record + sizeof record);
                }
            } else {
                for (std::size_t i = 0; i < run; i += 8) {
                    const std::uint64_t noise = random();
                    piece.insert(piece.end(), reinterpret_cast<const unsigned char*>(&noise),
                                 reinterpret_cast<const unsigned char*>(&noise) + 8);
                }
            }
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - written));
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(take));
        written += take;
    }
    if (!out)
        throw std::runtime_error("cannot write " + sourcePath().string());
}

void resetPeakMemory() {
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor time of this process's threads and of the children it waited for (pigz): on a
// machine shared with other work, the cost that the wall clock does not show reliably.
double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Row {
    std::string what;
    std::uint64_t size = 0;
    double seconds = 0;
    double cpu = 0;
    double indexPercent = 0;
    double averageChunk = 0;
    double peakMiB = 0;
};
std::vector<Row> rows;

// Runs the benchmark's one iteration of work and records its size, times and peak memory.
template <typename Work> Row measure(benchmark::State& state, std::string what, Work&& work) {
    Row row{std::move(what)};
    resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    for (auto _ : state)
        work();
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.cpu = cpuSeconds() - cpuStart;
    row.peakMiB = peakMemoryMiB();
    const auto fileSize = fs::file_size(sourcePath());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    state.counters["cpu_s"] = row.cpu;
    state.counters["peak_rss_MiB"] = row.peakMiB;
    return row;
}

void BM_CompressFile(benchmark::State& state) {
    patchmere::clsCompression compression;
    Row row = measure(state, "compress2 (CompressFile), 1 thread", [&] {
        if (compression.CompressFile(sourcePath(), benchFolder / "plain.zlib",
                                     static_cast<std::int16_t>(level)) != 0)
            state.SkipWithError("CompressFile failed");
    });
    compress2Size = row.size = fs::file_size(benchFolder / "plain.zlib");
    state.counters["container_bytes"] = static_cast<double>(row.size);
    rows.push_back(row);
}

void BM_ChunkedContainer(benchmark::State& state) {
    patchmere::ChunkedDeflateOptions options;
    // The defaults' proportions (a quarter of the average to four times it), the longest chunk
    // held to what a record can state.
    options.parameters.avgChunk = static_cast<std::uint32_t>(state.range(0));
    options.parameters.minChunk = options.parameters.avgChunk / 4;
    options.parameters.maxChunk = std::min(options.parameters.avgChunk * 4, patchmere::largestWritableChunk);
    options.level = level;
    options.threads = static_cast<unsigned>(state.range(1));
    const auto& p = options.parameters;
    patchmere::ChunkIndex index;
    Row row = measure(state,
                      "chunked " + std::to_string(p.minChunk) + "/" + std::to_string(p.avgChunk) + "/" +
                          std::to_string(p.maxChunk) + ", " + std::to_string(options.threads) +
                          (options.threads == 1 ? " thread" : " threads"),
                      [&] {
                          index = patchmere::writeChunkedContainer(sourcePath(), benchFolder / "chunked.zlib",
                                                                   options);
                      });
    const double fileSize = static_cast<double>(index.top.fileSize);
    row.size = index.top.containerSize;
    row.indexPercent = 100.0 * static_cast<double>(patchmere::encodeChunkIndex(index).size()) / fileSize;
    row.averageChunk = fileSize / static_cast<double>(index.top.chunkCount);
    state.counters["container_bytes"] = static_cast<double>(row.size);
    state.counters["vs_compress2"] =
        compress2Size > 0 ? static_cast<double>(row.size) / static_cast<double>(compress2Size) : 0;
    state.counters["index_pct"] = row.indexPercent;
    state.counters["avg_chunk"] = row.averageChunk;
    rows.push_back(row);
}

void BM_Pigz(benchmark::State& state) {
    const std::string name = "pigz -z -" + std::to_string(level) + " -p " + std::to_string(state.range(0));
    const std::string command =
        name + " -c '" + sourcePath().string() + "' > '" + (benchFolder / "pigz.zz").string() + "'";
    Row row = measure(state, name, [&] {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("pigz failed (is it installed?)");
    });
    std::error_code error;
    row.size = fs::file_size(benchFolder / "pigz.zz", error);
    state.counters["container_bytes"] = static_cast<double>(row.size);
    rows.push_back(row);
}

// One run each: a 256 MiB file takes seconds, and the sizes do not vary between runs.
BENCHMARK(BM_CompressFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChunkedContainer)
    ->ArgNames({"avg", "threads"})
    ->Args({8192, 1})
    ->Args({8192, 2})
    ->Args({16384, 1})
    ->Args({16384, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Pigz)->ArgName("threads")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The sizes and speeds side by side, after Google Benchmark's own report.
void printTable() {
    const double fileMiB = static_cast<double>(fs::file_size(sourcePath())) / (1 << 20);
    std::cout << "\nfile: " << std::fixed << std::setprecision(1) << fileMiB << " MiB, level " << level
              << "\n"
              << std::left << std::setw(36) << "what" << std::right << std::setw(12) << "bytes"
              << std::setw(13) << "vs compress2" << std::setw(9) << "index %" << std::setw(10) << "avg chunk"
              << std::setw(8) << "MiB/s" << std::setw(14) << "MiB/CPU-s" << std::setw(9) << "peak MiB"
              << "\n";
    for (const Row& row : rows) {
        const double ratio =
            compress2Size > 0 ? static_cast<double>(row.size) / static_cast<double>(compress2Size) : 0;
        std::cout << std::left << std::setw(36) << row.what << std::right << std::setw(12) << row.size
                  << std::setw(13) << std::setprecision(4) << ratio << std::setw(9) << std::setprecision(3)
                  << row.indexPercent << std::setw(10) << std::setprecision(0) << row.averageChunk
                  << std::setw(8) << std::setprecision(1) << fileMiB / row.seconds << std::setw(14)
                  << fileMiB / row.cpu << std::setw(9) << row.peakMiB << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--delta_file_mib=", 0) == 0)
            requestedMiB = std::stoull(argument.substr(17));
        else if (argument.rfind("--delta_level=", 0) == 0)
            level = std::stoi(argument.substr(14));
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    benchFolder =
        fs::temp_directory_path() / ("patchmere-delta-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(benchFolder);
    int status = 0;
    try {
        writeGameLikeFile(requestedMiB << 20);
        benchmark::RunSpecifiedBenchmarks();
        printTable();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(benchFolder, ignored);
    return status;
}
