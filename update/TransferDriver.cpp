/*
 * Carries GET requests from calling threads to one worker thread that feeds them to a curl multi
 * handle. The public methods put commands in a mailbox under a mutex and wake the worker, which
 * swaps the mailbox out at the top of a loop pass. A transfer then moves from the waiting queue
 * into the running map, and leaves it through a common ending that builds the facts, has them
 * judged and reports the outcome. The curl callbacks run inside the worker's own call into curl,
 * so the queue, the map and the stall watch need no lock.
 */
#include "update/TransferDriver.h"

#include "support/RuntimeError.h"
#include "update/CurlRequest.h"
#include "update/HttpTransfer.h"
#include "update/StallWatch.h"
#include "update/TransferVerdict.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <map>

namespace patchmere {

namespace {

// The longest the loop sleeps between looks at Cancel, the caller's commands and the stall watch;
// a command wakes it sooner.
constexpr int pollMilliseconds = 50;
// How often the stall watch looks at the transfers; it needs no finer view than this.
constexpr StallWatch::Millis watchMilliseconds = 200;

// A steady clock keeps the stall windows unaffected when the system time is changed.
StallWatch::Millis nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Must stay at one address while curl uses it: curl holds raw pointers to the object and to its
// error buffer. The destructor frees the easy handle, so an attached handle has to be removed from
// the multi handle first.
struct TransferDriver::Transfer {
    Id id = 0;
    Request request;
    CURL* handle = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    StatusGate gate;
    bool atTurn = false;
    std::optional<Failure> receiverStop;
    StallWatch* watch = nullptr;
    const HttpTransfer* settings = nullptr;

    ~Transfer() {
        if (handle != nullptr)
            curl_easy_cleanup(handle);
    }

    // Returning a number other than the bytes offered makes curl end the transfer with a write
    // error. The bytes are counted before the gate looks at the status, so a refused chunk still
    // counts as received for the stall watch.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        transfer->watch->received(transfer->id, bytes);
        if (!transfer->gate.admits(transfer->handle))
            return 0;
        // An exception must not unwind through curl's C code. It becomes the receiver's stop
        // reason, which the verdict prefers to curl's bare write error.
        try {
            transfer->receiverStop =
                transfer->request.receiver->take(reinterpret_cast<const std::uint8_t*>(data), bytes);
        } catch (const std::exception& error) {
            transfer->receiverStop = Failure::error(error.what());
        }
        return transfer->receiverStop ? 0 : bytes;
    }

    // curl calls this about once a second even while nothing arrives, so Cancel also ends a stall.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A nonzero result makes curl abort with CURLE_ABORTED_BY_CALLBACK, which the verdict
        // reports as cancelled.
        return static_cast<Transfer*>(user)->settings->cancelled() ? 1 : 0;
    }
};

// The mailbox between the callers and the loop, guarded by m_mutex while it is shared.
struct TransferDriver::Commands {
    std::vector<std::unique_ptr<Transfer>> starts;
    std::vector<Id> drops;
    std::vector<Id> atTurn;
};

// What only the driver's thread touches.
struct TransferDriver::Loop {
    explicit Loop(long floor) : watch(floor) {}
    StallWatch watch;
    std::map<Id, std::unique_ptr<Transfer>> running;
    std::deque<std::unique_ptr<Transfer>> waiting;
    StallWatch::Millis lastWatch = 0;
};

TransferDriver::TransferDriver(const HttpTransfer& settings, unsigned maxConnections, std::function<void()> madeWay)
    : m_settings(settings), m_maxConnections(std::max(maxConnections, 1u)), m_madeWay(std::move(madeWay)),
      m_commands(std::make_unique<Commands>()) {
    m_multi = curl_multi_init();
    if (m_multi == nullptr)
        throw RuntimeError("DownloadFile: libcurl cannot start a set of transfers");
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxConnections));
    // Sizes the cache of open connections: with maxConnections at 4, curl may keep 5.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections + 1));
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

// The order matters: the worker must see the flag, detach its handles and end before the multi
// handle is cleaned up. Since this joins the worker, it must not run on that thread, for instance
// from a `done`.
TransferDriver::~TransferDriver() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    curl_multi_cleanup(m_multi);
}

// curl allows this call from another thread while the loop polls. A wake-up sent just before the
// poll begins still cuts that poll short, so a command posted in between does not wait out the
// sleep.
void TransferDriver::wake() {
    curl_multi_wakeup(m_multi);
}

