/*
 * Rebuilds a new version of a file from chunks already on disk plus the ones it fetches by HTTP
 * range. Installer works in a fixed order: readTop fills m_top, openLocalCopies cuts the local
 * files with its parameters, planPieces lists where each stretch of the new file comes from,
 * planParts turns the remote pieces into ranges, and assemble walks the pieces in file order
 * through Assembly. Each step reads what the earlier ones stored, so they cannot be swapped.
 * Errors inside are exceptions, which the two functions that use Installer turn into a refused
 * Failure.
 */
#include "update/DeltaInstall.h"

#include "delta/BlocksBehind.h"
#include "delta/ChunkHashes.h"
#include "delta/ChunkIndex.h"
#include "delta/ChunkIndexParser.h"
#include "delta/ChunkInflater.h"
#include "delta/DeltaThreshold.h"
#include "delta/HashBehind.h"
#include "delta/LocalChunks.h"
#include "support/RuntimeError.h"
#include "update/PartFetches.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// The first look at an index: its header and, for files up to a few hundred MiB, its whole top.
constexpr std::uint64_t firstIndexPart = 64 * 1024;
// Chunks further apart than this in the container are fetched in separate parts.
constexpr std::uint64_t joinGap = 32 * 1024;
// No part is larger, so parts keep several connections busy and memory stays bounded.
constexpr std::uint64_t largestPart = 8u << 20;
// Parts in flight at once for one entry: most are a chunk or two, so it is the round trips that
// cost, and as many as a pass has connections keep them all busy; their bytes stay bounded.
constexpr std::size_t partsAhead = 8;
// With parts of the full 8 MiB this limit is reached at four in flight, so a fifth waits although
// partsAhead would allow it.
constexpr std::uint64_t bytesAhead = 32u << 20;
// What a deflate dictionary can reach back.
constexpr std::size_t windowSize = 32 * 1024;

// Where the new file's next bytes come from.
struct Piece {
    // Selects the fields that count: source, offset and length when true, record and compressed
    // when false.
    bool local = false;
    std::size_t source = 0;     ///< local: which copy
    std::uint64_t offset = 0;   ///< local: in that copy
    std::uint64_t length = 0;   ///< local: bytes
    ChunkRecord record;         ///< remote: the chunk
    ByteRange compressed;       ///< remote: its deflate data in the container
};

// One HTTP range covering neighbouring missing chunks.
struct Part {
    ByteRange range;
    // Index into m_pieces. The pieces from here up to, but not including, endPiece are all remote.
    std::size_t firstPiece = 0;
    std::size_t endPiece = 0;
};

// The offsets in chunks describe the file as it was when it was cut. copyLocal reads it again
// later by path, and the final hash check catches a file that changed in between.
struct LocalCopy {
    fs::path path;
    LocalChunks chunks;
};

// The file being assembled: written to the staged file and hashed, each on a thread of its own,
// since either costs more than reading the local copies; its last 32 KiB are kept as the
// dictionary of the next fetched chunk.
class Assembly {
public:
    explicit Assembly(std::shared_ptr<StagedFile> file)
        : m_writes([file](std::span<const std::uint8_t> bytes) { file->write(bytes.data(), bytes.size()); }) {}

    // Stretches must come in file order, since the writes, the hash and the window all build on
    // what came before. copyLocal refills its buffer as soon as this returns.
    void append(std::span<const std::uint8_t> bytes) {
        m_writes.add(bytes);
        m_hash.update(bytes);
        m_written += bytes.size();
        if (bytes.size() >= windowSize) {
            m_window.assign(bytes.end() - windowSize, bytes.end());
            return;
        }
        // A short stretch pushes out the oldest bytes: with 30,000 held and 5,000 added, the first
        // 2,232 of the 35,000 go.
        m_window.insert(m_window.end(), bytes.begin(), bytes.end());
        if (m_window.size() > windowSize)
            m_window.erase(m_window.begin(), m_window.end() - windowSize);
    }

