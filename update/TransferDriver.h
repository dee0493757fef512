#pragma once

#include "update/BodySink.h"
#include "update/Outcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef void CURLM; // curl's own declaration, so this header needs no curl headers

namespace patchmere {

class HttpTransfer;

/// Runs GET transfers on a thread of its own through one curl multi handle, over keep-alive
/// connections (HTTP/2 multiplexing where the server offers it), and does nothing else: what to
/// fetch is the caller's business. At most maxConnections transfers run at once; the others wait
/// in the order they were started, a transfer whose turn has come first. A transfer is judged
/// stalled by a StallWatch over the time-out in force on the run's HttpTransfer at that moment,
/// and the transfer whose turn it is gets the link alone when it falls under the speed floor: the
/// others are stopped (their outcome says they made way). Cancel() on the HttpTransfer ends every
/// transfer at once.
class TransferDriver {
public:
    using Id = std::uint64_t;
    struct Request {
        std::string url;
        std::shared_ptr<BodySink> receiver;
        /// Called once on the driver's thread with the transfer's outcome (nothing: success), after
        /// the receiver has finished. Never called for a dropped transfer.
        std::function<void(std::optional<Failure>)> done;
        /// Bytes first-last of the body (HTTP Range), or empty for all of it. A server that answers
        /// with anything but that part fails the transfer.
        std::string range = {};
    };

    /// settings gives the time-out in force, the speed floor, the trusted certificates and Cancel.
    /// madeWay is called on the driver's thread, before their `done`, whenever transfers are
    /// stopped to give the link to the one at its turn. Throws RuntimeError when curl cannot start.
    TransferDriver(const HttpTransfer& settings, unsigned maxConnections, std::function<void()> madeWay = {});
    /// Stops every transfer; none of their `done` is called.
    ~TransferDriver();
    TransferDriver(const TransferDriver&) = delete;
    TransferDriver& operator=(const TransferDriver&) = delete;

    /// Queues a transfer. Safe from any thread.
    Id start(Request request);
    /// Stops a transfer and forgets it: its `done` is never called, and the driver lets go of its
    /// receiver soon after. Safe from any thread, also for a transfer that has already ended.
    void drop(Id id);
    /// The transfer's entry has reached its turn (see StallWatch). Safe from any thread.
    void setAtTurn(Id id);

private:
    struct Transfer;
    struct Commands;
    struct Loop;
    void run();
    bool takeCommands(Loop& loop);
    void cancelAll(Loop& loop);
    void admitWaiting(Loop& loop);
    void begin(Loop& loop, std::unique_ptr<Transfer> transfer);
    enum class Cut { No, Stalled, MadeWay };
    void finish(Loop& loop, Id id, int curlCode, Cut cut);
    void watchStalls(Loop& loop);
    void wake();

    const HttpTransfer& m_settings;
    unsigned m_maxConnections;
    std::function<void()> m_madeWay;
    CURLM* m_multi = nullptr;

    std::mutex m_mutex;
    std::unique_ptr<Commands> m_commands;
    Id m_nextId = 1;
    bool m_stop = false;

    std::thread m_thread;
};

} // namespace patchmere
