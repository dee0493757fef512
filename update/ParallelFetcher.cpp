/*
 * Fetches manifest entries in the background so that the pass can find later files ready when it
 * comes to them. One transfer thread runs the libcurl loop, writes bodies through each job's
 * installer and scans ahead; syncer threads then make finished files durable, so a flush does not
 * hold up the transfers. A job goes from Waiting through Running and Syncing to Done, or straight
 * to Done when it fails, and take() hands its outcome to the pass. m_mutex guards the job map, the
 * job states, the scan position and the flush queue; m_changed announces changes to them.
 */
#include "update/ParallelFetcher.h"

#include "support/RuntimeError.h"
#include "update/CurlRequest.h"
#include "update/EntryName.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

namespace patchmere {

namespace {

// How long the transfer thread sleeps at most between looks at Cancel, the pass's requests and
// its own transfers; the pass wakes it sooner whenever it asks for something.
constexpr int pollMilliseconds = 50;
// Entries judged for fetching ahead per turn of the loop, so transfers keep being served while a
// long run of current files is looked at.
constexpr int judgedPerTurn = 64;

CURLM* multiOf(void* multi) {
    return static_cast<CURLM*>(multi);
}

} // namespace

// Held by pointer in m_jobs, so its address stays fixed while libcurl and the flush queue refer to
// it. The transfer fields belong to the transfer thread while the job runs; state and wanted
// change under m_mutex.
struct ParallelFetcher::Job {
    enum class State { Waiting, Running, Syncing, Done };

    std::size_t index = 0;
    std::string url;
    State state = State::Waiting;
    bool wanted = true; ///< false once nobody will take it: it is dropped when its thread lets go
    CURL* handle = nullptr;
    long timeout = 0;
    char errorText[CURL_ERROR_SIZE] = {};
    bool statusChecked = false;
    long badStatus = 0;
    std::string writeError;
    const HttpTransfer* transfer = nullptr;
    FetchedEntry outcome;

    // The handle must have left the multi handle by now, which is why run() removes it there
    // before erasing a job.
    ~Job() {
        if (handle != nullptr)
            curl_easy_cleanup(handle);
    }

    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
    // finishJob() therefore looks at badStatus, writeError and the installer's refusal before the
    // curl code, which would hide the real cause. Exceptions are caught here because they must not
    // pass through libcurl's C code.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* job = static_cast<Job*>(user);
        if (!job->statusChecked) {
            // An error page is no container: it never reaches the file.
            long status = 0;
            curl_easy_getinfo(job->handle, CURLINFO_RESPONSE_CODE, &status);
            if (!isSuccessStatus(status)) {
                job->badStatus = status;
                return 0;
            }
            job->statusChecked = true;
        }
        try {
            return job->outcome.install->write(reinterpret_cast<const std::uint8_t*>(data), size * count)
                       ? size * count
                       : 0;
        } catch (const std::exception& error) {
            job->writeError = error.what();
            return 0;
        }
    }

    // A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which finishJob()
    // reports as cancelled.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Job*>(user)->transfer->cancelled() ? 1 : 0;
    }

    void fail(FetchedEntry::Result result, std::string reason) {
        outcome.result = result;
        outcome.reason = std::move(reason);
        outcome.install.reset(); // removes its temporary file
        state = State::Done;
    }
};

// parallel is held to 1 to 16 and sets the number of syncers as well as of connections; at 1
// scanAhead() fetches nothing.
ParallelFetcher::ParallelFetcher(HttpTransfer& transfer, Plan plan, unsigned parallel)
    : m_transfer(transfer), m_plan(std::move(plan)), m_parallel(std::clamp(parallel, 1u, 16u)) {
    m_multi = curl_multi_init();
    if (m_multi == nullptr)
        throw RuntimeError("DownloadFile: libcurl cannot start a set of transfers");
    // A few keep-alive connections to the one server, each reused file after file.
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_parallel));
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_MAXCONNECTS, static_cast<long>(m_parallel + 1));
    curl_multi_setopt(multiOf(m_multi), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    m_thread = std::thread([this] { run(); });
    for (unsigned i = 0; i < m_parallel; ++i)
        m_syncers.emplace_back([this] { runSyncer(); });
}