    // The span points into m_window, so the next append invalidates it. assemble inflates a chunk
    // with it first and appends the result afterwards.
    std::span<const std::uint8_t> window() const { return m_window; }
    std::uint64_t written() const { return m_written; }
    /// Waits for the writes; throws what they threw (a full disk).
    void finishWrites() { m_writes.finish(); }
    Hash256 finishHash() { return m_hash.finish(); }

private:
    BlocksBehind m_writes;
    HashBehind m_hash;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_written = 0;
};

class Installer {
public:
    // Keeps a reference to setup, which must therefore outlive the installer.
    Installer(TransferDriver& driver, const DeltaInstall::Setup& setup, const std::function<bool()>& stopped)
        : m_setup(setup), m_parts(driver, stopped), m_indexUrl(setup.containerUrl + ".idx") {}

    std::shared_ptr<StagedFile> run() {
        m_top = readTop();
        openLocalCopies();
        planPieces();
        planParts();
        return assemble();
    }

    // The top, checked against the signature and the entry.
    ChunkIndexTop readTop() {
        std::vector<std::uint8_t> bytes = fetch(m_indexUrl, 0, firstIndexPart - 1, false);
        // The length is read from the first bytes. For a top of 100,000 bytes, the first fetch
        // brings 65,536 and the second asks for 65,536 to 99,999, as ranges include their last
        // byte.
        const std::uint64_t topLength = chunkIndexTopLength(bytes);
        if (topLength > bytes.size()) {
            const auto rest = fetch(m_indexUrl, bytes.size(), topLength - 1, true);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        }
        // The first fetch may reach past the top. The excess is cut off so that the digest covers
        // exactly the signed bytes.
        bytes.resize(static_cast<std::size_t>(topLength));
        // A signed site without a signed top is refused too, before parseChunkIndexTop sees the
        // bytes.
        if (m_setup.signedSite && (!m_setup.signedTop || sha256(bytes) != *m_setup.signedTop))
            throw RuntimeError(m_indexUrl + ": the index is not the one signed for the entry");
        ChunkIndexTop top = parseChunkIndexTop(bytes);
        if (top.fileSize != static_cast<std::uint64_t>(m_setup.entry.Size) ||
            top.containerSize != static_cast<std::uint64_t>(m_setup.entry.CompressedSize))
            throw RuntimeError(m_indexUrl + ": the index describes a file of " + std::to_string(top.fileSize) +
                               " bytes in a container of " + std::to_string(top.containerSize) +
                               ", not the manifest's");
        return top;
    }

private:
    // Starts one range and waits for it, turning a failure into an exception. planPieces and
    // assemble call start and take separately instead, so that their requests overlap.
    std::vector<std::uint8_t> fetch(const std::string& url, std::uint64_t first, std::uint64_t last, bool exact) {
        auto part = m_parts.take(m_parts.start(url, first, last, exact));
        if (!part)
            throw RuntimeError(part.failure().reason);
        return std::move(part.value());
    }

    // The old file, and what an earlier attempt left under the partial name (moved aside first,
    // since the new attempt writes there).
    void openLocalCopies() {
        const auto partial = partialFileOf(m_setup.target);
        const auto previous = partialFileOf(m_setup.target, true);
        std::error_code error;
        if (partial && previous && fs::is_regular_file(*partial, error))
            fs::rename(*partial, *previous, error);
        // The order is a preference: findGroup and findChunk return the first source that has the
        // data, so the target wins over the leftover partial file.
        std::vector<fs::path> candidates{m_setup.target};
        if (previous)
            candidates.push_back(*previous);
        for (const fs::path& path : candidates) {
            if (!fs::is_regular_file(path, error))
                continue;
            try {
                // A copy's position in m_locals is the source number stored in the pieces, and the
                // lookups hand out pointers into its chunks, so the list must stay unchanged once
                // planning begins.
                m_locals.push_back({path, LocalChunks(path, m_top.parameters)});
            } catch (const std::exception&) {
                // An unreadable copy only means fewer chunks to reuse.
            }
        }
        if (m_locals.empty())
            throw RuntimeError(m_setup.target.string() + ": no local copy to reuse chunks from");
    }

