#pragma once

#include "update/Outcome.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace patchmere {

/// Makes finished files durable on threads of its own, in batches where the system allows it:
/// every file that finished while the previous flush ran is covered by one flush of its file
/// system, instead of one flush a file. Elsewhere each file is flushed alone, several at once.
class DurableWrites {
public:
    struct Item {
        std::filesystem::path file;          ///< a closed file on the file system to flush
        std::function<void()> flushAlone;    ///< flushes this file alone; throws RuntimeError
        std::function<void(std::optional<Failure>)> done; ///< on the queue's thread
    };

    /// threads: how many files are flushed at once where each is flushed alone.
    explicit DurableWrites(unsigned threads);
    /// Stops; items not flushed yet are abandoned without their `done`.
    ~DurableWrites();
    DurableWrites(const DurableWrites&) = delete;
    DurableWrites& operator=(const DurableWrites&) = delete;

    void add(Item item);

private:
    void startThreads();
    void runBatches();
    void runSingles();

    const unsigned m_threadCount;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Item> m_pending;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

/// Flushes the file systems of the given folders (each file system once) so that renames into
/// them survive a power cut; where the system cannot flush a whole file system, each folder is
/// flushed. Failures are ignored: the files themselves are already whole on disk.
void makeRenamesDurable(const std::vector<std::filesystem::path>& folders);

} // namespace patchmere
