/*
 * Builds the published sites that the update benchmarks use, serves them over local HTTP and runs
 * an update pass against them. Each tree builder hands a layout string and a generator to
 * ensureGenerated, which reuses the folder under benchRoot if its marker holds the same string and
 * otherwise builds it in a child process. The trees therefore outlive a run and are shared by
 * later ones. A subset of a site is made from that site's manifest and containers, so the full
 * site has to be generated first.
 */
#include "BenchSite.h"

#include "support/ContainerHeader.h"
#include "support/ProgramEnd.h"
#include "support/clsCompression.h"
#include "support/modFileTime.h"
#include "update/EntryName.h"
#include "update/HttpTransfer.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>

namespace patchmere::bench {

namespace fs = std::filesystem;

namespace {

// Shared by the manifest entries and the installed files of noOpTree, so that the two agree on the
// time.
constexpr CalendarTime publishedStamp{2004, 1, 0, 11, 3, 5, 0, 0};

// Half fresh random bytes, half repeats of what came shortly before: deflate finds work on both
// kinds, and the stream is neither incompressible nor trivially small.
std::vector<std::uint8_t> fileContent(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> data(size);
    // The + 1 keeps seed 0 from giving state 0, which the xorshift steps below would never leave.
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
        // The first 1024 bytes are always random, so that a repeat has something to copy. At
        // offset 0 the distance below would otherwise be taken modulo 0.
        if (at < 1024 || next() % 2 == 0) {
            for (std::size_t i = 0; i < run; ++i)
                data[at + i] = static_cast<std::uint8_t>(next() >> 56);
        } else {
            // The distance is 1 to 32768, the size of deflate's window, and never reaches back
            // before the start of the data.
            const std::size_t distance = 1 + next() % std::min<std::size_t>(at, 32768);
            // Copied forward byte by byte because source and target may overlap: with a distance
            // of 3, a run of 64 repeats the last three bytes over and over.
            for (std::size_t i = 0; i < run; ++i)
                data[at + i] = data[at + i - distance];
        }
        at += run;
    }
    return data;
}

void writeBytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Publishes data as name in site: the .zlib container; returns the manifest entry.
FileEntry publishContent(const Site& site, const std::string& name, const std::vector<std::uint8_t>& data) {
    clsCompression compressor;
    // Compression replaces the vector's content, so it works on a copy; the original size is still
    // needed for the header and the entry.
    std::vector<std::uint8_t> packed = data;
    if (compressor.CompressByteArray(packed, 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    const auto header = ContainerHeader::encode(static_cast<std::int32_t>(data.size()));
    // The header goes in front after compressing, so the compressed size in the entry includes it.
    packed.insert(packed.begin(), header.begin(), header.end());
    writeBytes(entryPath(site.published(), name + ".zlib"), packed.data(), packed.size());
    return {name, static_cast<std::int32_t>(data.size()), static_cast<std::int32_t>(packed.size()), 0,
            publishedStamp};
}

// Twenty folders, as a game's data is spread.
std::string entryName(int index) {
    // Index 25 gives "data5\file 25.dat".
    return "data" + std::to_string(index % 20) + "\\file " + std::to_string(index) + ".dat";
}

// What ensureGenerated() wrote for folder; empty before it generated it.
std::string generatedLayout(const fs::path& folder) {
    // Only the first line is read, so a layout string must not contain a line break. A missing
    // file gives an empty string, which matches none of the layouts used here.
    std::ifstream in(folder / "generated");
    std::string layout;
    std::getline(in, layout);
    return layout;
}

// Generation runs in a child process so that its buffers do not count in any peak memory, and
// only once: a marker file names the layout that was generated.
void ensureGenerated(const fs::path& folder, const std::string& layout,
                     const std::function<void()>& generate) {
    if (generatedLayout(folder) == layout)
        return;
    // Clears a stale or half-built tree, along with its old marker.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::cerr << "generating " << folder << " (once)...\n";
    const pid_t child = fork();
    if (child == 0) {
        try {
            generate();
            // _exit skips the exit handlers and stream buffers that the child inherited from its
            // parent.
            _exit(0);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("generating " + folder.string() + " failed");
    // Written last and only after success, so an interrupted generation leaves no marker and is
    // started over next time.
    std::ofstream(folder / "generated") << layout;
}

// 1,900 files of 4 to 256 KiB and 100 of 1 to 16 MiB, log-uniform, with both ends present.
std::vector<std::size_t> installTreeSizes(int count) {
    std::mt19937_64 random(2004);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto logUniform = [&](double low, double high) {
        // Even steps in the logarithm favor small sizes: between 4 and 256 KiB, a draw of 0.5
        // gives 32 KiB, not 130.
        return static_cast<std::size_t>(
            std::exp(std::log(low) + unit(random) * (std::log(high) - std::log(low))));
    };
    std::vector<std::size_t> sizes;
    // One index in twenty is large: 7, 27, 47 and so on, which entryName puts in data7.
    for (int i = 0; i < count; ++i)
        sizes.push_back(i % 20 == 7 ? logUniform(1 << 20, 16 << 20) : logUniform(4 << 10, 256 << 10));
    // Overwriting the first two draws guarantees both extremes; count must be at least 2.
    sizes[0] = 4 << 10;
    sizes[1] = 16 << 20;
    return sizes;
}

} // namespace

// A variable that is set but empty counts as unset. Trees are looked up under this root, so
// changing it means generating them again.
fs::path benchRoot() {
    const char* root = std::getenv("PATCHMERE_BENCH_ROOT");
    return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/tmp/patchmere-update-bench");
}

Site installTree() {
    const Site site{benchRoot() / "site"};
    // The layout string is all that tells an old tree from a current one. Change it whenever the
    // sizes, names or content generated here change, or the old tree is reused.
    ensureGenerated(site.root, "v2 2000 files", [&] {
        constexpr int count = 2000;
        const auto sizes = installTreeSizes(count);
        FileList entries;
        for (int i = 0; i < count; ++i) {
            const std::string name = entryName(i);
            // The index serves as the seed too, so files differ from each other but come out the
            // same on each generation.
            entries.push_back(publishContent(
                site, name, fileContent(sizes[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i))));
        }
        writeManifest(site.manifest(), entries);
    });
    return site;
}

Site firstFilesOf(const Site& site, int files) {
    const Site part{benchRoot() / ("site-first-" + std::to_string(files))};
    // Generated again whenever the original is.
    const std::string layout = "v1 first " + std::to_string(files) + " of " + generatedLayout(site.root);
    ensureGenerated(part.root, layout, [&] {
        FileList entries = loadManifest(site.manifest());
        if (entries.size() < static_cast<std::size_t>(files))
            throw std::runtime_error(site.manifest().string() + " lists fewer than " + std::to_string(files) +
                                     " files");
        // Keeps the first entries in manifest order; the check above makes sure that this only
        // shortens the list.
        entries.resize(static_cast<std::size_t>(files));
        for (const auto& entry : entries) {
            const fs::path from = entryPath(site.published(), entry.Name + ".zlib");
            const fs::path to = entryPath(part.published(), entry.Name + ".zlib");
            fs::create_directories(to.parent_path());
            std::error_code error;
            // A link avoids both compressing again and storing the data twice. Where linking
            // fails, as across file systems, the file is copied instead, and a failure of that
            // copy throws.
            fs::create_hard_link(from, to, error);
            if (error)
                fs::copy_file(from, to);
        }
        writeManifest(part.manifest(), entries);
    });
    return part;
}

// Builds an installed folder that already agrees with the manifest in size and time. No containers
// are written, only the manifest that describes them.
NoOpSite noOpTree(int files) {
    const fs::path folder = benchRoot() / ("noop-" + std::to_string(files));
    const NoOpSite noOp{{folder / "site"}, folder / "installed"};
    ensureGenerated(folder, "v1 " + std::to_string(files) + " files", [&] {
        FileList entries;
        for (int i = 0; i < files; ++i) {
            const std::string name = entryName(i);
            // Sizes cycle from 100 to 999 bytes: index 899 gives 999 and index 900 gives 100
            // again.
            const auto content =
                fileContent(100 + static_cast<std::size_t>(i % 900), static_cast<std::uint64_t>(i));
            const fs::path local = entryPath(noOp.installed, name);
            writeBytes(local, content.data(), content.size());
            // Set after the content, because writing the file would update its time again.
            modFileTime::WriteFileTime(local, publishedStamp, modFileTime::LastWriteTime);
            // No container exists to measure, so the compressed size is simply the content size
            // plus 20.
            entries.push_back({name, static_cast<std::int32_t>(content.size()),
                               static_cast<std::int32_t>(content.size() + 20), 0, publishedStamp});
        }
        fs::create_directories(noOp.site.published());
        writeManifest(noOp.site.manifest(), entries);
    });
    return noOp;
}

// Streams its single container in 1 MiB pieces instead of using publishContent, which would hold
// the whole file and its compressed copy in memory.
Site oneGiBTree() {
    const Site site{benchRoot() / "one-gib"};
    ensureGenerated(site.root, "v1 1 GiB", [&] {
        // 1 << 30 is 1,073,741,824, still within the header's signed 32-bit size.
        constexpr std::int32_t size = 1 << 30;
        constexpr std::size_t chunk = 1 << 20;
        const std::string name = "archive.pak";
        const fs::path packed = entryPath(site.published(), name + ".zlib");
        fs::create_directories(packed.parent_path());
        std::ofstream out(packed, std::ios::binary | std::ios::trunc);
        const auto header = ContainerHeader::encode(size);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        z_stream stream{};
        if (deflateInit(&stream, 1) != Z_OK)
            throw std::runtime_error("deflateInit failed");
        std::vector<std::uint8_t> output(chunk);
        for (std::size_t at = 0; at < static_cast<std::size_t>(size); at += chunk) {
            // The piece number, 0 to 1023, is the seed, so the pieces differ from one another.
            auto input = fileContent(chunk, at / chunk);
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(input.size());
            const bool last = at + chunk >= static_cast<std::size_t>(size);
            int code = Z_OK;
            // Runs again while the output buffer comes back full. For the last piece it also goes
            // on until deflate reports the end of the stream, without which the container would be
            // cut short.
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                code = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                out.write(reinterpret_cast<const char*>(output.data()),
                          static_cast<std::streamsize>(output.size() - stream.avail_out));
            } while (stream.avail_out == 0 || (last && code != Z_STREAM_END));
        }
        deflateEnd(&stream);
        // Closing flushes the buffered bytes, so the check below sees a late write error and
        // file_size counts the whole container.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + packed.string());
        writeManifest(site.manifest(),
                      {{name, size, static_cast<std::int32_t>(fs::file_size(packed)), 0, publishedStamp}});
    });
    return site;
}

Totals totalsOf(const FileList& entries) {
    Totals result;
    for (const auto& entry : entries) {
        ++result.files;
        result.uncompressed += entry.Size;
        result.compressed += entry.CompressedSize;
    }
    return result;
}

// Returns only when the server is listening, so a caller can connect at once. Handlers and limits
// are set before the thread starts.
SiteServer::SiteServer(const Site& site, std::chrono::milliseconds responseDelay) {
    m_server.set_mount_point("/", site.root.string());
    m_server.set_tcp_nodelay(true);
    // Like a real web server: many connections at once, each kept for many requests.
    m_server.new_task_queue = [] {
        // A kept-alive connection occupies one worker, so 40 threads serve up to 40 connections at
        // once. The server takes ownership of the pool.
        return new httplib::ThreadPool(40);
    };
    m_server.set_keep_alive_max_count(1000000);
    if (responseDelay.count() > 0)
        m_server.set_pre_routing_handler([responseDelay](const httplib::Request&, httplib::Response&) {
            // Sleeps on the worker that handles the request, so other connections are not held up.
            // Unhandled then lets the mounted folder answer as usual.
            std::this_thread::sleep_for(responseDelay);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // The system picks a free port, known before the thread starts. A failure throws while there
    // is no thread to join yet.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

SiteServer::~SiteServer() {
    // Stopping makes listen_after_bind return; joining first would wait forever.
    m_server.stop();
    m_thread.join();
}

// Returns an empty string on success and otherwise the reason. A parallel value of 0 leaves the
// engine's own setting in place.
std::string runPrimaryPass(const std::string& host, const fs::path& folder, unsigned parallel) {
    QuietWindow window;
    HttpTransfer transfer;
    UpdateEngine engine(window, transfer, folder, host);
    if (parallel > 0)
        engine.setParallelDownloads(parallel);
    bool finished = false;
    try {
        // If ProgramEnd is thrown, finished stays false, so the pass still counts as failed even
        // when the window recorded no message.
        finished = engine.UpdatePrimaryFiles() == PassOutcome::Completed;
    } catch (const ProgramEnd&) {
    }
    if (!window.failure.empty())
        return window.failure;
    return finished ? std::string() : std::string("the primary pass did not finish");
}

// Writes one url and output pair per manifest entry, so that curl fetches the same containers but
// discards them without disk writes.
fs::path curlConfig(const Site& site, const std::string& host, const std::string& name) {
    const fs::path config = benchRoot() / name;
    std::ofstream out(config);
    for (const auto& entry : loadManifest(site.manifest()))
        out << "url = \"http://" << host << "/update/" << encodeEntryUrl(entry.Name) << ".zlib\"\n"
            << "output = \"/dev/null\"\n";
    return config;
}

// Writes out pending data now, so that it does not load the disk during the next measurement.
void flushDisks() {
    ::sync();
}

} // namespace patchmere::bench
