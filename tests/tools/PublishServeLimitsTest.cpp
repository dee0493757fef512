/*
 * Checks that a SiteServer keeps answering when clients or its log output stall, and that it
 * bounds the ranges of one request. QuietClient holds a raw socket open after sending part of a
 * request or nothing, while rawRequest plays the well-behaved client. StalledPipe offers a log
 * stream whose reader starts only on drain(), so the log's writer can be blocked for as long as a
 * test needs. With such a pipe the order is fixed: drain, end the server or log, close the writer,
 * then read the text. On Windows a single skipped test takes the place of all this.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(PublishServeLimits, OnWindows) {
    GTEST_SKIP() << "these tests drive the server through raw POSIX sockets and poll(); not ported to Winsock yet";
}
#else
#include "PublishTestSupport.h"

#include "testkit/TempDir.h"
#include "tools/publish/RequestLog.h"
#include "tools/publish/SiteServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// A connection to 127.0.0.1:port that has sent `sent` and then goes quiet.
class QuietClient {
public:
    // The constructor returns only with a live connection; failing to get a socket and failing to
    // connect both end in the same exception.
    QuietClient(int port, const std::string& sent) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        // MSG_NOSIGNAL turns a write to a connection that the server has already closed into an
        // error, where SIGPIPE would end the whole test program.
        if (!sent.empty())
            ::send(m_socket, sent.data(), sent.size(), MSG_NOSIGNAL);
    }
    ~QuietClient() { ::close(m_socket); }
    // The object owns its descriptor; a copy would close the same number a second time.
    QuietClient(const QuietClient&) = delete;
    QuietClient& operator=(const QuietClient&) = delete;

    /// True while the server has neither closed the connection nor answered on it.
    bool stillWaiting() const {
        char byte = 0;
        // MSG_PEEK leaves any answer in the queue, and MSG_DONTWAIT returns at once. A result of 1
        // means the server answered and 0 that it closed; only -1 with "would block" means that
        // nothing has happened.
        return ::recv(m_socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    /// True when the server closed the connection within seconds (whatever it sent before).
    bool closedWithin(int seconds) const {
        char buffer[512];
        // Each round waits at most 100 ms, so 60 seconds give 600 rounds. Rounds in which data
        // arrives end sooner, which makes the limit an upper bound.
        for (int waited = 0; waited < seconds * 10; ++waited) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                // Data sent before the close is read and dropped. Only end of stream, or a reset,
                // counts as closed.
                const auto got = ::recv(m_socket, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno == ECONNRESET))
                    return true;
            }
        }
        return false;
    }

private:
    int m_socket;
};

struct Quiet {
    const char* name;
    const char* sent;
};

void PrintTo(const Quiet& row, std::ostream* out) {
    *out << row.name;
}

// The rows stop at three stages: before any byte, in the middle of the request line, and after
// complete header lines but without the blank line that ends a request's head.
const Quiet quietClients[] = {
    {"Idle", ""},
    {"HalfARequestLine", "GET /index.txt HT"},
    {"HeadersNeverEnd", "GET /index.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
};

// Sets both limits alike, because a client may stall before its request starts or in the middle of
// it, and the tests do not care which limit applies.
ServeLimits timeOutsOf(int seconds) {
    ServeLimits limits;
    limits.idleTimeout = std::chrono::seconds(seconds);
    limits.ioTimeout = std::chrono::seconds(seconds);
    return limits;
}

TEST(PublishServeQuietClientsTogether, DoNotHoldUpAWellBehavedOne) {
    testkit::TempDir dir;
    testkit::writeTree(dir / "site", {{"index.txt", "top"}});
    // Long time-outs: the quiet clients must still be connected when the good one is answered.
    SiteServer server(dir / "site", nullptr, timeOutsOf(120));
    const int port = server.start("127.0.0.1", 0);

    // QuietClient can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QuietClient>> quiet;
    for (int i = 0; i < 64; ++i) {
        // The index runs through the three kinds in turn: 64 connections make 22 idle ones and 21
        // of each other kind.
        quiet.push_back(std::make_unique<QuietClient>(port, quietClients[i % std::size(quietClients)].sent));
        // The listen queue is short; a burst of connections would wait for SYN retransmits.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const testkit::RawResponse response = testkit::rawRequest(port, "GET", "/index.txt");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "top");
    for (const auto& client : quiet)
        EXPECT_TRUE(client->stillWaiting());
    // Closes the 64 connections before stop(), so that stopping does not meet clients whose
    // time-out is two minutes away.
    quiet.clear();
    server.stop();
}

class PublishServeQuietClients : public ::testing::TestWithParam<Quiet> {};

TEST_P(PublishServeQuietClients, AreCutAfterTheTimeOut) {
    testkit::TempDir dir;
    // The site folder is empty: no client here completes a request, so no file is ever needed.
    SiteServer server(dir.path(), nullptr, timeOutsOf(1));
    const QuietClient client(server.start("127.0.0.1", 0), GetParam().sent);
    // A wide margin over the one-second time-out for slow machines; the call returns as soon as
    // the connection is closed.
    EXPECT_TRUE(client.closedWithin(60));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PublishServeQuietClients, ::testing::ValuesIn(quietClients),
                         [](const auto& row) { return std::string(row.param.name); });

// Makes one-byte ranges that do not overlap: a count of 3 gives "Range: bytes=0-0,1-1,2-2" and the
// line end.
std::string rangesHeader(int count) {
    std::ostringstream header;
    header << "Range: bytes=";
    for (int i = 0; i < count; ++i)
        header << (i == 0 ? "" : ",") << i << '-' << i;
    header << "\r\n";
    return header.str();
}

struct RangeCase {
    const char* name;
    std::string header;
    int status;
    const char* body; ///< nullptr: not checked
};

void PrintTo(const RangeCase& row, std::ostream* out) {
    *out << row.name;
}

class PublishServeRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PublishServeRanges, AnswersOnlyWhatItCanSendWhole) {
    testkit::TempDir dir;
    // The file has 36 bytes, so the last valid position is 35. The rows below are worked out from
    // this length.
    testkit::writeTree(dir / "site", {{"digits.txt", "0123456789abcdefghijklmnopqrstuvwxyz"}});
    ServeLimits limits;
    // Set here and not left to the default, because the rows with 16 and 17 ranges sit on either
    // side of it.
    limits.maxRanges = 16;
    SiteServer server(dir / "site", nullptr, limits);
    const auto response =
        testkit::rawRequest(server.start("127.0.0.1", 0), "GET", "/digits.txt", GetParam().header);
    EXPECT_EQ(response.status, GetParam().status);
    if (GetParam().body != nullptr) {
        EXPECT_EQ(response.body, GetParam().body);
    }
    if (response.status == 206 && GetParam().body == nullptr) {
        // Several ranges come back as one multipart body; its separators are the server's choice,
        // so only the content type is checked.
        EXPECT_NE(response.head.find("multipart/byteranges"), std::string::npos);
    }
    if (response.status == 416) {
        // A refusal must not carry the file along: "0123" is how its content begins.
        EXPECT_EQ(response.body.find("0123"), std::string::npos);
    }
}

// With 17 ranges the last one is 16-16, still inside the file, so only the limit can explain the
// 416. Bytes 30-100 start inside the file but are expected to be refused, not shortened to 30-35.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PublishServeRanges,
    ::testing::Values(RangeCase{"One", "Range: bytes=2-4\r\n", 206, "234"},
                      RangeCase{"Suffix", "Range: bytes=-3\r\n", 206, "xyz"},
                      RangeCase{"OpenEnded", "Range: bytes=33-\r\n", 206, "xyz"},
                      RangeCase{"AsManyAsAllowed", rangesHeader(16), 206, nullptr},
                      RangeCase{"OneTooMany", rangesHeader(17), 416, nullptr},
                      RangeCase{"Hundreds", rangesHeader(500), 416, nullptr},
                      RangeCase{"StartPastTheEnd", "Range: bytes=100-200\r\n", 416, nullptr},
                      RangeCase{"EndPastTheEnd", "Range: bytes=30-100\r\n", 416, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The read end of a pipe that nobody reads until drain() is called.
class StalledPipe {
public:
    StalledPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        m_read = ends[0];
        // The buffer takes over the write end and closes it when destroyed; the read end stays
        // with this class and is closed in the destructor.
        m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(ends[1], std::ios::out);
        m_stream = std::make_unique<std::ostream>(m_buffer.get());
    }
    // The order prevents a hang: the drainer returns only at end of file, which comes once the
    // writer is closed. The read end goes last, when no thread uses it any more.
    ~StalledPipe() {
        closeWriter();
        if (m_drainer.joinable())
            m_drainer.join();
        ::close(m_read);
    }
    std::ostream& stream() { return *m_stream; }
    /// Starts reading everything into text(); the writer's end is closed by closeWriter().
    void drain() {
        // The thread works on this object's members, so the object must stay in place until the
        // join. m_text belongs to the thread until then.
        m_drainer = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const auto got = ::read(m_read, buffer, sizeof buffer);
                // 0 means that the write end is closed and the pipe is empty; an error ends the
                // thread as well.
                if (got <= 0)
                    return;
                m_text.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    void closeWriter() {
        // The stream points to the buffer, so it goes first. Destroying the buffer flushes what it
        // still holds and closes the descriptor. A second call finds both empty and does nothing.
        m_stream.reset();
        m_buffer.reset();
    }
    /// All that was read; call after closeWriter().
    const std::string& text() {
        // Waiting for the thread makes the text complete and free to read. With the writer still
        // open, this would wait forever.
        if (m_drainer.joinable())
            m_drainer.join();
        return m_text;
    }

private:
    int m_read = -1;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
    std::thread m_drainer;
    std::string m_text;
};

TEST(PublishServeLog, AStalledLogNeverHoldsUpARequest) {
    testkit::TempDir dir;
    testkit::writeTree(dir / "site", {{"index.txt", "top"}});
    StalledPipe pipe;
    {
        // The inner scope ends the server, which logs to the pipe's stream, before closeWriter()
        // destroys that stream.
        SiteServer server(dir / "site", &pipe.stream());
        const int port = server.start("127.0.0.1", 0);
        // Long targets fill the pipe's 64 KiB after a few dozen requests.
        const std::string target = "/index.txt?" + std::string(2000, 'x');
        int answered = 0;
        // Stops at the first answer other than 200, so a failure reports how many requests got
        // through.
        while (answered < 200 && testkit::rawRequest(port, "GET", target).status == 200)
            ++answered;
        EXPECT_EQ(answered, 200);
        // Reading has to start before the server goes out of scope, since a log writer stuck on
        // the full pipe could not finish otherwise.
        pipe.drain();
    }
    pipe.closeWriter();
    EXPECT_NE(pipe.text().find("GET /index.txt?x"), std::string::npos);
}

TEST(PublishServeLog, DropsLinesWhileTheOutputIsStalledAndSaysHowMany) {
    StalledPipe pipe;
    {
        // Declared after the pipe and inside its own scope, so the log is gone before its stream
        // is closed.
        RequestLog log(pipe.stream(), 4);
        const std::string filler(70000, 'f'); // more than a pipe holds: the writer blocks on it
        log.add(filler);
        for (int i = 0; i < 100; ++i)
            log.add("line " + std::to_string(i));
        // Called only after all 100 lines were added, so each add() ran while nobody was reading.
        // It also frees the blocked writer before the log is destroyed.
        pipe.drain();
    }
    pipe.closeWriter();
    const std::string& text = pipe.text();
    // rfind with position 0 can match only at the start, so this checks that the long line came
    // out first and whole.
    EXPECT_EQ(text.rfind(std::string(70000, 'f') + "\n", 0), 0u);
    EXPECT_NE(text.find("log lines dropped: the output did not keep up"), std::string::npos);
    // Whatever was kept keeps its order.
    std::size_t last = 0;
    for (int i = 0; i < 100; ++i) {
        const auto at = text.find("line " + std::to_string(i) + "\n");
        if (at == std::string::npos)
            continue;
        // Every kept line lies behind the 70,000 filler bytes, so the starting value 0 is below
        // the first position found.
        EXPECT_GT(at, last);
        last = at;
    }
}

} // namespace
} // namespace patchmere
#endif
