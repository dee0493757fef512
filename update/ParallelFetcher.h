#pragma once

#include "update/ContainerInflater.h"
#include "update/FileEntry.h"
#include "update/HttpTransfer.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchmere {

/// What fetching one entry's container came to.
struct FetchedEntry {
    enum class Result {
        Ready,   ///< checked, inflated, stamped and on disk beside the target, waiting for commit()
        Refused, ///< the body or the container does not match the entry (a silent failure)
        Failed   ///< a run-time error: the transfer failed or the file could not be written
    };
    Result result = Result::Failed;
    std::string reason; ///< Refused and Failed: what went wrong, naming the URL or the file
    std::unique_ptr<ContainerInflater> install;
};

/// What fetching ahead may do with an entry.
enum class AheadVerdict {
    Fetch, ///< it is outdated: fetch it now
    Skip,  ///< leave it for its turn, look further
    Wait   ///< something its turn does comes first (creating its folder): look no further until then
};

/// Downloads and installs (up to the final rename) the containers of one pass's entries on a
/// thread of its own, over keep-alive connections (HTTP/2 multiplexing where the server offers
/// it). The entry whose turn it is comes first; up to parallel - 1 later entries that the plan
/// says are worth it are fetched ahead meanwhile. Their files are written beside their targets
/// under temporary names and made durable in the background; nothing replaces a target and
/// nothing reaches the window here, so the pass keeps every visible step in manifest order.
/// Cancel() on the transfer stops every download at once. Destroying the fetcher stops its
/// transfers and removes every temporary file it made that was not committed.
class ParallelFetcher {
public:
    struct Plan {
        const FileList* entries = nullptr;
        std::string base;             ///< download base ending in "/" or "\\"
        std::filesystem::path folder; ///< target folder
        /// Whether an entry may be fetched before its turn. Runs on the fetcher's thread and must
        /// change nothing on disk.
        std::function<AheadVerdict(const FileEntry&)> fetchAhead;
        /// Sees each container's bytes as they arrive (see ContainerInflater::BodyObserver).
        std::function<ContainerInflater::BodyObserver(const FileEntry&)> observer;
    };

    /// parallel: downloads at once, 1 (no fetching ahead) to 16. Throws RuntimeError when curl
    /// cannot start.
    ParallelFetcher(HttpTransfer& transfer, Plan plan, unsigned parallel);
    ~ParallelFetcher();
    ParallelFetcher(const ParallelFetcher&) = delete;
    ParallelFetcher& operator=(const ParallelFetcher&) = delete;

    /// The pass has come to entry index: whatever was fetched for earlier entries is dropped, and
    /// fetching ahead looks at entries after index.
    void reachedEntry(std::size_t index);
    /// Downloads entry index now (or takes what was fetched ahead for it) and waits for the result.
    /// The URL is <base><encoded name>.zlib; the entry's name must be safe.
    FetchedEntry take(std::size_t index);
    /// Starts nothing more ahead of the pass until resumeLookahead(). Transfers already running
    /// ahead go on: each is its entry's first attempt, and its result waits for its turn.
    void holdLookahead();
    /// Waits until no transfer ahead of the pass is running any more.
    void waitForTransfersAhead();
    void resumeLookahead();

private:
    struct Job;
    void run();
    void runSyncer();
    void startWaitingJobs();
    void finishJob(Job& job, int curlCode);
    void scanAhead();
    void dropJob(std::map<std::size_t, std::unique_ptr<Job>>::iterator job);
    std::size_t jobsAhead() const;
    void wake();

    HttpTransfer& m_transfer;
    Plan m_plan;
    unsigned m_parallel;
    void* m_multi = nullptr; // CURLM*

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::size_t, std::unique_ptr<Job>> m_jobs;
    std::vector<Job*> m_syncQueue;
    std::size_t m_position = 0;
    std::size_t m_scan = 1;
    bool m_lookahead = true;
    unsigned m_epoch = 0;
    bool m_stop = false;

    std::thread m_thread;
    std::vector<std::thread> m_syncers;
};

} // namespace patchmere