    void addLocal(std::size_t source, std::uint64_t offset, std::uint64_t length) {
        // Data that continues the last piece in the same copy extends it: offset 4,000 with length
        // 1,000, then offset 5,000 with length 500, become one piece of 1,500 bytes read with one
        // seek.
        if (!m_pieces.empty() && m_pieces.back().local && m_pieces.back().source == source &&
            m_pieces.back().offset + m_pieces.back().length == offset) {
            m_pieces.back().length += length;
            return;
        }
        Piece piece;
        piece.local = true;
        piece.source = source;
        piece.offset = offset;
        piece.length = length;
        m_pieces.push_back(piece);
    }

    std::optional<std::pair<std::size_t, const LocalGroup*>> findGroup(const ChunkGroup& group, std::uint64_t length) {
        for (std::size_t source = 0; source < m_locals.size(); ++source)
            if (const LocalGroup* found = m_locals[source].chunks.findGroup(group.groupHash, length))
                return std::pair{source, found};
        return std::nullopt;
    }

    std::optional<std::pair<std::size_t, const LocalChunk*>> findChunk(const ChunkRecord& record) {
        for (std::size_t source = 0; source < m_locals.size(); ++source)
            if (const LocalChunk* found = m_locals[source].chunks.findChunk(record))
                return std::pair{source, found};
        return std::nullopt;
    }

    // Whole groups the player has cost nothing; for the others the index's records say which of
    // their chunks the player has anyway. The records of every run of missing groups are asked for
    // at once, then read in order.
    void planPieces() {
        // A stretch of consecutive missing groups, end excluded. If groups 1, 2 and 4 are missing,
        // the runs are 1 to 3 and 4 to 5.
        struct Run {
            std::uint32_t first;
            std::uint32_t end;
            PartFetches::Ticket records;
        };
        std::vector<std::optional<std::pair<std::size_t, const LocalGroup*>>> found;
        for (std::uint32_t group = 0; group < m_top.groups.size(); ++group)
            found.push_back(findGroup(m_top.groups[group],
                                      groupUncompressedEnd(m_top, group) - m_top.groups[group].uncompressedOffset));
        std::vector<Run> runs;
        for (std::uint32_t group = 0; group < found.size(); ++group) {
            if (found[group])
                continue;
            if (!runs.empty() && runs.back().end == group) {
                ++runs.back().end;
                continue;
            }
            runs.push_back({group, group + 1, 0});
        }
        for (Run& run : runs) {
            const ByteRange first = groupRecordsRange(m_top, run.first);
            const ByteRange last = groupRecordsRange(m_top, run.end - 1);
            run.records = m_parts.start(m_indexUrl, first.offset, last.offset + last.length - 1);
        }
        // Runs are in group order, so run stands at the one that begins with the next missing
        // group. Jumping to its end keeps the pieces in file order.
        auto run = runs.begin();
        for (std::uint32_t group = 0; group < found.size();) {
            if (found[group]) {
                const std::uint64_t length = groupUncompressedEnd(m_top, group) - m_top.groups[group].uncompressedOffset;
                addLocal(found[group]->first, found[group]->second->offset, length);
                ++group;
                continue;
            }
            auto records = m_parts.take(run->records);
            if (!records)
                throw RuntimeError(records.failure().reason);
            planMissingGroups(run->first, run->end, records.value());
            group = run->end;
            ++run;
        }
    }

