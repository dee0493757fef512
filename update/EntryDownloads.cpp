/*
 * Hands out entries one by one through take while later ones are fetched ahead. Each entry under
 * way has a Job in m_jobs that goes from Transferring through Flushing to Done, its file either
 * assembled from chunks by a worker thread or inflated from the whole container by the driver.
 * take, the workers and the callbacks share the jobs under m_mutex and wake each other through
 * m_changed. Callbacks carry an index and a serial and do nothing once that job has gone. take
 * expects rising indexes, as it drops the jobs below the one asked for.
 */
#include "update/EntryDownloads.h"

#include "delta/DeltaThreshold.h"
#include "signing/Sha256.h"
#include "update/ContentCheck.h"
#include "update/DeltaInstall.h"
#include "update/EntryName.h"
#include "update/HttpTransfer.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace patchmere {

namespace {

LookaheadPlan::Limits limitsFor(unsigned parallel) {
    LookaheadPlan::Limits limits;
    // A request for 0 becomes 1 and one for 40 becomes 16.
    limits.transfers = std::clamp(parallel, 1u, 16u);
    return limits;
}

} // namespace

struct EntryDownloads::Job {
    // Transferring also covers a delta job that is queued or being assembled. Done means that
    // either failure is set or file is ready to be renamed.
    enum class State { Transferring, Flushing, Done };

    std::uint64_t serial = 0; ///< tells this job's callbacks from those of an earlier one of the entry
    // Set once take waits for the job. From then on a failure is kept for take to return, where a
    // job fetched ahead may simply be erased.
    bool atTurn = false;
    State state = State::Transferring;
    bool delta = false; ///< being assembled from chunks rather than transferred whole
    // Refers to a transfer only while delta is false and the state is Transferring.
    TransferDriver::Id transfer = 0;
    std::shared_ptr<ContainerInflater> inflater;
    std::shared_ptr<StagedFile> file;
    std::optional<Digest> digest;
    std::optional<Failure> failure;
};

// The driver's callback locks m_mutex, which start and take hold while they call the driver, so it
// must not run from inside those calls.
EntryDownloads::EntryDownloads(HttpTransfer& transfer, Plan plan, unsigned parallel)
    : m_transfer(transfer), m_plan(std::move(plan)),
      m_lookahead(m_plan.entries->size(), limitsFor(parallel)), m_maxDeltaWorkers(std::clamp(parallel, 1u, 16u)),
      m_durable(std::clamp(parallel, 1u, 16u)),
      m_driver(transfer, std::clamp(parallel, 1u, 16u), [this] {
          std::lock_guard lock(m_mutex);
          m_lookahead.holdUntilNextTurn();
      }) {}

EntryDownloads::~EntryDownloads() {
    {
        std::lock_guard lock(m_mutex);
        // Makes waiting workers leave and stopped return true, so an assembly under way can end
        // early and the joins below finish.
        m_stopping = true;
    }
    m_changed.notify_all();
    // Before the driver goes: the workers fetch through it.
    for (auto& worker : m_deltaWorkers)
        worker.join();
}

void EntryDownloads::start(std::size_t index, bool atTurn) {
    const FileEntry& entry = (*m_plan.entries)[index];
    Job& job = m_jobs[index];
    job = Job{};
    // A new serial for each start makes late callbacks of an earlier job of this entry miss. The
    // caller holds m_mutex.
    job.serial = m_nextSerial++;
    job.atTurn = atTurn;
    const auto signing = m_plan.deltaSigning ? m_plan.deltaSigning(index) : std::nullopt;
    if (signing && deltaWorthTrying(entry, entryPath(m_plan.folder, entry.Name))) {
        job.delta = true;
        m_deltaTasks.push_back({index, job.serial, *signing});
        // Workers start as tasks come, so a pass with no big file to assemble starts none.
        if (m_idleDeltaWorkers == 0 && m_deltaWorkers.size() < m_maxDeltaWorkers)
            m_deltaWorkers.emplace_back([this] { runDeltaTasks(); });
        // Workers and take wait on the same condition variable, so waking a single thread could
        // wake the wrong one.
        m_changed.notify_all();
        return;
    }
    startWhole(index, job);
}

// Called with m_mutex held, by start and as the fallback of deltaDone. The job keeps its serial,
// so what take is waiting for stays the same job.
void EntryDownloads::startWhole(std::size_t index, Job& job) {
    const FileEntry& entry = (*m_plan.entries)[index];
    job.delta = false;
    // A big file goes under its partial name, so that what arrived can be reused if it is cut.
    const bool partial = entry.Size > 0 && static_cast<std::uint64_t>(entry.Size) >= smallestIndexedFile;
    job.inflater = std::make_shared<ContainerInflater>(m_plan.folder, entryPath(m_plan.folder, entry.Name), entry,
                                                       m_plan.hashContainers, partial);
    // The callback gets the index and serial rather than a reference to the job, which may have
    // been erased by the time it runs.
    const std::uint64_t serial = job.serial;
    job.transfer = m_driver.start({entryUrl(m_plan.base, entry.Name) + ".zlib", job.inflater,
                                   [this, index, serial](std::optional<Failure> outcome) {
                                       transferDone(index, serial, std::move(outcome));
                                   }});
    // take may have reached the entry while it was still being assembled, when there was no
    // transfer to mark, so the mark is made up for here.
    if (job.atTurn)
        m_driver.setAtTurn(job.transfer);
}

