#pragma once

#include "update/ContainerInflater.h"
#include "update/DurableWrites.h"
#include "update/FileEntry.h"
#include "update/LookaheadPlan.h"
#include "update/Outcome.h"
#include "update/TransferDriver.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace patchmere {

class HttpTransfer;

/// A container that arrived whole and checked, inflated into a durable temporary file that
/// waits for commit() at its entry's turn.
struct FetchedContainer {
    std::shared_ptr<ContainerInflater> install;
    std::optional<Digest> digest; ///< the container's SHA-256, when the pass asked for it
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
    };

    /// parallel: downloads at once, 1 (no fetching ahead) to 16. Throws RuntimeError when curl
    /// cannot start.
    EntryDownloads(HttpTransfer& transfer, Plan plan, unsigned parallel);
    ~EntryDownloads();
    EntryDownloads(const EntryDownloads&) = delete;
    EntryDownloads& operator=(const EntryDownloads&) = delete;

    /// Downloads entry index at its turn, or takes what was fetched ahead for it, and waits for
    /// the outcome. Entries before index are of no more interest. The URL is
    /// <base><encoded name>.zlib; the entry's name must be safe.
    Outcome<FetchedContainer> take(std::size_t index);

private:
    struct Job;
    void start(std::size_t index, bool atTurn);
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

    // Declared last so they stop first: their threads call back into the jobs above.
    DurableWrites m_durable;
    TransferDriver m_driver;
};

} // namespace patchmere
