/*
 * Checks HttpTransfer and DownloadFileX over real sockets on 127.0.0.1. The fixture writes a
 * binary body into a temporary folder served by a LoopbackServer, and a test retrieves it through
 * one HttpTransfer, often after giving the path a fault to act out. ScriptedServer takes over
 * where a test needs its own handlers. HttpTransfer reports failure by throwing RuntimeError,
 * while DownloadFileX reports it by returning false and must leave the destination as it was. The
 * transfer keeps its time-out and its cancelled state between retrievals, so the order of calls
 * within a test matters.
 */
#include "testkit/UpdateSite.h"

#include "support/RuntimeError.h"
#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"
#include "update/DownloadFileX.h"
#include "update/HttpTransfer.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <ostream>

#include <chrono>
#include <thread>

namespace patchmere {
namespace {

using testkit::LoopbackServer;
using Fault = LoopbackServer::Fault;

// Built from the iterator range, so NUL bytes and the full length survive and a comparison with
// the body covers it to the end.
std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A URL on 127.0.0.1 where nothing listens any more.
std::string refusedUrl(const std::filesystem::path& root) {
    LoopbackServer gone(root);
    // The string is made while the server still holds its port. The server is destroyed on return,
    // so the caller gets an address that has just been given up.
    return gone.url("/file.bin");
}

// A hand-made server for what the folder server cannot do: redirects and a slow trickle.
class ScriptedServer {
public:
    explicit ScriptedServer(const std::function<void(httplib::Server&)>& routes) {
        // Handlers go in before the listening thread exists, so the route table is never changed
        // while requests are read from it.
        routes(m_server);
        // One request per connection, so stopping never waits for an idle keep-alive client.
        m_server.set_keep_alive_max_count(1);
        // Binding happens here and not on the thread, so the port is known and url() works as soon
        // as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // The thread uses this object through the captured pointer, so the object has to stay
        // where it is until the destructor has joined the thread.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ScriptedServer() {
        // stop() before the listener has started would be lost.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_server.stop();
        // stop() makes listen_after_bind() return, which lets the join finish. Destroying a thread
        // that is still joinable would end the whole test program.
        m_thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

class HttpTransferTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the folder and the body exist. The file is
    // written afresh for each test.
    void SetUp() override { testkit::writeFile(site / "file.bin", body); }

    // The default limit of 1 MiB lies well above the body, so a test that gives no limit cannot
    // fail on it.
    std::vector<std::uint8_t> fetch(const std::string& path, std::size_t maxBytes = 1 << 20) {
        transfer.URL = server.url(path);
        return transfer.OpenURL(maxBytes);
    }

    // Binary content with NUL bytes, so nothing may treat the body as text.
    const std::string body = std::string("\0\x01\x02 binary\r\n", 12) + testkit::patterned(100000);
    // Declared before the server, whose initializer needs the path. Destruction runs the other
    // way, so the server is gone before its folder is removed.
    testkit::TempDir site;
    LoopbackServer server{site.path()};
    // A one-second time-out keeps the stall case short. The reason expected for that case contains
    // this number, so the two must change together.
    HttpTransfer transfer{1};
};

TEST_F(HttpTransferTest, ReturnsTheWholeBodyAndReusesTheTransferForLaterRetrievals) {
    EXPECT_EQ(text(fetch("/file.bin")), body);
    EXPECT_EQ(text(fetch("/file.bin")), body);
    // Two hits show that the second body came from the server again and not from a copy kept in
    // the transfer.
    EXPECT_EQ(server.hits("/file.bin"), 2);
}

struct FailureCase {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }
    Fault fault;
    const char* reason; ///< expected in what() after the URL
};

class HttpTransferFailureTest : public HttpTransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpTransferFailureTest, IsARuntimeErrorNamingTheUrlAndTheReason) {
    server.setFault("/file.bin", GetParam().fault);
    try {
        // Only RuntimeError is caught below. An exception of another type leaves the test body and
        // GoogleTest reports it as a failure.
        fetch("/file.bin");
        FAIL() << "the transfer succeeded";
    } catch (const RuntimeError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(server.url("/file.bin")), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// The last argument turns the row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, HttpTransferFailureTest,
    ::testing::Values(FailureCase{"NotFound", Fault::NotFound, "HTTP status 404"},
                      FailureCase{"ServerErrorPage", Fault::ServerError, "HTTP status 500"},
                      FailureCase{"ConnectionCutMidBody", Fault::CutMidBody, "transfer closed"},
                      FailureCase{"StallPastTheTimeOut", Fault::Stall, "timed out, under 1024 bytes/s for 1 s"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(HttpTransferTest, RefusedConnectionAndForeignSchemesAreErrors) {
    // The second URL names a file that exists on many systems, so an error there comes from
    // refusing the scheme and not from a missing file.
    for (const std::string& url : {refusedUrl(site.path()), std::string("file:///etc/passwd")}) {
        transfer.URL = url;
        try {
            transfer.OpenURL(1 << 20);
            // Records the failure without leaving the loop, so the second URL is still tried.
            ADD_FAILURE() << url << " was fetched";
        } catch (const RuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find(url), std::string::npos) << error.what();
        }
    }
}

TEST_F(HttpTransferTest, BodyLimitFailsTheTransfer) {
    // The limit is inclusive: a body of exactly maxBytes passes, and a limit one byte lower makes
    // the same body throw.
    EXPECT_EQ(fetch("/file.bin", body.size()).size(), body.size());
    EXPECT_THROW(fetch("/file.bin", body.size() - 1), RuntimeError);
    // The stopped transfer leaves the object fit for the next one.
    EXPECT_EQ(text(fetch("/file.bin")), body);
}

TEST_F(HttpTransferTest, RequestTimeoutReplacesTheDefaultAndStays) {
    EXPECT_EQ(HttpTransfer().requestTimeout(), 60);
    EXPECT_EQ(transfer.requestTimeout(), 1);
    transfer.setRequestTimeout(480);
    // A retrieval in between shows that the new value outlasts a transfer and is not reset to the
    // constructor's.
    fetch("/file.bin");
    EXPECT_EQ(transfer.requestTimeout(), 480);
}

TEST_F(HttpTransferTest, CancelFromAnotherThreadEndsAStalledTransferAndEveryLaterOne) {
    // Far longer than the cancel takes to arrive, so the transfer cannot end by timing out first
    // and give another reason.
    transfer.setRequestTimeout(60);
    server.setFault("/file.bin", Fault::Stall);
    // Cancelled once the request has reached the server (a fixed pause can end before that on a
    // slow machine), so the cancel meets a stalled transfer, not one still connecting.
    std::thread quit([this] {
        // The deadline bounds the wait. If the request never arrives, Cancel() is still called
        // after ten seconds and the join below returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.hits("/file.bin") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The hit may be counted before the stall begins, so this leaves the server a moment to
        // get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        transfer.Cancel();
    });
    try {
        fetch("/file.bin");
        ADD_FAILURE() << "the stalled transfer returned";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("cancelled"), std::string::npos) << error.what();
    }
    quit.join();

    // With the fault gone the server would answer normally, so only the remembered cancel can make
    // the next fetch throw. The hit count staying at 1 shows that no second request was sent.
    server.setFault("/file.bin", Fault::None);
    EXPECT_THROW(fetch("/file.bin"), RuntimeError);
    EXPECT_EQ(server.hits("/file.bin"), 1);
}

TEST_F(HttpTransferTest, TransferUnderTheSpeedFloorForTheWholeTimeOutIsCut) {
    // Pieces every 200 ms for three seconds, longer than the 2 s time-out: never idle, so only the
    // average speed tells them apart. (libcurl measures the speed once a second, so 2 s is the
    // shortest time-out that a trickle can be told apart with.)
    struct Case {
        const char* name;
        std::size_t pieceSize;
        bool cut;
    };
    // Five pieces a second give 5 bytes/s for the first row and 5120 bytes/s for the second, on
    // either side of the floor of 1024 bytes/s.
    for (const Case c : {Case{"one byte a piece, 5 bytes/s", 1, true}, Case{"1 KiB a piece, 5 KiB/s", 1024, false}}) {
        SCOPED_TRACE(c.name);
        transfer.setRequestTimeout(2);
        const std::size_t pieceSize = c.pieceSize;
        ScriptedServer trickle([pieceSize](httplib::Server& routes) {
            // Captured by value at both levels, because the content provider runs after the
            // handler has returned.
            routes.Get("/slow", [pieceSize](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider(
                    "application/octet-stream", [pieceSize, sent = 0](size_t, httplib::DataSink& sink) mutable {
                        // The counter lives in the mutable lambda and lasts from call to call.
                        // After 15 pieces done() closes the chunked body, and true tells httplib
                        // that nothing went wrong.
                        if (sent == 15) {
                            sink.done();
                            return true;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        const std::string piece(pieceSize, static_cast<char>('a' + sent++));
                        // A write that fails because the client has gone returns false, which ends
                        // the provider early, so the server can stop without playing out the
                        // remaining pieces.
                        return sink.write(piece.data(), piece.size());
                    });
            });
        });
        transfer.URL = trickle.url("/slow");
        if (c.cut) {
            EXPECT_THROW(transfer.OpenURL(1 << 20), RuntimeError);
        } else {
            // 15 pieces of 1024 bytes make 15360, so a slow but acceptable transfer must also
            // arrive complete.
            EXPECT_EQ(transfer.OpenURL(1 << 20).size(), 15 * pieceSize);
        }
    }
}

TEST_F(HttpTransferTest, RedirectsAreFollowedWithinBoundsAndOnlyToHttp) {
    ScriptedServer redirects([](httplib::Server& routes) {
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/here");
        });
        routes.Get("/here", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("arrived", "text/plain");
        });
        // Redirects to itself without end, so only a bound on the number of redirects finishes
        // this retrieval.
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        // The first URL is plain http here, so the scheme has to be checked again for the
        // redirect's target.
        routes.Get("/local", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
    });
    transfer.URL = redirects.url("/moved");
    EXPECT_EQ(text(transfer.OpenURL(100)), "arrived");
    for (const char* path : {"/loop", "/local"}) {
        transfer.URL = redirects.url(path);
        EXPECT_THROW(transfer.OpenURL(100), RuntimeError) << path;
    }
}

// DownloadFileX: the server list's way in. The existing copy is what the player falls back to,
// so no failure may touch it.
class DownloadFileXTest : public HttpTransferTest {
protected:
    std::filesystem::path dest() const { return local / "connect.ini"; }
    // Kept apart from the served folder, so a listing shows just what DownloadFileX left beside
    // the destination.
    testkit::TempDir local;
};

// The new body has 4 bytes and the old copy 5000. Writing over the old one without truncating it
// would leave 4996 bytes of x behind.
TEST_F(DownloadFileXTest, ReplacesALongerCopyEntirely) {
    testkit::writeFile(site / "short.ini", "[S]\n");
    testkit::writeFile(dest(), std::string(5000, 'x'));
    EXPECT_TRUE(DownloadFileX(transfer, server.url("/short.ini"), dest()));
    EXPECT_EQ(testkit::readFile(dest()), "[S]\n");
    EXPECT_EQ(testkit::listFiles(local.path()), std::set<std::string>{"connect.ini"});
}

// The smallest body that counts as a success. An empty one is a failure in the table of the next
// test.
TEST_F(DownloadFileXTest, OneByteBodyIsASuccess) {
    testkit::writeFile(site / "one.ini", "x");
    EXPECT_TRUE(DownloadFileX(transfer, server.url("/one.ini"), dest()));
    EXPECT_EQ(testkit::readFile(dest()), "x");
}

TEST_F(DownloadFileXTest, FailuresLeaveTheExistingCopyWhole) {
    struct Case {
        const char* name;
        Fault fault;
        std::size_t maxBytes;
    };
    const Case cases[] = {
        {"empty body", Fault::Empty, maxServerListBytes},
        {"error page", Fault::ServerError, maxServerListBytes},
        {"not found", Fault::NotFound, maxServerListBytes},
        {"cut mid-body", Fault::CutMidBody, maxServerListBytes},
        {"over the limit", Fault::None, 1000},
    };
    const std::string old = "[Old Server]\nIP=10.0.0.5\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each row, so a copy damaged by one row cannot make the next one fail
        // as well.
        testkit::writeFile(dest(), old);
        // The last row sets Fault::None, which clears the fault of the row before, so only its
        // limit of 1000 bytes can make it fail.
        server.setFault("/file.bin", c.fault);
        EXPECT_FALSE(DownloadFileX(transfer, server.url("/file.bin"), dest(), c.maxBytes));
        EXPECT_EQ(testkit::readFile(dest()), old);
        EXPECT_EQ(testkit::listFiles(local.path()), std::set<std::string>{"connect.ini"});
    }
    testkit::writeFile(dest(), old);
    EXPECT_FALSE(DownloadFileX(transfer, refusedUrl(site.path()), dest()));
    EXPECT_EQ(testkit::readFile(dest()), old);
}

TEST_F(DownloadFileXTest, UnwritableDestinationIsFalse) {
    // The parent folder does not exist. The call has to return false without throwing and without
    // leaving a file elsewhere in the folder.
    EXPECT_FALSE(DownloadFileX(transfer, server.url("/file.bin"), local / "missing" / "connect.ini"));
    EXPECT_TRUE(testkit::listFiles(local.path()).empty());
}

} // namespace
} // namespace patchmere