void EntryDownloads::runDeltaTasks() {
    for (;;) {
        DeltaTask task;
        std::string containerUrl;
        DeltaInstall::Setup setup;
        {
            std::unique_lock lock(m_mutex);
            ++m_idleDeltaWorkers;
            m_changed.wait(lock, [&] { return m_stopping || !m_deltaTasks.empty(); });
            --m_idleDeltaWorkers;
            if (m_stopping)
                return;
            task = m_deltaTasks.front();
            m_deltaTasks.pop_front();
            // The job may have been dropped or replaced while its task was queued. The task is
            // then skipped.
            const auto job = m_jobs.find(task.index);
            if (job == m_jobs.end() || job->second.serial != task.serial)
                continue;
            const FileEntry& entry = (*m_plan.entries)[task.index];
            setup = {entryUrl(m_plan.base, entry.Name) + ".zlib", entry, m_plan.folder,
                     entryPath(m_plan.folder, entry.Name), task.signing.signedSite, task.signing.signedTop};
        }
        // A job dropped meanwhile (the pass went past it) is not worth finishing.
        auto stopped = [this, &task] {
            std::lock_guard lock(m_mutex);
            const auto found = m_jobs.find(task.index);
            return m_stopping || m_transfer.cancelled() || found == m_jobs.end() || found->second.serial != task.serial;
        };
        // Runs without m_mutex, which stopped takes for itself on each call.
        deltaDone(task.index, task.serial, DeltaInstall::run(m_driver, setup, stopped));
    }
}

void EntryDownloads::deltaDone(std::size_t index, std::uint64_t serial, Outcome<std::shared_ptr<StagedFile>> outcome) {
    std::unique_lock lock(m_mutex);
    const auto found = m_jobs.find(index);
    if (found == m_jobs.end() || found->second.serial != serial || m_stopping)
        return;
    Job& job = found->second;
    if (!outcome) {
        if (m_transfer.cancelled()) {
            job.failure = Failure::error("DownloadFile: cancelled");
            job.state = Job::State::Done;
            lock.unlock();
            m_changed.notify_all();
            return;
        }
        // Whatever kept the chunks from serving, the whole container still may.
        startWhole(index, job);
        return;
    }
    job.file = std::move(outcome.value());
    job.delta = true;
    if (job.atTurn)
        m_lookahead.setTransferAtTurn(false);
    m_lookahead.transferEnded(index, true);
    staged(lock, index, job);
}

void EntryDownloads::forget(std::map<std::size_t, Job>::iterator job) {
    // A delta job has no transfer of its own. Its worker notices through stopped that the job is
    // gone, and a job being flushed is ignored by flushDone.
    if (job->second.state == Job::State::Transferring && !job->second.delta)
        m_driver.drop(job->second.transfer);
    m_jobs.erase(job);
}

void EntryDownloads::transferDone(std::size_t index, std::uint64_t serial, std::optional<Failure> outcome) {
    std::unique_lock lock(m_mutex);
    const auto found = m_jobs.find(index);
    if (found == m_jobs.end() || found->second.serial != serial)
        return;
    Job& job = found->second;
    if (job.atTurn)
        m_lookahead.setTransferAtTurn(false);
    if (outcome) {
        m_lookahead.transferEnded(index, false);
        // A transfer or disk failure ahead is not what one download at a time would have met: its
        // turn fetches the entry again. A refused container is refused whenever it is fetched.
        if (!job.atTurn && outcome->kind == Failure::Kind::Error) {
            m_jobs.erase(found);
        } else {
            job.failure = std::move(outcome);
            job.state = Job::State::Done;
        }
        lock.unlock();
        m_changed.notify_all();
        return;
    }
    m_lookahead.transferEnded(index, true);
    // The digest is known on this path because the whole container went through the inflater. An
    // assembled file leaves it empty.
    job.file = job.inflater->staged();
    job.digest = job.inflater->containerDigest();
    staged(lock, index, job);
}

// The new file is complete: it is made durable before its turn may rename it.
void EntryDownloads::staged(std::unique_lock<std::mutex>& lock, std::size_t index, Job& job) {
    job.state = Job::State::Flushing;
    // What is needed later is copied first, because the job may be erased as soon as the lock is
    // released. The lock is not held during add, as the queue's callback takes it in flushDone.
    const std::uint64_t serial = job.serial;
    std::shared_ptr<StagedFile> file = job.file;
    lock.unlock();
    m_changed.notify_all();
    m_durable.add({file->path(), [file] { file->makeDurable(); },
                   [this, index, serial](std::optional<Failure> flushed) { flushDone(index, serial, std::move(flushed)); }});
}

