/*
 * Reads the server list into a fixed table and answers lookups by name or number. Load_Ini takes
 * in the whole file, cuts it into lines and applies each recognised value to the entry opened by
 * the latest NAME= line, so the order of lines matters. Unknown lines become warnings, which are
 * returned or, on failure, carried by the ServerListError. Ports stay text in the table until
 * convertPort is asked for the number, so a bad one does not stop the load.
 */
#include "servers/ServerTable.h"

#include "servers/ServerListError.h"
#include "support/AsciiCase.h"
#include "support/Blanks.h"
#include "support/RuntimeError.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace patchmere {

namespace {

constexpr const char* defaultPortText = "6015";

// Only the line's letters are upper-cased, so key must be given in capitals. The match starts at
// the first character: a NAME= line with blanks in front is not recognised.
bool startsWithKey(std::string_view line, std::string_view key) {
    if (line.size() < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (upperAscii(line[i]) != key[i])
            return false;
    return true;
}

// Server_Exists and Server_Set both compare through this, so they agree on which names are equal.
std::string normalisedName(std::string_view name) {
    return upperAscii(trimBlanks(name));
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::ifstream in(path, std::ios::binary);
    // A folder opens as a stream on some systems and then reads as empty.
    if (!in || std::filesystem::is_directory(path, ignored))
        throw ServerListError("Load_Ini: cannot open the server list " + path.string(), {});
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw ServerListError("Load_Ini: cannot read the server list " + path.string(), {});
    return content;
}

// A CR ends a line and an LF right after it belongs to that line end. A lone LF also ends a line,
// so that a copy saved by a Unix editor still reads as separate lines.
std::vector<std::string_view> splitLines(std::string_view content) {
    // The views point into content, which must outlive them; Load_Ini keeps the string in a local
    // for that.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < content.size()) {
        const char c = content[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(content.substr(start, i - start));
        // CR LF is skipped as one line end. LF followed by CR counts as two, with an empty line
        // between them.
        i += (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // Text after the last line end is a line too, while content ending in a line end adds no empty
    // one.
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

} // namespace

std::optional<std::int16_t> convertPort(std::string_view text) {
    std::string_view rest = trimBlanks(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return std::nullopt;
    long value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Stop early so that a long run of digits cannot overflow; leading zeros keep value small.
        if (value > 32768)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // 32768 gets through the loop only for the sake of -32768; without a minus sign it is refused
    // here.
    if (value > 32767)
        return std::nullopt;
    return static_cast<std::int16_t>(value);
}

std::vector<std::string> ServerTable::Load_Ini(const std::filesystem::path& iniPath) {
    // Done before the file is opened, so a failed open leaves every entry free.
    m_servers.fill(ServerEntry{});
    // Number of the entry being filled, counted from 1; 0 means that no NAME= line has been seen
    // yet.
    int current = 0;
    std::vector<std::string> warnings;

    const std::string content = readWholeFile(iniPath);
    const auto lines = splitLines(content);

    // The value branches reach their entry through this check, which keeps current - 1 from
    // becoming -1. The warnings can be moved out because the throw ends the load.
    auto currentEntry = [&](std::size_t lineIndex) -> ServerEntry& {
        if (current == 0)
            throw ServerListError("Load_Ini: line " + std::to_string(lineIndex + 1) +
                                      " sets a server value before the first NAME= line in " +
                                      iniPath.string(),
                                  std::move(warnings));
        return m_servers[static_cast<std::size_t>(current - 1)];
    };
    auto valueAfter = [](std::string_view line, std::string_view key) {
        return std::string(trimBlanks(line.substr(key.size())));
    };

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (trimBlanks(line).empty())
            continue;
        if (line.front() == ';') {
            // A line starting with a semicolon is a comment apart from these two version marks,
            // and is skipped without a warning.
            if (startsWithKey(line, ";;;VERSION2"))
                currentEntry(index).Version = 2;
            if (startsWithKey(line, ";;;VERSION3"))
                currentEntry(index).Version = 3;
        } else if (startsWithKey(line, "NAME=")) {
            // Checked before the increment, so current never passes Capacity and the index current
            // - 1 stays in range.
            if (current == Capacity)
                throw ServerListError("Load_Ini: line " + std::to_string(index + 1) +
                                          " starts server number " + std::to_string(Capacity + 1) +
                                          " but the list holds " + std::to_string(Capacity) + " in " +
                                          iniPath.string(),
                                      std::move(warnings));
            ++current;
            ServerEntry& entry = m_servers[static_cast<std::size_t>(current - 1)];
            entry.InUse = true;
            entry.Name = valueAfter(line, "NAME=");
            // Holds until a PORT= line of the same entry replaces it.
            entry.Port = defaultPortText;
        } else if (startsWithKey(line, "DESCRIPTION=")) {
            currentEntry(index).Description = valueAfter(line, "DESCRIPTION=");
        } else if (startsWithKey(line, "IP=")) {
            currentEntry(index).IP = valueAfter(line, "IP=");
        } else if (startsWithKey(line, "PORT=")) {
            currentEntry(index).Port = valueAfter(line, "PORT=");
        } else if (startsWithKey(line, "UPDATEURL=")) {
            currentEntry(index).UpdateURL = valueAfter(line, "UPDATEURL=");
        } else if (startsWithKey(line, "DEFAULT")) {
            // Called only for its check: a DEFAULT line before the first NAME= line throws.
            currentEntry(index);
            m_defaultIndex = static_cast<std::int16_t>(current);
        } else {
            warnings.push_back("Unknown line in connect.txt...\r\n" + std::string(line));
        }
    }
    return warnings;
}

bool ServerTable::Server_Exists(const std::string& strName) const {
    const std::string wanted = normalisedName(strName);
    for (const auto& entry : m_servers)
        if (normalisedName(entry.Name) == wanted)
            return true;
    return false;
}

// With duplicate names the first entry wins. Without a match, result is left untouched; with one,
// its RemoteName, UpdateURL and flags still keep their old values.
void ServerTable::Server_Set(const std::string& strName, ChooserResult& result) const {
    const std::string wanted = normalisedName(strName);
    for (const auto& entry : m_servers) {
        if (normalisedName(entry.Name) != wanted)
            continue;
        result.RemoteHost = entry.IP;
        const auto port = convertPort(entry.Port);
        if (!port)
            throw RuntimeError("Server_Set: the port \"" + entry.Port + "\" of server \"" + entry.Name +
                               "\" is not a valid port number");
        result.RemotePort = *port;
        result.Version = entry.Version;
        return;
    }
}

const ServerEntry& ServerTable::entry(int number) const {
    if (number < 1 || number > Capacity)
        throw std::out_of_range("ServerTable::entry: no entry number " + std::to_string(number));
    return m_servers[static_cast<std::size_t>(number - 1)];
}

} // namespace patchmere
