#include "update/TransferDriver.h"

#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"
#include "testkit/UpdateSite.h"
#include "update/HttpTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace patchmere {
namespace {

using testkit::LoopbackServer;
using namespace std::chrono_literals;

class DiscardingSink : public BodySink {
public:
    std::optional<Failure> take(const std::uint8_t*, std::size_t) override { return std::nullopt; }
    std::optional<Failure> finish() override { return std::nullopt; }
};

// One transfer's outcome, as its `done` reports it.
struct Ending {
    std::promise<std::optional<Failure>> promise;
    std::future<std::optional<Failure>> future = promise.get_future();

    TransferDriver::Request request(const std::string& url) {
        return {url, std::make_shared<DiscardingSink>(),
                [this](std::optional<Failure> outcome) { promise.set_value(std::move(outcome)); }};
    }
    bool endedCancelled() {
        if (future.wait_for(10s) != std::future_status::ready)
            return false;
        const auto outcome = future.get();
        return outcome && outcome->reason.ends_with(": cancelled");
    }
};

// Whoever started a transfer waits for its end: a cancel must end the ones still waiting for a
// connection and the ones started after it, not only those running.
TEST(TransferDriver, ACancelEndsEveryTransferRunningWaitingOrStartedAfter) {
    testkit::TempDir site;
    testkit::writeFile(site / "stalls", testkit::patterned(100000, 1));
    testkit::writeFile(site / "waits", "a file");
    LoopbackServer server(site.path());
    server.setFault("/stalls", LoopbackServer::Fault::Stall);
    HttpTransfer settings{60};
    // Before the driver, so that they outlive its thread.
    Ending running;
    Ending waiting;
    Ending after;
    TransferDriver driver(settings, 1);

    driver.start(running.request(server.url("/stalls")));
    for (int i = 0; i < 1000 && server.hits("/stalls") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.hits("/stalls"), 1);
    driver.start(waiting.request(server.url("/waits")));
    settings.Cancel();

    EXPECT_TRUE(running.endedCancelled());
    EXPECT_TRUE(waiting.endedCancelled());
    driver.start(after.request(server.url("/waits")));
    EXPECT_TRUE(after.endedCancelled());
    EXPECT_EQ(server.hits("/waits"), 0);
}

} // namespace
} // namespace patchmere
