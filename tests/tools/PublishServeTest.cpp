/*
 * Starts a SiteServer on a temporary folder tree and checks, over real requests to its port, what
 * it answers and what it refuses. The parameterised suite builds one tree and one server for all
 * of its rows, and each row sends a single request and compares the status and, where one is
 * given, the body. The remaining tests start servers of their own to check the reported URL, a
 * start on a missing folder, and the way request targets are written to the log.
 */
#include "PublishTestSupport.h"

#include "support/RuntimeError.h"
#include "testkit/TempDir.h"
#include "tools/publish/SiteServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Each parameterised row searches its response for the opening words "TOP SECRET", so a change to
// this text must keep them or that search finds nothing.
constexpr const char* secret = "TOP SECRET: outside the served folder";

struct Target {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* body; ///< expected body for 200, nullptr to skip
    // Such rows are skipped when s_linkError holds a message.
    bool throughLink = false; ///< reaches a symbolic link
    bool controlInName = false; ///< reaches a file whose name holds a control character
};

// Names the row in test output.
void PrintTo(const Target& row, std::ostream* out) {
    *out << row.name;
}

// The state is static because gtest makes a new fixture object for each row, while the tree and
// the server are made once. Rows therefore must not depend on each other or change the tree.
class PublishServe : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() {
        s_dir = new testkit::TempDir;
        // The root is a subfolder of the temporary folder, so secret.txt lies one ".." above what
        // is served.
        const fs::path root = *s_dir / "site";
        testkit::writeTree(root, {{"update/a b.txt", "spaced"}, {"update/sub/c.txt", "nested"}, {"index.txt", "top"}});
#ifndef _WIN32
        // The row LineBreakInName asks for this file as "line%0Dbreak.txt".
        testkit::writeFile(root / "update" / "line\rbreak.txt", "broken");
#endif
        testkit::writeFile(*s_dir / "secret.txt", secret);
        // The name "site-other" begins with the root's own name, "site". A check that only
        // compared path text by prefix would take this folder for part of the root.
        testkit::writeFile(*s_dir / "site-other/secret.txt", secret);
        // Windows makes symbolic links only with a privilege (and wine not at all).
        std::error_code noLinks;
        // The error_code overload reports failure without throwing. Each later link is tried only
        // while noLinks is clear, because a successful call would clear an earlier error.
        fs::create_symlink(*s_dir / "secret.txt", root / "update" / "escape.txt", noLinks);
        if (!noLinks)
            fs::create_directory_symlink(s_dir->path(), root / "update" / "escape-folder", noLinks);
        // This link stays inside the root and must be served, unlike the two before it, which lead
        // to the folder above.
        if (!noLinks)
            fs::create_symlink(root / "update" / "a b.txt", root / "inner-link.txt", noLinks);
        s_linkError = noLinks ? noLinks.message() : std::string();
        s_server = new SiteServer(root);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the requests
        // use the number that start returns.
        s_port = s_server->start("127.0.0.1", 0);
    }
    static void TearDownTestSuite() {
        // The server goes first, while the folder it serves still exists.
        delete s_server;
        delete s_dir;
    }

    static testkit::TempDir* s_dir;
    static SiteServer* s_server;
    static int s_port;
    static std::string s_linkError; ///< why the links could not be made; empty when they were
};

testkit::TempDir* PublishServe::s_dir = nullptr;
SiteServer* PublishServe::s_server = nullptr;
int PublishServe::s_port = 0;
std::string PublishServe::s_linkError;

TEST_P(PublishServe, AnswersWithinTheFolderAndRefusesEveryWayOut) {
    const Target& target = GetParam();
    if (target.throughLink && !s_linkError.empty())
        GTEST_SKIP() << "this system cannot make the symbolic links: " << s_linkError;
#ifdef _WIN32
    if (target.controlInName)
        GTEST_SKIP() << "no Windows file name can hold a control character";
#endif
    // Rows such as DotDot mean something only if the target arrives with its dots and escapes as
    // written; many HTTP clients fold them before sending.
    const testkit::RawResponse response = testkit::rawRequest(s_port, target.method, target.target);
    EXPECT_EQ(response.status, target.status) << target.target;
    // This holds for error rows too, where the body is not compared otherwise.
    EXPECT_EQ(response.body.find("TOP SECRET"), std::string::npos) << target.target;
    // The Head row gives an empty string, not nullptr, so it does demand an empty body.
    if (target.body != nullptr) {
        EXPECT_EQ(response.body, target.body) << target.target;
    }
}