// The order matters: the threads are joined before the jobs go, and the jobs' easy handles are
// freed before the multi handle. A syncer in the middle of a flush finishes it first, so this can
// block for that long.
ParallelFetcher::~ParallelFetcher() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
    m_changed.notify_all();
    m_thread.join();
    for (auto& syncer : m_syncers)
        syncer.join();
    m_jobs.clear();
    curl_multi_cleanup(multiOf(m_multi));
}

void ParallelFetcher::wake() {
    curl_multi_wakeup(multiOf(m_multi));
}

// Counts finished files that wait for their turn as well as running transfers, so it bounds all
// that is held ahead. Dropped jobs are left out.
std::size_t ParallelFetcher::jobsAhead() const {
    return static_cast<std::size_t>(
        std::count_if(m_jobs.upper_bound(m_position), m_jobs.end(), [](const auto& job) { return job.second->wanted; }));
}

void ParallelFetcher::dropJob(std::map<std::size_t, std::unique_ptr<Job>>::iterator job) {
    // A transfer belongs to the transfer thread and a flush to its syncer until they let go.
    if (job->second->state == Job::State::Running || job->second->state == Job::State::Syncing) {
        job->second->wanted = false;
        return;
    }
    m_jobs.erase(job);
}

void ParallelFetcher::reachedEntry(std::size_t index) {
    {
        std::lock_guard lock(m_mutex);
        m_position = index;
        m_scan = std::max(m_scan, index + 1);
        // job++ steps on before dropJob() can erase the element. The job at index itself stays for
        // take().
        for (auto job = m_jobs.begin(); job != m_jobs.end() && job->first < index;)
            dropJob(job++);
    }
    wake();
}

// Waits for the outcome of entry index: a job fetched ahead is used as it is, otherwise a new one
// is queued for the transfer thread. The job is removed on the way out, so a second take() of the
// same index would download again.
FetchedEntry ParallelFetcher::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    auto found = m_jobs.find(index);
    if (found == m_jobs.end() || !found->second->wanted) {
        if (found != m_jobs.end()) {
            // Dropped but not yet let go: wait until its thread has.
            m_changed.wait(lock, [&] { return m_jobs.find(index) == m_jobs.end() || m_stop; });
        }
        auto job = std::make_unique<Job>();
        job->index = index;
        found = m_jobs.insert_or_assign(index, std::move(job)).first;
        lock.unlock();
        wake();
        lock.lock();
    }
    Job* job = found->second.get();
    m_changed.wait(lock, [&] { return job->state == Job::State::Done || m_stop; });
    if (job->state != Job::State::Done)
        return {FetchedEntry::Result::Failed, "DownloadFile: the download was stopped", nullptr};
    FetchedEntry outcome = std::move(job->outcome);
    m_jobs.erase(index);
    lock.unlock();
    wake(); // a place ahead is free
    return outcome;
}

// Stops fetching ahead until resumeLookahead(), while running transfers go on. Raising m_epoch
// makes scanAhead() discard a verdict that was still being formed when the hold began.
void ParallelFetcher::holdLookahead() {
    std::lock_guard lock(m_mutex);
    m_lookahead = false;
    ++m_epoch;
    // Not requested yet, so no attempt was made: these simply wait for their turn.
    for (auto job = m_jobs.upper_bound(m_position); job != m_jobs.end();) {
        auto next = std::next(job);
        if (job->second->state == Job::State::Waiting)
            m_jobs.erase(job);
        job = next;
    }
}

// Call holdLookahead() first: otherwise scanAhead() may add further jobs and prolong the wait.
// Finished files stay in m_jobs for their take().
void ParallelFetcher::waitForTransfersAhead() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_stop || std::all_of(m_jobs.upper_bound(m_position), m_jobs.end(), [](const auto& job) {
                   return job.second->state == Job::State::Done;
               });
    });
}

void ParallelFetcher::resumeLookahead() {
    {
        std::lock_guard lock(m_mutex);
        m_lookahead = true;
        // Goes back to the entry after the current one, since the hold may have erased jobs the
        // scan had already passed. Entries that still have a job are skipped in scanAhead().
        m_scan = m_position + 1;
    }
    wake();
}