    void planMissingGroups(std::uint32_t first, std::uint32_t end, const std::vector<std::uint8_t>& records) {
        // The fetched bytes begin with the first group's records, so a group's slice lies at its
        // index offset less this start. The buffer must hold the run's whole range.
        const std::uint64_t start = groupRecordsRange(m_top, first).offset;
        for (std::uint32_t group = first; group < end; ++group) {
            const ByteRange range = groupRecordsRange(m_top, group);
            const std::span<const std::uint8_t> slice(records.data() + (range.offset - start),
                                                      static_cast<std::size_t>(range.length));
            const std::vector<ChunkRecord> chunks = parseGroupRecords(m_top, group, slice);
            const std::vector<ChunkPlace> places = chunkPlaces(m_top.groups[group], chunks);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (const auto local = findChunk(chunks[i])) {
                    addLocal(local->first, local->second->offset, local->second->length);
                    continue;
                }
                Piece piece;
                piece.record = chunks[i];
                piece.compressed = places[i].compressed;
                m_pieces.push_back(piece);
            }
        }
    }

    void planParts() {
        for (std::size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.local)
                continue;
            if (!m_plannedParts.empty()) {
                Part& last = m_plannedParts.back();
                const std::uint64_t lastEnd = last.range.offset + last.range.length;
                const std::uint64_t end = piece.compressed.offset + piece.compressed.length;
                // A chunk at 0 to 10,000 and one at 12,000 to 15,000 make one range of 15,000
                // bytes, 2,000 of them unused. A local piece in between makes endPiece differ from
                // i and so starts a new part. The comparison with lastEnd also keeps the unsigned
                // subtraction from wrapping.
                if (last.endPiece == i && piece.compressed.offset >= lastEnd &&
                    piece.compressed.offset - lastEnd <= joinGap && end - last.range.offset <= largestPart) {
                    last.range.length = end - last.range.offset;
                    last.endPiece = i + 1;
                    continue;
                }
            }
            m_plannedParts.push_back({piece.compressed, i, i + 1});
        }
    }

    void startParts() {
        // With nothing in flight a part starts whatever its size, so even one above bytesAhead
        // gets through, and assemble finds a ticket for each part it reaches.
        while (m_nextPart < m_plannedParts.size() && m_inFlight.size() < partsAhead &&
               (m_inFlight.empty() || m_bytesInFlight + m_plannedParts[m_nextPart].range.length <= bytesAhead)) {
            m_bytesInFlight += m_plannedParts[m_nextPart].range.length;
            m_inFlight.push_back(m_parts.start(m_setup.containerUrl, m_plannedParts[m_nextPart].range.offset,
                                               m_plannedParts[m_nextPart].range.offset +
                                                   m_plannedParts[m_nextPart].range.length - 1));
            ++m_nextPart;
        }
    }

    void copyLocal(Assembly& assembly, const Piece& piece, std::vector<std::uint8_t>& buffer) {
        // Each copy is opened at its first use and stays open for later pieces. A piece of 2.5 MiB
        // passes through the 1 MiB buffer in three reads, and a file that has become too short
        // fails the read and with it the install.
        std::ifstream& in = m_readers[piece.source];
        if (!in.is_open())
            in.open(m_locals[piece.source].path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(piece.offset));
        for (std::uint64_t left = piece.length; left > 0;) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size)))
                throw RuntimeError("DownloadFile: cannot read \"" + m_locals[piece.source].path.string() + "\"");
            assembly.append({buffer.data(), size});
            left -= size;
        }
    }

    std::shared_ptr<StagedFile> assemble() {
        auto file = std::make_shared<StagedFile>(m_setup.folder, m_setup.target, m_setup.entry.Stamp, true);
        Assembly assembly(file);
        m_readers.resize(m_locals.size());
        std::vector<std::uint8_t> buffer(1u << 20);
        ChunkInflater inflater;
        std::vector<std::uint8_t> partBytes;
        std::size_t part = 0;
        startParts();
        for (std::size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.local) {
                copyLocal(assembly, piece, buffer);
                continue;
            }
            // Pieces and parts are both in file order, so part only moves forward, and when its
            // first piece comes up the front of m_inFlight is its ticket.
            while (i >= m_plannedParts[part].endPiece)
                ++part;
            if (i == m_plannedParts[part].firstPiece) {
                auto fetched = m_parts.take(m_inFlight.front());
                m_inFlight.pop_front();
                m_bytesInFlight -= m_plannedParts[part].range.length;
                if (!fetched)
                    throw RuntimeError(fetched.failure().reason);
                partBytes = std::move(fetched.value());
                // The taken part's bytes have been subtracted, so the next requests go out before
                // this part's chunks are inflated.
                startParts();
            }
            // Where the chunk lies in the part: a part from 100,000 and a chunk at 112,000 give
            // 12,000, which steps over any gap fetched along with the chunks.
            const std::uint64_t at = piece.compressed.offset - m_plannedParts[part].range.offset;
            const auto chunk = inflater.inflate(
                {partBytes.data() + at, static_cast<std::size_t>(piece.compressed.length)}, assembly.window(),
                piece.record);
            assembly.append(chunk);
        }
        // Has to be asked separately: the size and the hash below cover what was appended, so a
        // failed write would not show in them.
        assembly.finishWrites();
        if (assembly.written() != m_top.fileSize || assembly.finishHash() != m_top.fileHash)
            throw RuntimeError("DownloadFile: \"" + m_setup.target.string() +
                               "\" assembled from its chunks differs from the index's file");
        file->finishWriting();
        // The readers are closed before the removal because Windows refuses to delete a file they
        // hold open. The old partial file is given up only now that the new one has passed its
        // checks.
        m_readers.clear();
        if (const auto previous = partialFileOf(m_setup.target, true)) {
            std::error_code ignored;
            fs::remove(*previous, ignored);
        }
        return file;
    }

    const DeltaInstall::Setup& m_setup;
    PartFetches m_parts;
    std::string m_indexUrl;
    ChunkIndexTop m_top;
    std::vector<LocalCopy> m_locals;
    std::vector<Piece> m_pieces;
    std::vector<Part> m_plannedParts;
    std::size_t m_nextPart = 0;
    std::deque<PartFetches::Ticket> m_inFlight;
    std::uint64_t m_bytesInFlight = 0;
    std::vector<std::ifstream> m_readers;
};

} // namespace

