/*
 * Supplies the publish tests with repeatable file content, an in-process run of the command line,
 * a raw HTTP client and checks on text and folders. The generators depend on size and seed alone,
 * so a test can name its data by two numbers. The HTTP client works on plain sockets, with a few
 * platform differences hidden behind small helpers, so that a request target reaches the server
 * unaltered. Nothing here keeps state between calls.
 */
#include "PublishTestSupport.h"

#include "testkit/TempDir.h"
#include "tools/publish/PublishCommand.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace patchmere::testkit {

void writeTree(const std::filesystem::path& root, const std::vector<TreeFile>& files) {
    for (const auto& file : files)
        writeFile(root / file.path, file.content);
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
// Each byte takes the low eight bits of one draw.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string result(size, '\0');
    for (auto& c : result)
        c = static_cast<char>(random() & 0xFF);
    return result;
}

// Draws twice per word, once for the word and once for the separator, which is a line end about
// one time in nine. The text overshoots and is then cut to size, so it may stop inside a word or
// between CR and LF.
std::string prose(std::size_t size, unsigned seed) {
    // The modulus 12 below must match the number of words here.
    static const char* const words[] = {"tide", "harbor", "gull",  "lantern", "rope", "keep",
                                        "moor", "fog",    "north", "herring", "pier", "salt"};
    std::mt19937 random(seed);
    std::string result;
    while (result.size() < size) {
        result += words[random() % 12];
        result += (random() % 9 == 0) ? "\r\n" : " ";
    }
    result.resize(size);
    return result;
}

CliRun runCli(const std::vector<std::string>& args, const std::string& input) {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in(input);
    // The string streams outlive the run, and their text is copied into the result only after the
    // command has returned.
    ConsoleStreams console{out, err, in, false};
    CliRun run;
    run.code = runPublish(args, console);
    run.out = out.str();
    run.err = err.str();
    return run;
}

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket noSocket = INVALID_SOCKET;
constexpr int sendFlags = 0;
void closeSocket(Socket socket) {
    ::closesocket(socket);
}
// Windows takes this timeout as a count of milliseconds, the POSIX variant below as a timeval of
// seconds and microseconds; both come to 5 s.
void setReceiveTimeout(Socket socket) {
    const DWORD milliseconds = 5000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds);
}
#else
using Socket = int;
constexpr Socket noSocket = -1;
// Without this flag, sending to a peer that has closed the connection raises SIGPIPE, which would
// end the whole test program.
constexpr int sendFlags = MSG_NOSIGNAL;
void closeSocket(Socket socket) {
    ::close(socket);
}
void setReceiveTimeout(Socket socket) {
    timeval timeout{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}
#endif

} // namespace

// Sends one request on a fresh connection, reads until the server closes, then splits the bytes at
// the first blank line. Throws when no connection can be made; an unusable answer shows up as
// status 0 instead.
RawResponse rawRequest(int port, const std::string& method, const std::string& target,
                       const std::string& extraHeaders) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == noSocket)
        throw std::runtime_error("socket() failed");
    setReceiveTimeout(socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(socket);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // Connection: close makes the end of the response visible as the end of the stream, so the
    // read loop needs no Content-Length or chunk parsing.
    std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    // Tells the server that no body follows, so it need not wait for one on a POST, for example.
    if (method != "GET" && method != "HEAD")
        request += "Content-Length: 0\r\n";
    request += "\r\n";
    ::send(socket, request.data(), static_cast<int>(request.size()), sendFlags);
    std::string response;
    char buffer[4096];
    for (;;) {
        const auto got = ::recv(socket, buffer, static_cast<int>(sizeof buffer), 0);
        // Zero is an orderly close, a negative value an error or 5 s of silence. What has arrived
        // so far is kept in each case.
        if (got <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(got));
    }
    closeSocket(socket);
#ifdef _WIN32
    ::WSACleanup();
#endif

    RawResponse result;
    const auto headEnd = response.find("\r\n\r\n");
    // Without a blank line headEnd is npos, so the whole response becomes the head and the body
    // stays empty.
    result.head = response.substr(0, headEnd);
    if (headEnd != std::string::npos)
        result.body = response.substr(headEnd + 4);
    // The prefix is 9 characters long, so "HTTP/1.1 404 Not Found" is read from "404" on. Another
    // prefix leaves the status at 0.
    if (response.rfind("HTTP/1.1 ", 0) == 0)
        result.status = std::atoi(response.c_str() + 9);
    return result;
}

bool holdsTerminalControls(const std::string& text) {
    // Decoded character by character, the way a UTF-8 terminal reads the bytes.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The count of leading one bits: none for ASCII, one for a continuation, else the length.
        const auto ones = static_cast<std::size_t>(std::countl_one(lead));
        // Two to four leading ones give the length of a character. One (a stray continuation byte)
        // or five and more cannot start a character and become 0.
        const std::size_t length = ones == 0 ? 1 : ones >= 2 && ones <= 4 ? ones : 0;
        if (length == 0 || i + length > text.size())
            return true;
        // Strips the length marker: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. The pair
        // C2 9B gives 2, then 2 * 64 + 0x1B = 0x9B, a C1 control that the range test below
        // catches.
        char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return true;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Refuses overlong forms, surrogates and values past the end of Unicode. C0 8A decodes to
        // 0x0A, but a two-byte character must be at least 0x80, so it does not pass as a line
        // feed.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return true;
        if ((code < 0x20 && code != '\n' && code != '\t') || (code >= 0x7F && code <= 0x9F))
            return true;
        i += length;
    }
    return false;
}

std::filesystem::path sourceDir() {
    return PATCHMERE_SOURCE_DIR;
}

// Folders themselves are not listed, so an empty one goes unnoticed. Directory iteration has no
// defined order, hence the sort; a missing root throws.
std::vector<std::string> listFiles(const std::filesystem::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace patchmere::testkit
