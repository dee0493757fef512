/*
 * Queues finished files and reports each one through its done callback once it has been flushed.
 * add starts the threads with the first item: one that flushes whole file systems, or several that
 * take single files. m_mutex guards the queue and the stop flag, while flushes and callbacks run
 * without it, so add is not held up by a slow disk.
 */
#include "update/DurableWrites.h"

#include "support/FileSystemSync.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace patchmere {

// At least one thread, since with none the items would wait forever.
DurableWrites::DurableWrites(unsigned threads) : m_threadCount(std::max(threads, 1u)) {}

// Threads start with the first file, so a pass that writes nothing starts none.
void DurableWrites::startThreads() {
    // Called with m_mutex held, so a new thread gets to the queue after add has released it.
    if (nativeFile::canSyncFileSystem()) {
        m_threads.emplace_back([this] { runBatches(); });
        return;
    }
    for (unsigned i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back([this] { runSingles(); });
}

DurableWrites::~DurableWrites() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void DurableWrites::add(Item item) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(item));
        if (m_threads.empty())
            startThreads();
    }
    m_changed.notify_one();
}

void DurableWrites::runBatches() {
    for (;;) {
        std::vector<Item> batch;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            if (m_stop)
                return;
            // Takes the whole queue at once. Files added from here on gather for the next batch.
            std::swap(batch, m_pending);
        }
        // One flush per file system covers every file of the batch.
        std::map<unsigned long long, std::optional<Failure>> flushed;
        std::map<unsigned long long, std::filesystem::path> fileSystems;
        std::vector<unsigned long long> itemFileSystem;
        for (const Item& item : batch) {
            const auto id = nativeFile::fileSystemOf(item.file);
            itemFileSystem.push_back(id);
            // emplace keeps the first path of each file system. Five files on two file systems
            // lead to two flushes, and a failure is reported to each file of its file system,
            // naming that first path.
            fileSystems.emplace(id, item.file);
        }
        for (const auto& [id, path] : fileSystems) {
            if (const std::error_code error = nativeFile::syncFileSystem(path))
                flushed[id] = Failure::error("DownloadFile: cannot write \"" + path.string() + "\" to disk: " + error.message());
            else
                flushed[id] = std::nullopt;
        }
        for (std::size_t i = 0; i < batch.size(); ++i)
            batch[i].done(flushed[itemFileSystem[i]]);
    }
}

void DurableWrites::runSingles() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            if (m_stop)
                return;
            item = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
        }
        // Stays empty when flushAlone returns normally, which done reads as success.
        std::optional<Failure> outcome;
        try {
            item.flushAlone();
        } catch (const std::exception& error) {
            outcome = Failure::error(error.what());
        }
        item.done(std::move(outcome));
    }
}

void makeRenamesDurable(const std::vector<std::filesystem::path>& folders) {
    if (nativeFile::canSyncFileSystem()) {
        std::set<unsigned long long> done;
        // insert reports whether the id is new, so a file system shared by several folders is
        // flushed once.
        for (const auto& folder : folders)
            if (done.insert(nativeFile::fileSystemOf(folder)).second)
                nativeFile::syncFileSystem(folder);
        return;
    }
#ifndef _WIN32
    for (const auto& folder : folders) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        ::fsync(descriptor);
        ::close(descriptor);
    }
#endif
    // Windows commits a rename's folder change with the file system's own journal.
}

} // namespace patchmere