void EntryDownloads::flushDone(std::size_t index, std::uint64_t serial, std::optional<Failure> outcome) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_jobs.find(index);
        if (found == m_jobs.end() || found->second.serial != serial)
            return;
        // A failed flush of a file fetched ahead drops the job, so its turn fetches the entry
        // afresh. At its turn the failure goes to take.
        if (outcome && !found->second.atTurn) {
            m_jobs.erase(found);
        } else {
            found->second.failure = std::move(outcome);
            found->second.state = Job::State::Done;
        }
    }
    m_changed.notify_all();
}

// Judging an entry reads the disk, so it runs without the lock; the plan only changes under it.
void EntryDownloads::fetchAheadOnce(std::unique_lock<std::mutex>& lock) {
    const auto next = m_lookahead.nextToJudge();
    if (!next)
        return;
    const FileEntry& entry = (*m_plan.entries)[*next];
    lock.unlock();
    const bool fetch = !m_transfer.cancelled() && m_plan.worthFetchingAhead && m_plan.worthFetchingAhead(entry);
    lock.lock();
    // The verdict is recorded whether or not the entry is fetched. A negative size counts as 0,
    // since the cast would make it huge.
    m_lookahead.judged(*next, fetch, static_cast<std::uint64_t>(std::max(entry.Size, 0)));
    if (fetch && m_jobs.count(*next) == 0)
        start(*next, false);
}

Outcome<FetchedContainer> EntryDownloads::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    m_lookahead.reached(index);
    // The iterator moves on before forget erases its element, so the loop stays valid.
    for (auto job = m_jobs.begin(); job != m_jobs.end() && job->first < index;)
        forget(job++);

    auto found = m_jobs.find(index);
    if (found == m_jobs.end()) {
        start(index, true);
        found = m_jobs.find(index);
    } else {
        found->second.atTurn = true;
        if (found->second.state == Job::State::Transferring && !found->second.delta)
            m_driver.setAtTurn(found->second.transfer);
    }
    Job* job = &found->second;
    m_lookahead.setTransferAtTurn(job->state == Job::State::Transferring);
    while (job->state != Job::State::Done) {
        // The wait is used to judge entries ahead, one at a time, looking at the job's state again
        // after each.
        if (m_lookahead.nextToJudge() && !m_transfer.cancelled())
            fetchAheadOnce(lock);
        else
            m_changed.wait(lock);
        // The job is still there: the callbacks erase a job only when atTurn is false, and forget
        // is used for lower indexes.
        job = &m_jobs.at(index);
    }
    Job done = std::move(*job);
    m_jobs.erase(index);
    if (done.failure)
        return *done.failure;
    return FetchedContainer{done.file, done.digest, done.delta};
}

// Compares by hash when the index's top can be fetched, which costs one file read and a small
// transfer. Otherwise the whole container is streamed through a comparer.
bool EntryDownloads::contentMatches(std::size_t index, const Digest* signedContainer) {
    const FileEntry& entry = (*m_plan.entries)[index];
    const std::filesystem::path target = entryPath(m_plan.folder, entry.Name);
    const std::string containerUrl = entryUrl(m_plan.base, entry.Name) + ".zlib";
    auto stopped = [this] { return m_transfer.cancelled(); };
    const auto signing = m_plan.deltaSigning ? m_plan.deltaSigning(index) : std::nullopt;
    if (signing && entry.Size > 0 && static_cast<std::uint64_t>(entry.Size) >= smallestIndexedFile) {
        const auto top = fetchIndexTop(
            m_driver, {containerUrl, entry, m_plan.folder, target, signing->signedSite, signing->signedTop}, stopped);
        if (top) {
            try {
                return sha256File(target) == top.value().fileHash;
            } catch (const std::exception&) {
                // A target that cannot be read counts as different.
                return false;
            }
        }
    }
    // Shared with the callback, so the promise still exists if it is called after a cancelled wait
    // has returned.
    auto outcome = std::make_shared<std::promise<std::optional<Failure>>>();
    auto result = outcome->get_future();
    const auto comparer = std::make_shared<ContentComparer>(
        target, entry, signedContainer ? std::optional<Digest>(*signedContainer) : std::nullopt);
    const TransferDriver::Id id = m_driver.start(
        {containerUrl, comparer, [outcome](std::optional<Failure> failure) { outcome->set_value(std::move(failure)); }});
    m_driver.setAtTurn(id);
    // Waits in steps of 100 ms, because a cancellation does not complete the future.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (m_transfer.cancelled()) {
            m_driver.drop(id);
            return false;
        }
    }
    // No failure means a match. A failed transfer gives false as well, just like differing
    // content.
    return !result.get();
}

} // namespace patchmere
