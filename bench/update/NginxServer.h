#pragma once

#include "BenchSite.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace patchmere::bench {

/// nginx serving a site on a free 127.0.0.1 port, as the bench's own child process in the
/// foreground (daemon off), with its configuration, logs and temporary folders in a folder of
/// its own; stopped and cleaned up when destroyed, and killed with the bench if that dies first.
class NginxServer : public SiteHost {
public:
    /// Starts program (an nginx binary); throws std::runtime_error with nginx's own error log when
    /// it does not accept connections within 10 s.
    NginxServer(const std::filesystem::path& program, const Site& site);
    ~NginxServer() override;
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string host() const override { return "127.0.0.1:" + std::to_string(m_port); }
    std::string serverName() const override { return "nginx"; }

private:
    void stop();

    std::filesystem::path m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
};

/// The site served by nginx when it is installed, else by the in-process server, saying so on
/// standard error.
std::unique_ptr<SiteHost> serveWithNginx(const Site& site);

} // namespace patchmere::bench