// The number is given and the transfer queued under one lock, so queue order follows id order. The
// lock also keeps two first calls from both creating the thread. A quick transfer may have called
// `done` before the caller receives the id.
TransferDriver::Id TransferDriver::start(Request request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    Id id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = transfer->id = m_nextId++;
        m_commands->starts.push_back(std::move(transfer));
        // With the first transfer: a pass with nothing to fetch starts no thread.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    wake();
    return id;
}

void TransferDriver::drop(Id id) {
    {
        std::lock_guard lock(m_mutex);
        m_commands->drops.push_back(id);
    }
    wake();
}

void TransferDriver::setAtTurn(Id id) {
    {
        std::lock_guard lock(m_mutex);
        m_commands->atTurn.push_back(id);
    }
    wake();
}

// The loop of curl's own "ten at a time" example: hand waiting transfers to curl, let it work,
// collect what finished, cut what stalled, sleep until there is more to do.
void TransferDriver::run() {
    // The floor given to the watch is read once, when the thread starts; the time-out is read
    // again at each check.
    Loop loop(m_settings.stallFloor());
    while (takeCommands(loop)) {
        if (m_settings.cancelled())
            cancelAll(loop);
        admitWaiting(loop);
        int stillRunning = 0;
        // Does not wait for the network; onBody and onProgress are called from in here.
        curl_multi_perform(m_multi, &stillRunning);
        int queued = 0;
        bool connectionFreed = false;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            // The result is passed by value because curl's message is no longer valid once finish
            // removes the handle.
            finish(loop, transfer->id, message->data.result, Cut::No);
            connectionFreed = true;
        }
        // Comes after the finished transfers are collected, so one that has just completed is not
        // cut as stalled.
        watchStalls(loop);
        // A waiting transfer takes a freed connection at once: with nothing else running, the poll
        // would sleep its whole time first, and many small ranges would each wait that long.
        if (connectionFreed && !loop.waiting.empty())
            continue;
        curl_multi_poll(m_multi, nullptr, 0, pollMilliseconds, nullptr);
    }
    // Detaches the handles before Loop's destructor frees them. No `done` is called on this way
    // out.
    for (auto& [id, transfer] : loop.running)
        curl_multi_remove_handle(m_multi, transfer->handle);
}

// Returns false once the driver is stopping. Starts are applied before drops and turns, so
// commands for a transfer posted in the same batch find it: start 7 then drop 7 queues it and
// removes it again before it ever reaches curl.
bool TransferDriver::takeCommands(Loop& loop) {
    Commands commands;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        std::swap(commands, *m_commands);
    }
    for (auto& transfer : commands.starts)
        loop.waiting.push_back(std::move(transfer));
    for (Id id : commands.drops) {
        std::erase_if(loop.waiting, [id](const auto& transfer) { return transfer->id == id; });
        if (const auto found = loop.running.find(id); found != loop.running.end()) {
            curl_multi_remove_handle(m_multi, found->second->handle);
            loop.watch.finished(id);
            loop.running.erase(found);
        }
    }
    const StallWatch::Millis now = nowMillis();
    // With several turns in one batch the last goes first: waiting 4, 5, 6 with turns 5 then 6
    // becomes 5, 4, 6 and then 6, 5, 4. An id found in neither place has ended and is ignored.
    for (Id id : commands.atTurn) {
        if (loop.running.count(id) != 0)
            loop.watch.setAtTurn(id, now);
        const auto waiting = std::find_if(loop.waiting.begin(), loop.waiting.end(),
                                          [id](const auto& transfer) { return transfer->id == id; });
        if (waiting != loop.waiting.end()) {
            // Its turn has come: it goes first, and counts from when it starts.
            auto transfer = std::move(*waiting);
            loop.waiting.erase(waiting);
            transfer->atTurn = true;
            loop.waiting.push_front(std::move(transfer));
        }
    }
    return true;
}

// Every transfer ends, the ones still waiting for a connection too: whoever started one waits for
// its end, and after a cancel none is admitted any more.
void TransferDriver::cancelAll(Loop& loop) {
    // Takes the first entry afresh each time, because finish erases it from the map.
    while (!loop.running.empty())
        finish(loop, loop.running.begin()->first, CURLE_ABORTED_BY_CALLBACK, Cut::No);
    while (!loop.waiting.empty()) {
        std::unique_ptr<Transfer> transfer = std::move(loop.waiting.front());
        loop.waiting.pop_front();
        FinishedTransfer facts;
        facts.url = transfer->request.url;
        facts.cancelled = true;
        transfer->request.done(judgeFinishedTransfer(facts));
    }
}

