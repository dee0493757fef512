/*
 * Tests each container a manifest lists against its entry and gathers the findings as sentences.
 * verifySite() walks the entries in order and tags what checkEntry() returns with the entry's
 * name; checkEntry() compares the sizes, reads the 4-byte header and hands the same open file to
 * checkStream(), which inflates the rest. One bad container does not keep the next from being
 * checked, but a RuntimeError from loadManifest() leaves verifySite() at once.
 */
#include "tools/publish/SiteVerifier.h"

#include "support/ContainerHeader.h"
#include "support/RuntimeError.h"
#include "tools/publish/PublishedIndex.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

#include <zlib.h>

#include <fstream>
#include <vector>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunkSize = 1u << 20;

// Inflates the stream after the 4-byte header and says what is wrong with it, if anything.
std::vector<std::string> checkStream(std::ifstream& in, std::uint64_t expected) {
    // Must start zeroed: inflateInit() reads the allocator and input fields, which nothing else
    // here sets first.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {"zlib cannot start inflating"};
    std::vector<unsigned char> input(chunkSize);
    std::vector<unsigned char> output(chunkSize);
    std::vector<std::string> problems;
    std::uint64_t produced = 0;
    int code = Z_OK;
    bool inputEnded = false;
    while (code != Z_STREAM_END) {
        // Refilled only once used up, because inflate() also returns when the output buffer is
        // full and the input left over must be offered again. A 1 MiB block that expands to 3 MiB
        // takes at least three rounds.
        if (stream.avail_in == 0) {
            in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(in.gcount());
            if (stream.avail_in == 0) {
                inputEnded = true;
                break;
            }
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        code = inflate(&stream, Z_NO_FLUSH);
        // The output is only counted, then overwritten by the next round; inflate() itself checks
        // the Adler-32 when it reaches the stream's end.
        produced += output.size() - stream.avail_out;
        if (code == Z_DATA_ERROR || code == Z_NEED_DICT || code == Z_MEM_ERROR || code == Z_STREAM_ERROR) {
            const std::string message = stream.msg != nullptr ? stream.msg : "error " + std::to_string(code);
            // zlib returns Z_DATA_ERROR both for a failed checksum and for broken data, so its
            // message text has to tell them apart.
            if (message == "incorrect data check")
                problems.push_back("the zlib stream fails its Adler-32 checksum");
            else
                problems.push_back("the zlib stream is corrupt (" + message + ")");
            inflateEnd(&stream);
            return problems;
        }
    }
    if (inputEnded) {
        problems.push_back("the zlib stream is cut short (the container ends before the stream does)");
    } else {
        // Counts what is left in the input buffer, then the rest of the file. A short last block
        // makes read() fail, so gcount() decides whether it still adds to the total.
        std::uint64_t trailing = stream.avail_in;
        while (in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size())) ||
               in.gcount() > 0)
            trailing += static_cast<std::uint64_t>(in.gcount());
        if (trailing > 0)
            problems.push_back(std::to_string(trailing) + " bytes follow the end of the zlib stream");
    }
    // A stream that was cut short is already reported, and its byte count would only say so again.
    if (!inputEnded && produced != expected)
        problems.push_back("the stream inflates to " + std::to_string(produced) +
                           " bytes, the manifest says " + std::to_string(expected));
    inflateEnd(&stream);
    return problems;
}

std::vector<std::string> checkEntry(const fs::path& out, const FileEntry& entry) {
    fs::path container = entryPath(out, entry.Name);
    container += ".zlib";
    std::error_code error;
    if (!fs::is_regular_file(container, error))
        return {"the container " + container.string() + " is missing"};
    std::vector<std::string> problems;
    if (entry.Size <= 0)
        problems.push_back("the manifest gives the size " + std::to_string(entry.Size) +
                           ": the updater cannot install an empty file, it will fail for players");
    const auto length = fs::file_size(container, error);
    if (error)
        return {"cannot read the container " + container.string() + ": " + error.message()};
    // A negative CompressedSize widens to a huge unsigned number that no file length equals, so it
    // is reported as a mismatch.
    if (length != static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.CompressedSize)))
        problems.push_back("the container is " + std::to_string(length) + " bytes, the manifest says " +
                           std::to_string(entry.CompressedSize));

    std::ifstream in(container, std::ios::binary);
    const auto stated = ContainerHeader::read(in);
    if (!stated) {
        problems.push_back("the container is too short to hold its 4-byte size header");
        return problems;
    }
    if (*stated != entry.Size)
        problems.push_back("the container's header says " + std::to_string(*stated) +
                           " bytes, the manifest says " + std::to_string(entry.Size));
    // A Size of zero or less is already reported above; zero keeps a negative one from turning
    // into a huge unsigned count.
    const std::uint64_t expected = entry.Size > 0 ? static_cast<std::uint64_t>(entry.Size) : 0;
    for (auto& problem : checkStream(in, expected))
        problems.push_back(std::move(problem));
    // An index is optional, so its absence is no problem. A RuntimeError about a faulty one
    // becomes a finding like the others, and the remaining entries are still checked.
    if (fs::exists(indexPathOf(container), error)) {
        try {
            checkPublishedIndex(container, expected);
        } catch (const RuntimeError& failure) {
            problems.push_back(failure.what());
        }
    }
    return problems;
}

} // namespace

std::vector<VerifyProblem> verifySite(const fs::path& out, const std::string& manifestName) {
    const FileList entries = loadManifest(out / manifestName);
    std::vector<VerifyProblem> problems;
    for (const FileEntry& entry : entries)
        for (auto& problem : checkEntry(out, entry))
            problems.push_back({entry.Name, std::move(problem)});
    return problems;
}

} // namespace patchmere
