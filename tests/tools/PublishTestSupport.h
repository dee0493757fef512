#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace patchmere::testkit {

/// One file of a generated source tree: its path relative to the tree ("/" between folders).
struct TreeFile {
    std::string path;
    std::string content;
};

/// Writes files under root.
void writeTree(const std::filesystem::path& root, const std::vector<TreeFile>& files);
/// size bytes of deterministic noise (incompressible) from seed.
std::string noise(std::size_t size, unsigned seed);
/// size bytes of deterministic, compressible text from seed.
std::string prose(std::size_t size, unsigned seed);

/// What one run of the patchmere-publish command line produced.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};
/// Runs patchmere-publish in-process with args, input as standard input, output not a terminal.
CliRun runCli(const std::vector<std::string>& args, const std::string& input = "");

/// One HTTP exchange sent byte for byte as given (no client-side normalising of the target).
struct RawResponse {
    int status = 0;
    std::string head;
    std::string body;
};
/// Sends "<method> <target> HTTP/1.1" with extraHeaders (each line ending in CR LF) to
/// 127.0.0.1:port and reads the whole response; status 0 when none came within 5 s.
RawResponse rawRequest(int port, const std::string& method, const std::string& target,
                       const std::string& extraHeaders = "");

/// True when text is anything but well-formed UTF-8 free of controls (line feed and tab aside): a
/// C0 control, DEL, a C1 control U+0080-U+009F, or a byte outside a well-formed character, any of
/// which a terminal could take for a command.
bool holdsTerminalControls(const std::string& text);

/// The source folder this test was built from.
std::filesystem::path sourceDir();

/// Every regular file under root, relative, "/" between folders, sorted.
std::vector<std::string> listFiles(const std::filesystem::path& root);

} // namespace patchmere::testkit