void TransferDriver::admitWaiting(Loop& loop) {
    // A transfer that fails to begin does not enter the running map, so the loop goes straight on
    // to the next one. Cancel is asked again before each admission.
    while (!loop.waiting.empty() && loop.running.size() < m_maxConnections && !m_settings.cancelled()) {
        std::unique_ptr<Transfer> transfer = std::move(loop.waiting.front());
        loop.waiting.pop_front();
        begin(loop, std::move(transfer));
    }
}

// Either puts the transfer into the running map or reports the failure through `done` and lets it
// be destroyed.
void TransferDriver::begin(Loop& loop, std::unique_ptr<Transfer> transfer) {
    transfer->watch = &loop.watch;
    transfer->settings = &m_settings;
    // 206 is HTTP's Partial Content; a plain 200 would bring the whole file instead of the range.
    transfer->gate.required = transfer->request.range.empty() ? 0 : 206;
    transfer->handle = curl_easy_init();
    const std::string& url = transfer->request.url;
    if (transfer->handle == nullptr) {
        transfer->request.done(Failure::error("OpenURL " + url + ": libcurl cannot create a transfer"));
        return;
    }
    // The watch applies the time-out, which may change while the transfer runs.
    configureGet(transfer->handle, url, 0, 0, transfer->errorText, m_settings.certificateAuthorities());
    if (!transfer->request.range.empty())
        curl_easy_setopt(transfer->handle, CURLOPT_RANGE, transfer->request.range.c_str());
    // The pointer stays good after the later move into the map, which hands over ownership and
    // leaves the object where it is.
    curl_easy_setopt(transfer->handle, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(transfer->handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(transfer->handle, CURLOPT_WRITEDATA, transfer.get());
    // Without this curl leaves the progress callback uncalled, and Cancel would not be noticed
    // there.
    curl_easy_setopt(transfer->handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(transfer->handle, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(transfer->handle, CURLOPT_XFERINFODATA, transfer.get());
    if (curl_multi_add_handle(m_multi, transfer->handle) != CURLM_OK) {
        transfer->request.done(Failure::error("OpenURL " + url + ": libcurl cannot start the transfer"));
        return;
    }
    const StallWatch::Millis now = nowMillis();
    const Id id = transfer->id;
    // The window opens here, so time spent waiting for a place does not count towards a stall.
    loop.watch.started(id, now);
    if (transfer->atTurn)
        loop.watch.setAtTurn(id, now);
    loop.running.emplace(id, std::move(transfer));
}

// The id must be in the running map, as the lookup is not checked. The transfer leaves the map,
// curl and the watch before its outcome is reported. No lock is held during `done`, so it may call
// start, drop or setAtTurn, which merely queue commands for the next pass.
void TransferDriver::finish(Loop& loop, Id id, int curlCode, Cut cut) {
    const auto found = loop.running.find(id);
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    loop.running.erase(found);
    curl_multi_remove_handle(m_multi, transfer->handle);
    loop.watch.finished(id);

    FinishedTransfer facts;
    facts.url = transfer->request.url;
    facts.curlCode = curlCode;
    facts.curlMessage = transfer->errorText;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &facts.httpStatus);
    facts.badStatus = transfer->gate.badStatus;
    facts.cancelled = m_settings.cancelled();
    facts.stalled = cut == Cut::Stalled;
    facts.madeWay = cut == Cut::MadeWay;
    facts.timeoutSeconds = m_settings.requestTimeout();
    facts.floorBytesPerSecond = m_settings.stallFloor();
    facts.receiverStop = transfer->receiverStop;
    std::optional<Failure> outcome = judgeFinishedTransfer(facts);
    // The receiver is asked to finish when the transfer itself succeeded; a failure or exception
    // there replaces that success.
    if (!outcome) {
        try {
            outcome = transfer->request.receiver->finish();
        } catch (const std::exception& error) {
            outcome = Failure::error(error.what());
        }
    }
    transfer->request.done(std::move(outcome));
}

void TransferDriver::watchStalls(Loop& loop) {
    const StallWatch::Millis now = nowMillis();
    // After a look at 10000 ms, a pass at 10150 returns here and one at 10200 looks again.
    if (now - loop.lastWatch < watchMilliseconds)
        return;
    loop.lastWatch = now;
    const StallWatch::Actions actions = loop.watch.check(now, m_settings.requestTimeout());
    if (!actions.makeWay.empty() && m_madeWay)
        m_madeWay();
    // The code can be CURLE_OK because the verdict tests the made-way flag before it looks at
    // curl's result.
    for (Id id : actions.makeWay)
        finish(loop, id, CURLE_OK, Cut::MadeWay);
    for (Id id : actions.stalled)
        finish(loop, id, CURLE_OPERATION_TIMEDOUT, Cut::Stalled);
}

} // namespace patchmere
