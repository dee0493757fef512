#pragma once

#include "support/WindowInterface.h"
#include "update/FileEntry.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Published trees for the update benchmarks, generated once under /tmp and reused by later runs,
// and the loopback server that serves them.
namespace patchmere::bench {

/// Where the trees live (PATCHMERE_BENCH_ROOT overrides /tmp/patchmere-update-bench).
std::filesystem::path benchRoot();

/// A published site: <root>/update/MASTER1.DAT and the .zlib containers beside it.
struct Site {
    std::filesystem::path root;
    std::filesystem::path published() const { return root / "update"; }
    std::filesystem::path manifest() const { return published() / "MASTER1.DAT"; }
};

/// 2,000 files of 4 KiB to 16 MiB, over 500 MB uncompressed.
Site installTree();
/// The first files of a site as a site of its own, its containers linked to the original's.
Site firstFilesOf(const Site& site, int files);

/// Small files published only as a manifest (a download attempt fails the run), and an installed
/// copy that is current: what a no-op re-check walks.
struct NoOpSite {
    Site site;
    std::filesystem::path installed;
};
NoOpSite noOpTree(int files);
/// One file of exactly 1 GiB.
Site oneGiBTree();

struct Totals {
    std::int64_t files = 0;
    std::int64_t uncompressed = 0;
    std::int64_t compressed = 0;
};
Totals totalsOf(const FileList& entries);

/// A site served on 127.0.0.1.
class SiteHost {
public:
    virtual ~SiteHost() = default;
    /// "127.0.0.1:<port>"
    virtual std::string host() const = 0;
    /// What serves it, for the report.
    virtual std::string serverName() const = 0;
};

/// Serves a site on 127.0.0.1 from this process, with enough workers for many connections at
/// once; each response starts responseDelay after its request arrived.
class SiteServer : public SiteHost {
public:
    explicit SiteServer(const Site& site, std::chrono::milliseconds responseDelay = {});
    ~SiteServer() override;
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;
    std::string host() const override { return "127.0.0.1:" + std::to_string(m_port); }
    std::string serverName() const override { return "the in-process server"; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

/// Nothing to show; any message box means the run went wrong.
class QuietWindow : public WindowInterface {
public:
    void setStatus(const std::string&) override {}
    void setProgress(int value) override { m_progress = value; }
    int progress() const override { return m_progress; }
    MessageAnswer showMessage(const MessageBox& box) override {
        failure = box.title + ": " + box.text;
        return MessageAnswer::No;
    }
    std::string failure;

private:
    int m_progress = 0;
};

/// Runs the primary pass from host into folder with up to parallel downloads at once (0: the
/// engine's default); the reason when it did not finish, else empty.
std::string runPrimaryPass(const std::string& host, const std::filesystem::path& folder,
                           unsigned parallel = 0);

/// Writes a curl config that fetches every body of the manifest from host to /dev/null.
std::filesystem::path curlConfig(const Site& site, const std::string& host, const std::string& name);

/// Flushes every dirty page, so one measurement does not pay for the previous one's writes.
void flushDisks();

} // namespace patchmere::bench