void ParallelFetcher::run() {
    CURLM* multi = multiOf(m_multi);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
            const bool cancelled = m_transfer.cancelled();
            // Dropped jobs are erased and, on cancel, waiting and running ones fail, so that a
            // take() blocked on them returns. Jobs in Syncing are left alone, because their syncer
            // holds a pointer to them.
            for (auto entry = m_jobs.begin(); entry != m_jobs.end();) {
                Job& job = *entry->second;
                const bool running = job.state == Job::State::Running;
                if (running && (!job.wanted || cancelled))
                    curl_multi_remove_handle(multi, job.handle);
                if ((running || job.state == Job::State::Waiting) && !job.wanted) {
                    entry = m_jobs.erase(entry);
                    continue;
                }
                if ((running || job.state == Job::State::Waiting) && cancelled)
                    job.fail(FetchedEntry::Result::Failed, "OpenURL " + job.url + ": cancelled");
                ++entry;
            }
            if (!cancelled)
                startWaitingJobs();
        }
        m_changed.notify_all();

        if (!m_transfer.cancelled())
            scanAhead();

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            // Copied before curl_multi_remove_handle(), which invalidates the message. The handle
            // must be out before finishJob(), after which other threads may destroy the job.
            const int code = message->data.result;
            curl_multi_remove_handle(multi, message->easy_handle);
            finishJob(*job, code);
        }
        // Sleeps until a transfer has work, the time is up or wake() is called; a wake() just
        // before this call makes it return at once, so no request is missed.
        curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
    }

    // Running handles must leave the multi handle before the destructor clears the jobs and frees
    // them.
    std::lock_guard lock(m_mutex);
    for (auto& [index, job] : m_jobs)
        if (job->state == Job::State::Running)
            curl_multi_remove_handle(multi, job->handle);
}

