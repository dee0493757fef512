#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace patchmere {

/// Decides when transfers that share one link count as stalled, so that running several at once
/// never cuts a transfer that running it alone would have let finish. A transfer stalls when it
/// stays under the speed floor for a whole time-out window. The transfer whose turn it is gets
/// the link alone as soon as it falls under the floor beside others: they are to make way (be
/// stopped), its window starts again, and only then can it stall. Times are milliseconds on any
/// steady clock.
class StallWatch {
public:
    using Id = std::uint64_t;
    using Millis = std::int64_t;

    /// floorBytesPerSecond: the slowest speed that is not a stall; probeMillis: how long the
    /// transfer at its turn may stay under the floor beside others before they make way.
    explicit StallWatch(long floorBytesPerSecond, Millis probeMillis = 1000);

    void started(Id id, Millis now);
    void received(Id id, std::uint64_t bytes);
    void finished(Id id);
    /// id's turn has come: a transfer that one download at a time would only start now is judged
    /// from now on.
    void setAtTurn(Id id, Millis now);

    struct Actions {
        std::vector<Id> stalled;  ///< cut these: they stayed under the floor for the time-out
        std::vector<Id> makeWay;  ///< stop these: the transfer at its turn needs the link alone
    };
    /// Looks at every transfer with the time-out now in force; call it often (at least every
    /// few hundred milliseconds). The transfers named are forgotten.
    Actions check(Millis now, long timeoutSeconds);

private:
    struct Sample {
        Millis at;
        std::uint64_t bytes;
    };
    struct Transfer {
        Millis since = 0; ///< start of the window it is judged over
        std::uint64_t bytes = 0;
        std::deque<Sample> samples;
    };

    static void restart(Transfer& transfer, Millis now);
    /// Bytes received over the last `span` ms, or nothing when it has not been watched that long.
    static std::optional<std::uint64_t> receivedOver(const Transfer& transfer, Millis now, Millis span);

    long m_floor;
    Millis m_probe;
    std::map<Id, Transfer> m_transfers;
    std::optional<Id> m_atTurn;
};

} // namespace patchmere
