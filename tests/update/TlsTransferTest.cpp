// https for the update host: a loopback TLS server whose certificate only the test CA vouches for.
#include "testkit/UpdateSite.h"

#include "support/RuntimeError.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/DownloadFileX.h"
#include "update/UpdateEngine.h"
#include "update/UpdateHost.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT

const fs::path tlsFolder = fs::path(PATCHMERE_SOURCE_DIR) / "tests" / "update" / "tls";

// Serves root read-only over https on address and an ephemeral port, with the test certificate.
class LoopbackTlsServer {
public:
    LoopbackTlsServer(const fs::path& root, const std::string& address)
        : m_server((tlsFolder / "server.pem").c_str(), (tlsFolder / "server.key").c_str()) {
        if (!m_server.is_valid())
            throw std::runtime_error("the test certificate cannot be loaded from " + tlsFolder.string());
        m_server.set_mount_point("/", root.string());
        // Once bound, connections wait in the backlog until the listener takes them.
        m_port = m_server.bind_to_any_port(address);
        if (m_port <= 0)
            throw std::runtime_error("the loopback TLS server cannot bind to " + address);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        m_address = address;
    }
    ~LoopbackTlsServer() {
        // stop() before the listener has started would be lost.
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_server.stop();
        m_thread.join();
    }
    std::string host() const { return m_address + ":" + std::to_string(m_port); }

private:
    httplib::SSLServer m_server;
    std::thread m_thread;
    std::string m_address;
    int m_port = 0;
};

class TlsTransfer : public ::testing::Test {
protected:
    TlsTransfer() { testkit::writeFile(site / "update" / "connect.ini", "NAME=Main\r\n"); }

    testkit::TempDir site;
    testkit::TempDir program;
    LoopbackTlsServer server{site.path(), "127.0.0.1"};
    HttpTransfer transfer{5};
};

TEST_F(TlsTransfer, TheTestCaMakesTheServerTrusted) {
    transfer.setCertificateAuthorities((tlsFolder / "ca.pem").string());
    transfer.URL = updateFolderUrl("https://" + server.host()) + "connect.ini";
    const auto body = transfer.OpenURL(1024);
    EXPECT_EQ(std::string(body.begin(), body.end()), "NAME=Main\r\n");
}

// Without the CA (the system's store) or for a name the certificate does not carry, the transfer
// fails and DownloadFileX keeps the old copy.
TEST_F(TlsTransfer, AnUntrustedCertificateIsAFailedTransfer) {
    testkit::writeFile(program / "connect.ini", "old");
    EXPECT_FALSE(
        DownloadFileX(transfer, "https://" + server.host() + "/update/connect.ini", program / "connect.ini"));
    EXPECT_EQ(testkit::readFile(program / "connect.ini"), "old");

    LoopbackTlsServer otherName(site.path(), "127.0.0.2");
    transfer.setCertificateAuthorities((tlsFolder / "ca.pem").string());
    transfer.URL = "https://" + otherName.host() + "/update/connect.ini";
    EXPECT_THROW(transfer.OpenURL(1024), RuntimeError);
}

TEST_F(TlsTransfer, ThePrimaryPassRunsOverHttpsWhenTheHostSaysSo) {
    testkit::publish(site / "update", {{"client.exe", testkit::patterned(3000)}}, "MASTER1.DAT");
    transfer.setCertificateAuthorities((tlsFolder / "ca.pem").string());
    testkit::ScriptedWindow window;
    UpdateEngine engine(window, transfer, program.path(), "HTTPS://" + server.host() + "/");
    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    EXPECT_EQ(testkit::readFile(program / "client.exe"), testkit::patterned(3000));
}

#else

// The test server side of TLS is OpenSSL's (through cpp-httplib); the Windows build carries no
// OpenSSL, its curl speaks Schannel only.
TEST(TlsTransfer, RunsWhereTheTestServerCanSpeakTls) {
    GTEST_SKIP() << "the loopback TLS server needs OpenSSL, which this build lacks (Windows: Schannel only)";
}

#endif

TEST(UpdateHost, ABareHostStaysHttpAndASchemeIsKept) {
    const struct {
        const char* host;
        const char* folder;
    } cases[] = {
        {"127.0.0.1:8080", "http://127.0.0.1:8080/update/"},
        {"updates.example", "http://updates.example/update/"},
        {"https://updates.example", "https://updates.example/update/"},
        {"HTTPS://updates.example:8443//", "https://updates.example:8443/update/"},
        {"http://updates.example/", "http://updates.example/update/"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(updateFolderUrl(row.host), row.folder) << row.host;
}

} // namespace
} // namespace patchmere