// Runs on the transfer thread with m_mutex held. A job that cannot start becomes Done, and a later
// notify in run() lets take() see it.
void ParallelFetcher::startWaitingJobs() {
    for (auto& [index, job] : m_jobs) {
        if (job->state != Job::State::Waiting)
            continue;
        const FileEntry& entry = (*m_plan.entries)[index];
        job->url = entryUrl(m_plan.base, entry.Name) + ".zlib";
        job->transfer = &m_transfer;
        job->timeout = m_transfer.requestTimeout();
        job->outcome.install = std::make_unique<ContainerInflater>(
            m_plan.folder, entryPath(m_plan.folder, entry.Name), entry,
            m_plan.observer ? m_plan.observer(entry) : ContainerInflater::BodyObserver{});
        job->handle = curl_easy_init();
        if (job->handle == nullptr) {
            job->fail(FetchedEntry::Result::Failed, "OpenURL " + job->url + ": libcurl cannot create a transfer");
            continue;
        }
        configureGet(job->handle, job->url, job->timeout, job->errorText,
                     m_transfer.certificateAuthorities());
        curl_easy_setopt(job->handle, CURLOPT_PRIVATE, job.get());
        curl_easy_setopt(job->handle, CURLOPT_WRITEFUNCTION, &Job::onBody);
        curl_easy_setopt(job->handle, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(job->handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(job->handle, CURLOPT_XFERINFOFUNCTION, &Job::onProgress);
        curl_easy_setopt(job->handle, CURLOPT_XFERINFODATA, job.get());
        if (curl_multi_add_handle(multiOf(m_multi), job->handle) != CURLM_OK) {
            job->fail(FetchedEntry::Result::Failed, "OpenURL " + job->url + ": libcurl cannot start the transfer");
            continue;
        }
        job->state = Job::State::Running;
    }
}

// Turns the end of a transfer into one result, testing the more specific causes first. Success
// leads to Syncing, not Done, so take() does not return the file before its flush.
void ParallelFetcher::finishJob(Job& job, int curlCode) {
    // The body callbacks ran on this thread, so the job's transfer state is this thread's to read.
    const auto code = static_cast<CURLcode>(curlCode);
    const std::string prefix = "OpenURL " + job.url + ": ";
    FetchedEntry::Result result = FetchedEntry::Result::Ready;
    std::string reason;
    long status = 0;
    curl_easy_getinfo(job.handle, CURLINFO_RESPONSE_CODE, &status);
    if (m_transfer.cancelled() || code == CURLE_ABORTED_BY_CALLBACK) {
        result = FetchedEntry::Result::Failed;
        reason = prefix + "cancelled";
    } else if (job.badStatus != 0) {
        result = FetchedEntry::Result::Failed;
        reason = prefix + "the server answered with HTTP status " + std::to_string(job.badStatus);
    } else if (!job.writeError.empty()) {
        result = FetchedEntry::Result::Failed;
        reason = job.writeError;
    } else if (!job.outcome.install->refusal().empty()) {
        result = FetchedEntry::Result::Refused;
        reason = prefix + job.outcome.install->refusal();
    } else if (code != CURLE_OK) {
        result = FetchedEntry::Result::Failed;
        reason = prefix + describeCurlFailure(code, job.errorText, job.timeout);
    } else if (!isSuccessStatus(status)) {
        // Reached when an error answer had no body, so that onBody() never ran to note the status.
        result = FetchedEntry::Result::Failed;
        reason = prefix + "the server answered with HTTP status " + std::to_string(status);
    } else {
        try {
            // Runs without the lock so that the pass is not held up; the job cannot vanish
            // meanwhile, since dropJob() only marks a running one.
            if (!job.outcome.install->finish()) {
                result = FetchedEntry::Result::Refused;
                reason = prefix + job.outcome.install->refusal();
            }
        } catch (const std::exception& error) {
            result = FetchedEntry::Result::Failed;
            reason = error.what();
        }
    }

    {
        std::lock_guard lock(m_mutex);
        if (result == FetchedEntry::Result::Ready) {
            job.state = Job::State::Syncing;
            m_syncQueue.push_back(&job);
        } else {
            job.fail(result, std::move(reason));
        }
        if (!job.wanted && job.state == Job::State::Done)
            m_jobs.erase(job.index);
    }
    m_changed.notify_all();
}

// Keeps one place for the entry at its turn: with m_parallel at 4, three jobs ahead stop the scan.
// fetchAhead is called without the lock, so the state is checked again before its verdict is used.
void ParallelFetcher::scanAhead() {
    for (int judged = 0; judged < judgedPerTurn; ++judged) {
        std::size_t index = 0;
        unsigned epoch = 0;
        {
            std::lock_guard lock(m_mutex);
            if (!m_lookahead || m_stop || m_parallel <= 1 || jobsAhead() + 1 >= m_parallel ||
                m_scan >= m_plan.entries->size())
                return;
            index = m_scan++;
            epoch = m_epoch;
        }
        const AheadVerdict verdict =
            m_plan.fetchAhead ? m_plan.fetchAhead((*m_plan.entries)[index]) : AheadVerdict::Skip;
        if (verdict == AheadVerdict::Skip)
            continue;
        std::lock_guard lock(m_mutex);
        if (verdict == AheadVerdict::Wait) {
            // Judged again once the pass has come to it.
            if (epoch == m_epoch && m_scan == index + 1)
                m_scan = index;
            return;
        }
        // The verdict is stale if a hold began, the pass has reached the entry, or a job for it
        // exists by now.
        if (epoch != m_epoch || index <= m_position || m_jobs.count(index) != 0)
            continue;
        auto job = std::make_unique<Job>();
        job->index = index;
        m_jobs.emplace(index, std::move(job));
        startWaitingJobs();
    }
}

// Flushes one job at a time outside the lock, so several files can be flushed at once while
// transfers go on. dropJob() leaves a Syncing job in the map, which keeps the pointer valid until
// the state changes below.
void ParallelFetcher::runSyncer() {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_syncQueue.empty(); });
            if (m_stop)
                return;
            job = m_syncQueue.front();
            m_syncQueue.erase(m_syncQueue.begin());
        }
        FetchedEntry::Result result = FetchedEntry::Result::Ready;
        std::string reason;
        try {
            job->outcome.install->makeDurable();
        } catch (const std::exception& error) {
            result = FetchedEntry::Result::Failed;
            reason = error.what();
        }
        {
            std::lock_guard lock(m_mutex);
            if (result == FetchedEntry::Result::Ready) {
                job->outcome.result = FetchedEntry::Result::Ready;
                job->state = Job::State::Done;
            }
            else
                job->fail(result, std::move(reason));
            if (!job->wanted)
                m_jobs.erase(job->index);
        }
        // The pass and the syncers wait on the same condition variable, so notify_one() could wake
        // a thread whose condition does not hold.
        m_changed.notify_all();
    }
}

} // namespace patchmere
