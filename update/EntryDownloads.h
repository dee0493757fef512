#pragma once

#include "update/ContainerInflater.h"
#include "update/DurableWrites.h"
#include "update/FileEntry.h"
#include "update/LookaheadPlan.h"
#include "update/Outcome.h"
#include "update/TransferDriver.h"

#include <condition_variable>
#include <deque>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace patchmere {

class HttpTransfer;

/// How a signed site vouches for an entry's index, for DeltaInstall.
struct DeltaSigning {
    bool signedSite = false;
    std::optional<Digest> signedTop;
};

/// An entry's new file, arrived whole and checked, flushed to disk and waiting for commit() at its
/// entry's turn.
struct FetchedContainer {
    std::shared_ptr<StagedFile> file;
    std::optional<Digest> digest; ///< the whole container's SHA-256, when the pass asked for it
    bool fromChunks = false;      ///< assembled from chunks, checked against the entry's index
};

/// The downloads of one pass's containers. The entry whose turn it is comes first; meanwhile up
/// to parallel - 1 later entries that the pass judges outdated are fetched ahead, and their
/// files wait, durable, for their turn. Only what one download at a time would also have
/// produced counts: a download ahead that fails for a reason that depends on timing (the
/// transfer, the server's answer, the disk) is forgotten and made again at its entry's turn,
/// under the time-out then in force; a container refused for what it holds counts. Nothing replaces a target and nothing reaches the window
/// here, so the pass keeps every visible step in manifest order. Destroying the object stops
/// its transfers and removes every temporary file that was not committed.
class EntryDownloads {
public:
    struct Plan {
        const FileList* entries = nullptr;
        std::string base;             ///< download base ending in "/" or "\\"
        std::filesystem::path folder; ///< target folder
        /// Whether an entry after the one at its turn is outdated and safe to fetch now; runs on
        /// the pass's own thread and must change nothing on disk.
        std::function<bool(const FileEntry&)> worthFetchingAhead;
        bool hashContainers = false;
        /// Whether an entry may be assembled from chunks it already has (see DeltaInstall), and
        /// with what signed index top (a signed site uses no index the signature does not name).
        std::function<std::optional<DeltaSigning>(std::size_t index)> deltaSigning;
    };

    /// parallel: downloads at once, 1 (no fetching ahead) to 16. Throws RuntimeError when curl
    /// cannot start. An entry that DeltaInstall may assemble from chunks is tried that way first,
    /// and fetched whole when that fails, with no difference the pass can see.
    EntryDownloads(HttpTransfer& transfer, Plan plan, unsigned parallel);
    ~EntryDownloads();
    EntryDownloads(const EntryDownloads&) = delete;
    EntryDownloads& operator=(const EntryDownloads&) = delete;

    /// Downloads entry index at its turn, or takes what was fetched ahead for it, and waits for
    /// the outcome. Entries before index are of no more interest. The URL is
    /// <base><encoded name>.zlib; the entry's name must be safe.
    Outcome<FetchedContainer> take(std::size_t index);

    /// For a repair: whether the file at entry index's target holds exactly what is published, by
    /// the index's file hash where the entry has a usable index, else by its container inflated
    /// and compared as it arrives (checked against signedContainer when given). A check that cannot
    /// be made counts as a difference.
    bool contentMatches(std::size_t index, const Digest* signedContainer);

private:
    struct Job;
    struct DeltaTask {
        std::size_t index;
        std::uint64_t serial;
        DeltaSigning signing;
    };
    void start(std::size_t index, bool atTurn);
    void startWhole(std::size_t index, Job& job);
    void runDeltaTasks();
    void deltaDone(std::size_t index, std::uint64_t serial, Outcome<std::shared_ptr<StagedFile>> outcome);
    void staged(std::unique_lock<std::mutex>& lock, std::size_t index, Job& job);
    void fetchAheadOnce(std::unique_lock<std::mutex>& lock);
    void transferDone(std::size_t index, std::uint64_t serial, std::optional<Failure> outcome);
    void flushDone(std::size_t index, std::uint64_t serial, std::optional<Failure> outcome);
    void forget(std::map<std::size_t, Job>::iterator job);

    HttpTransfer& m_transfer;
    Plan m_plan;
    LookaheadPlan m_lookahead;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::size_t, Job> m_jobs;
    std::uint64_t m_nextSerial = 1;
    std::deque<DeltaTask> m_deltaTasks;
    bool m_stopping = false;
    const unsigned m_maxDeltaWorkers;
    std::vector<std::thread> m_deltaWorkers;
    unsigned m_idleDeltaWorkers = 0;

    // Declared last so they stop first: their threads call back into the jobs above.
    DurableWrites m_durable;
    TransferDriver m_driver;
};

} // namespace patchmere
