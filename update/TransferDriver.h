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
/// fetch is the caller's business. A transfer is judged stalled by a StallWatch over the time-out
/// in force on the run's HttpTransfer at that moment, and the transfer whose turn it is gets the
/// link alone when it falls under the speed floor: the others are stopped (their outcome says
/// they made way). Cancel() on the HttpTransfer ends every transfer at once.
class TransferDriver {
public:
    using Id = std::uint64_t;
    struct Request {
        std::string url;
        std::shared_ptr<BodySink> receiver;
        /// Called once on the driver's thread with the transfer's outcome (nothing: success), after
        /// the receiver has finished. Never called for a dropped transfer.
        std::function<void(std::optional<Failure>)> done;
    };

    /// settings gives the time-out in force, the speed floor, the trusted certificates and Cancel.
    /// maxConnections bounds the connections to one host. madeWay is called on the driver's
    /// thread, before their `done`, whenever transfers are stopped to give the link to the one at
    /// its turn. Throws RuntimeError when curl cannot start.
    TransferDriver(const HttpTransfer& settings, unsigned maxConnections, std::function<void()> madeWay = {});
    /// Stops every transfer; none of their `done` is called.
    ~TransferDriver();
    TransferDriver(const TransferDriver&) = delete;
    TransferDriver& operator=(const TransferDriver&) = delete;

    /// Queues a transfer; it starts at the driver's next turn. Safe from any thread.
    Id start(Request request);
    /// Stops a transfer and forgets it: its `done` is never called, and the driver lets go of its
    /// receiver soon after. Safe from any thread, also for a transfer that has already ended.
    void drop(Id id);
    /// The transfer's entry has reached its turn (see StallWatch). Safe from any thread.
    void setAtTurn(Id id);

private:
    struct Transfer;
    struct Commands;
    void run();
    void wake();

    const HttpTransfer& m_settings;
    std::function<void()> m_madeWay;
    CURLM* m_multi = nullptr;

    std::mutex m_mutex;
    std::unique_ptr<Commands> m_commands;
    Id m_nextId = 1;
    bool m_stop = false;

    std::thread m_thread;
};

} // namespace patchmere