// The refusals differ by cause: 404 for nothing to serve inside the root, 405 for the method, 403
// for a way out and 400 for a target that cannot be read as a path. Repeated encoding counts as a
// way out: "%25252e" decodes to "%252e", then "%2e", then ".", and is expected to give 403, not
// 404. The last argument turns each row's name into the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, PublishServe,
    ::testing::Values(Target{"PlainFile", "GET", "/index.txt", 200, "top"},
                      Target{"EncodedSpace", "GET", "/update/a%20b.txt", 200, "spaced"},
                      Target{"Subfolder", "GET", "/update/sub/c.txt", 200, "nested"},
                      Target{"BackslashSeparator", "GET", "/update/sub\\c.txt", 200, "nested"},
                      Target{"EncodedBackslashSeparator", "GET", "/update/sub%5Cc.txt", 200, "nested"},
                      Target{"LineBreakInName", "GET", "/update/line%0Dbreak.txt", 200, "broken", false, true},
                      Target{"QueryIgnored", "GET", "/index.txt?v=2", 200, "top"},
                      Target{"LinkInside", "GET", "/inner-link.txt", 200, "spaced", true},
                      Target{"Head", "HEAD", "/update/sub/c.txt", 200, ""},
                      Target{"Missing", "GET", "/update/none.txt", 404, nullptr},
                      Target{"Folder", "GET", "/update/", 404, nullptr},
                      Target{"Post", "POST", "/index.txt", 405, nullptr},
                      Target{"Put", "PUT", "/update/new.txt", 405, nullptr},
                      Target{"Delete", "DELETE", "/index.txt", 405, nullptr},
                      Target{"DotDot", "GET", "/../secret.txt", 403, nullptr},
                      Target{"DotDotDeeper", "GET", "/update/../../secret.txt", 403, nullptr},
                      Target{"DotDotSibling", "GET", "/../site-other/secret.txt", 403, nullptr},
                      Target{"EncodedDots", "GET", "/%2e%2e/secret.txt", 403, nullptr},
                      Target{"EncodedDotsUpper", "GET", "/%2E%2E/secret.txt", 403, nullptr},
                      Target{"MixedDots", "GET", "/.%2e/secret.txt", 403, nullptr},
                      Target{"EncodedSlash", "GET", "/..%2fsecret.txt", 403, nullptr},
                      Target{"EncodedEverything", "GET", "/%2e%2e%2f%2e%2e%2fsecret.txt", 403, nullptr},
                      Target{"Backslashes", "GET", "/..\\secret.txt", 403, nullptr},
                      Target{"EncodedBackslash", "GET", "/update/..%5c..%5csecret.txt", 403, nullptr},
                      Target{"DoubleEncodedDots", "GET", "/%252e%252e/secret.txt", 403, nullptr},
                      Target{"DoubleEncodedSlash", "GET", "/update%252f..%252f..%252fsecret.txt", 403,
                             nullptr},
                      Target{"TripleEncoded", "GET", "/%25252e%25252e/secret.txt", 403, nullptr},
                      Target{"NulByte", "GET", "/index.txt%00/../../secret.txt", 403, nullptr},
                      Target{"SymlinkOut", "GET", "/update/escape.txt", 403, nullptr, true},
                      Target{"SymlinkFolderOut", "GET", "/update/escape-folder/secret.txt", 403, nullptr, true},
                      Target{"BadEscape", "GET", "/update/%zz", 400, nullptr},
                      Target{"NotAPath", "GET", "secret.txt", 400, nullptr},
                      Target{"AbsoluteForm", "GET", "http://127.0.0.1/../secret.txt", 400, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PublishServeUrl, ReportsTheLoopbackAddressAndTheBoundPort) {
    testkit::TempDir dir;
    SiteServer server(dir.path());
    const int port = server.start("127.0.0.1", 0);
    EXPECT_GT(port, 0);
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(port) + "/");
    // A second stop must do no harm, nor must the destructor that follows on a stopped server.
    server.stop();
    server.stop();
}

TEST(PublishServeUrl, RefusesAFolderThatDoesNotExist) {
    testkit::TempDir dir;
    SiteServer server(dir / "none");
    // The constructor accepts the missing folder; the error comes from start.
    EXPECT_THROW(server.start("127.0.0.1", 0), RuntimeError);
}

// The log shows each request target as the client sent it, so what the client sends must not
// reach the operator's terminal as a command: a title change, a screen clear, a lone 8-bit CSI.
TEST(PublishServeLog, ShowsRequestTargetsWithoutTerminalControls) {
    // Two literals are split after \x9b because a hex escape takes every hex digit that follows,
    // and the 2 of "2J" would become part of it. The third target holds the same control as the
    // two-byte UTF-8 form of U+009B.
    const std::string targets[] = {
        "/update/\x1b]0;title\x07\x1b[2J",
        "/update/\x9b"
        "2J",
        "/update/\xc2\x9b"
        "2J\x7f",
        "/update/caf\xc3\xa9.txt\r",
    };
    testkit::TempDir dir;
    fs::create_directories(dir / "site" / "update");
    std::ostringstream log;
    {
        // The log is declared outside this block so that it outlives the server writing to it, and
        // it is read only after stop.
        SiteServer server(dir / "site", &log);
        const int port = server.start("127.0.0.1", 0);
        for (const std::string& target : targets)
            testkit::rawRequest(port, "GET", target);
        server.stop();
    }
    const std::string text = log.str();
    // This covers the whole log, including the carriage return that ends the last target, which
    // the searches below do not look for.
    EXPECT_FALSE(testkit::holdsTerminalControls(text)) << text;
    EXPECT_NE(text.find("GET /update/\\x1B]0;title\\x07\\x1B[2J"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /update/\\x9B2J"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /update/\\xC2\\x9B2J\\x7F"), std::string::npos) << text;
    // Printable UTF-8 text stays as it was sent; escaping every byte above 0x7F would fail here.
    EXPECT_NE(text.find("GET /update/caf\xc3\xa9.txt"), std::string::npos) << text;
}

} // namespace
} // namespace patchmere
