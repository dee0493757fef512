/*
 * Fetches byte ranges of files into memory and hands each over under a ticket. start() gives the
 * driver a sink and a callback; the callback records the outcome and wakes take(), which waits for
 * it and moves the bytes out. The part records and their mutex live in a shared block that the
 * callbacks co-own, so one that runs after the PartFetches is gone still finds them.
 */
#include "update/PartFetches.h"

#include "update/BodySink.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace patchmere {

namespace {

// How often a wait looks at the stop request.
constexpr auto stopPoll = std::chrono::milliseconds(100);

// A part's bytes in memory, never more than were asked for.
class PartSink : public BodySink {
public:
    PartSink(std::uint64_t expected, bool exact) : m_expected(expected), m_exact(exact) {}

    // Refuses a block whole, before storing any of it, once the total would pass m_expected: with
    // 100 bytes asked for and 90 held, a block of 11 is refused.
    std::optional<Failure> take(const std::uint8_t* data, std::size_t size) override {
        if (m_bytes.size() + size > m_expected)
            return Failure::refused("the part runs past the " + std::to_string(m_expected) + " bytes asked for");
        if (m_bytes.empty())
            m_bytes.reserve(static_cast<std::size_t>(m_expected));
        m_bytes.insert(m_bytes.end(), data, data + size);
        return std::nullopt;
    }

    std::optional<Failure> finish() override {
        // An empty part is refused even without exact; a short one passes only without it.
        if (m_bytes.empty() || (m_exact && m_bytes.size() != m_expected))
            return Failure::refused("the part has " + std::to_string(m_bytes.size()) + " bytes, not " +
                                    std::to_string(m_expected));
        return std::nullopt;
    }

    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::uint64_t m_expected;
    bool m_exact;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

struct PartFetches::Part {
    std::shared_ptr<PartSink> sink;
    TransferDriver::Id transfer = 0;
    bool done = false;
    std::optional<Failure> failure;
};

struct PartFetches::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Ticket, std::shared_ptr<Part>> parts;
    Ticket next = 0;
};

PartFetches::PartFetches(TransferDriver& driver, std::function<bool()> stopped)
    : m_driver(driver), m_stopped(std::move(stopped)), m_shared(std::make_shared<Shared>()) {}

PartFetches::~PartFetches() {
    std::lock_guard lock(m_shared->mutex);
    // Parts not done include those whose take() ended on a stop, since that leaves them in the
    // map.
    for (const auto& [ticket, part] : m_shared->parts)
        if (!part->done)
            m_driver.drop(part->transfer);
}

PartFetches::Ticket PartFetches::start(const std::string& url, std::uint64_t first, std::uint64_t last, bool exact) {
    auto part = std::make_shared<Part>();
    // Both ends are inclusive: 0 to 99 makes 100 bytes.
    part->sink = std::make_shared<PartSink>(last - first + 1, exact);
    // Held until the transfer id is stored, so a callback on the driver's thread cannot mark the
    // part done before that.
    std::lock_guard lock(m_shared->mutex);
    const Ticket ticket = m_shared->next++;
    m_shared->parts.emplace(ticket, part);
    part->transfer = m_driver.start({url, part->sink,
                                     [shared = m_shared, part](std::optional<Failure> outcome) {
                                         {
                                             std::lock_guard doneLock(shared->mutex);
                                             part->failure = std::move(outcome);
                                             part->done = true;
                                         }
                                         shared->changed.notify_all();
                                     },
                                     std::to_string(first) + "-" + std::to_string(last)});
    return ticket;
}

Outcome<std::vector<std::uint8_t>> PartFetches::take(Ticket ticket) {
    std::unique_lock lock(m_shared->mutex);
    const auto found = m_shared->parts.find(ticket);
    if (found == m_shared->parts.end())
        return Failure::error("PartFetches: no such part");
    const std::shared_ptr<Part> part = found->second;
    while (!part->done) {
        if (m_stopped())
            return Failure::error("the download was stopped");
        // The wait is timed because a stop request does not notify changed. A part already done is
        // handed over without asking m_stopped.
        m_shared->changed.wait_for(lock, stopPoll);
    }
    // A ticket is good for one result, failed or not; taking it again gives the "no such part"
    // error.
    m_shared->parts.erase(ticket);
    if (part->failure)
        return *part->failure;
    return std::move(part->sink->bytes());
}

std::size_t PartFetches::inFlight() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->parts.size();
}

} // namespace patchmere