Outcome<std::shared_ptr<StagedFile>> DeltaInstall::run(TransferDriver& driver, const Setup& setup,
                                                       const std::function<bool()>& stopped) {
    try {
        return Installer(driver, setup, stopped).run();
    } catch (const std::exception& error) {
        return Failure::refused(error.what());
    }
}

// Uses an Installer for readTop alone, so no local copy is opened and nothing is written.
Outcome<ChunkIndexTop> fetchIndexTop(TransferDriver& driver, const DeltaInstall::Setup& setup,
                                     const std::function<bool()>& stopped) {
    try {
        return Installer(driver, setup, stopped).readTop();
    } catch (const std::exception& error) {
        return Failure::refused(error.what());
    }
}

bool deltaWorthTrying(const FileEntry& entry, const fs::path& target) {
    // The sign is tested first, because a negative size cast to unsigned would pass as a huge one.
    if (entry.Size < 0 || static_cast<std::uint64_t>(entry.Size) < smallestIndexedFile)
        return false;
    std::error_code error;
    if (fs::is_regular_file(target, error))
        return true;
    const auto partial = partialFileOf(target);
    const auto previous = partialFileOf(target, true);
    // An attempt that ended after openLocalCopies moved the partial file aside may leave just the
    // second name, so either one counts.
    return (partial && fs::is_regular_file(*partial, error)) || (previous && fs::is_regular_file(*previous, error));
}

} // namespace patchmere
