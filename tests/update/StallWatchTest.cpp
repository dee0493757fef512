#include "update/StallWatch.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace patchmere {
namespace {

using Id = StallWatch::Id;

// Transfers receiving at steady speeds, looked at every 200 ms for `seconds`; the first second at
// which the watch cut or stopped each one.
struct Transfer {
    Id id;
    long bytesPerSecond;
    long startsAtMs = 0;
    long turnAtMs = -1; ///< when its entry's turn comes; -1: never
    long stopsAtMs = -1; ///< its speed drops to 0 from then on; -1: never
};

struct Expected {
    Id id;
    long cutAtMs; ///< -1: never cut
    bool madeWay = false;
};

struct Row {
    const char* name;
    long timeoutSeconds;
    std::vector<Transfer> transfers;
    std::vector<Expected> expected;
    long raiseTimeoutToAtMs = -1; ///< the time-out becomes 480 s from then on
    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class StallWatchTest : public ::testing::TestWithParam<Row> {};

TEST_P(StallWatchTest, CutsOnlyWhatOneDownloadAtATimeWouldCut) {
    const Row& row = GetParam();
    constexpr long floor = 1000;
    constexpr long stepMs = 200;
    StallWatch watch(floor);
    std::map<Id, long> cutAt;
    std::map<Id, bool> madeWay;
    std::set<Id> running;
    for (long now = 0; now <= 20000; now += stepMs) {
        for (const Transfer& transfer : row.transfers) {
            if (transfer.startsAtMs == now) {
                watch.started(transfer.id, now);
                running.insert(transfer.id);
            }
            if (transfer.turnAtMs == now)
                watch.setAtTurn(transfer.id, now);
            const bool flowing = transfer.stopsAtMs < 0 || now < transfer.stopsAtMs;
            if (running.count(transfer.id) != 0 && now > transfer.startsAtMs && flowing)
                watch.received(transfer.id, static_cast<std::uint64_t>(transfer.bytesPerSecond * stepMs / 1000));
        }
        const long timeout = row.raiseTimeoutToAtMs >= 0 && now >= row.raiseTimeoutToAtMs ? 480 : row.timeoutSeconds;
        const StallWatch::Actions actions = watch.check(now, timeout);
        for (Id id : actions.stalled) {
            cutAt.emplace(id, now);
            running.erase(id);
        }
        for (Id id : actions.makeWay) {
            cutAt.emplace(id, now);
            madeWay[id] = true;
            running.erase(id);
        }
    }
    for (const Expected& expected : row.expected) {
        SCOPED_TRACE("transfer " + std::to_string(expected.id));
        const auto found = cutAt.find(expected.id);
        EXPECT_EQ(found == cutAt.end() ? -1 : found->second, expected.cutAtMs);
        EXPECT_EQ(madeWay[expected.id], expected.madeWay);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, StallWatchTest,
    ::testing::Values(
        Row{"AtTheFloorAloneIsNoStall", 2, {{1, 1000, 0, 0}}, {{1, -1}}},
        Row{"UnderTheFloorAloneIsCutAfterOneTimeOut", 2, {{1, 500, 0, 0}}, {{1, 2000}}},
        // The average over the last two seconds falls under the floor at 4.6 s.
        Row{"SilenceAfterAGoodStartIsCutWhenTheWindowsAverageFalls", 2, {{1, 5000, 0, 0, 3000}}, {{1, 4600}}},
        Row{"ATimeOutRaisedMidWindowAppliesAtOnce", 2, {{1, 0, 0, 0}}, {{1, -1}}, 1000},
        // Four sharing a link that carries 2000 bytes a second: alone each would be above the floor.
        Row{"TheEntryAtItsTurnGetsTheLinkAloneWhenItFallsUnderTheFloor",
            2,
            {{1, 500, 0, 0}, {2, 500, 0}, {3, 500, 0}, {4, 500, 0}},
            {{1, 3000}, {2, 1000, true}, {3, 1000, true}, {4, 1000, true}}},
        // Silent from 2.5 s; judged from its turn at 3 s it is cut at 5 s, not at 3.4 s.
        Row{"ItsWindowStartsAtItsTurnNotWhenItWasStartedAhead", 2, {{1, 1500, 0, 3000, 2500}}, {{1, 5000}}},
        Row{"AFastEntryAtItsTurnLeavesTheOthersAlone",
            2,
            {{1, 4000, 0, 0}, {2, 1500, 0}, {3, 600, 0}},
            {{1, -1}, {2, -1}, {3, 2000}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
