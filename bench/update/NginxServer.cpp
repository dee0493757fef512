/*
 * Runs nginx as a child process over a published site and returns from construction once its port
 * accepts connections. Construction makes a temporary folder, picks a port, writes the
 * configuration there, then forks and polls; stop() undoes this for both the destructor and a
 * failed start. A positive m_pid means a child that still has to be ended and reaped, so it is set
 * to -1 once that has happened. Where no nginx program is found, the in-process server takes its
 * place behind the same interface.
 */
#include "NginxServer.h"

#include "BenchProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace patchmere::bench {

namespace fs = std::filesystem;

namespace {

// Port and address go in network byte order. Port 0 asks the kernel to choose one when the socket
// is bound.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nothing listens on now; nginx binds it a moment later.
int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    ::close(probe);
    // After the bind to port 0, getsockname has filled in the port the kernel chose.
    return ntohs(address.sin_port);
}

// A completed TCP connect is the whole test: nothing is sent, and the probe is closed at once.
bool accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        ::close(probe);
    return connected;
}

// Quotes keep a path with spaces as one argument in the nginx configuration.
std::string quoted(const fs::path& path) {
    std::string text(1, '"');
    text.append(path.string()).push_back('"');
    return text;
}

// Workers as fast as a production setup (sendfile, long keep-alive, no access log), with every
// path nginx would otherwise write under /var inside folder, so no privilege is needed.
void writeConfig(const fs::path& folder, const Site& site, int port) {
    std::ofstream config(folder / "nginx.conf");
    config << "daemon off;\n"
           << "worker_processes auto;\n"
           << "pid " << quoted(folder / "nginx.pid") << ";\n"
           << "error_log " << quoted(folder / "error.log") << ";\n";
    // Only root may name the workers' user; as root they would otherwise become nobody, who may
    // not read a site kept in a private folder.
    if (::geteuid() == 0)
        if (const passwd* user = ::getpwuid(0))
            config << "user " << user->pw_name << ";\n";
    config << "events { worker_connections 1024; }\n"
           << "http {\n"
           << "    access_log off;\n"
           << "    sendfile on;\n"
           << "    tcp_nopush on;\n"
           << "    tcp_nodelay on;\n"
           << "    keepalive_requests 1000000;\n"
           << "    default_type application/octet-stream;\n";
    // Each name completes a directive and also names its folder: "proxy" gives proxy_temp_path
    // with the folder's proxy subfolder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config << "    " << kind << "_temp_path " << quoted(folder / kind) << ";\n";
    config << "    server {\n"
           << "        listen 127.0.0.1:" << port << ";\n"
           << "        root " << quoted(site.root) << ";\n"
           << "    }\n"
           << "}\n";
    // A stream that failed to open stays failed through every later <<, so one test here is enough
    // to catch it.
    if (!config)
        throw std::runtime_error("cannot write " + (folder / "nginx.conf").string());
}

// A file that does not exist adds nothing. output.log holds the child's standard output and error,
// which can explain a failure that did not reach error.log.
std::string errorLogOf(const fs::path& folder) {
    std::string text;
    for (const char* name : {"error.log", "output.log"}) {
        std::ifstream in(folder / name);
        text += std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return text;
}

} // namespace

NginxServer::NginxServer(const fs::path& program, const Site& site) {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string;
    // afterwards it is the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "patchmere-bench-nginx.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a folder for nginx in " + fs::temp_directory_path().string());
    m_folder = pattern;
    m_port = freePort();
    writeConfig(m_folder, site, m_port);

    // These strings are built before the fork because the bench may have other threads: one of
    // them could hold the allocator's lock at the fork, and an allocation in the child would then
    // hang.
    const std::string prefix = m_folder.string() + "/";
    const std::string errorLog = (m_folder / "error.log").string();
    const std::string config = (m_folder / "nginx.conf").string();
    const std::string output = (m_folder / "output.log").string();
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Never outlive the bench, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers a parent that dies after prctl. If it died between fork and
        // prctl, the child already has another parent, and this comparison catches that.
        if (::getppid() != parent)
            ::_exit(1);
        const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execl(program.c_str(), "nginx", "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", config.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0)
        throw std::runtime_error("cannot start " + program.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms. Each failed probe also checks whether the child has exited, so a bad
    // configuration or a failed exec is reported without waiting out the 10 s.
    while (!accepts(m_port)) {
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            // waitpid has already reaped the child and its pid may be reused, so stop() must not
            // signal it.
            if (ended)
                m_pid = -1;
            // Read before stop(), which deletes the folder with the logs. The explicit stop() is
            // needed because a constructor that throws does not run its own destructor.
            const std::string log = errorLogOf(m_folder);
            stop();
            throw std::runtime_error(program.string() + " did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

NginxServer::~NginxServer() {
    stop();
}

void NginxServer::stop() {
    if (m_pid > 0) {
        // TERM is nginx's fast shutdown: the master ends its workers, then itself.
        ::kill(m_pid, SIGTERM);
        // Waiting reaps the child and lets nginx finish with its files before the folder is
        // removed.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // The overload taking an error code reports a failed removal there instead of throwing, which
    // matters because the destructor comes through here.
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

std::unique_ptr<SiteHost> serveWithNginx(const Site& site) {
    const fs::path program = findProgram("nginx");
    if (!program.empty())
        return std::make_unique<NginxServer>(program, site);
    std::cerr << "note: nginx is not installed (Debian package nginx); serving " << site.root
              << " from the bench's in-process server instead\n";
    return std::make_unique<SiteServer>(site);
}

} // namespace patchmere::bench
