/*
 * Writes and reads the build record as text: a magic line, a level line, then one line of
 * blank-separated fields for each entry. Saving uses the current format, while loading also takes
 * the earlier one. Loading is all or nothing: one bad line discards the entries read before it,
 * and the caller gets an empty state with level -1.
 */
#include "tools/publish/BuildState.h"

#include "support/HexByte.h"
#include "support/ReplacementFile.h"
#include "tools/publish/PercentDecode.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace patchmere {

namespace {

constexpr const char* magic = "patchmere-publish-state 2";
// Its lines have no index length: the containers it kept have no index.
constexpr const char* magicWithoutIndexes = "patchmere-publish-state 1";

// Names may hold any byte; escaping blanks, controls and "%" keeps one entry per line with the name
// as the last field.
std::string escapeName(const std::string& name) {
    std::string result;
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // controls without this cast. As unsigned values they are kept unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '%') {
            // "%" is escaped too, so that decoding is unambiguous: "a b%" becomes "a%20b%25".
            result.push_back('%');
            appendHexByte(result, byte);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// Sets name only on success; a broken escape or an empty result makes load() drop the whole
// record.
bool unescapeName(const std::string& text, std::string& name) {
    auto decoded = percentDecode(text);
    if (!decoded || decoded->empty())
        return false;
    name = std::move(*decoded);
    return true;
}

} // namespace

BuildState BuildState::load(const std::filesystem::path& path) {
    BuildState state;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || (line != magic && line != magicWithoutIndexes))
        return {};
    const bool withIndexes = line == magic;
    if (!std::getline(in, line) || line.rfind("level ", 0) != 0)
        return {};
    try {
        state.level = std::stoi(line.substr(6));
    } catch (const std::exception&) {
        return {};
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        BuildStateEntry entry;
        std::string escaped;
        std::string name;
        // The index length is read only in the current format. In the earlier one that place holds
        // the name, and entry.indexSize stays 0.
        if (!(fields >> entry.size >> entry.modified >> entry.containerSize) ||
            (withIndexes && !(fields >> entry.indexSize)) || !(fields >> escaped) ||
            !unescapeName(escaped, name))
            return {};
        state.entries[name] = entry;
    }
    return state;
}

void BuildState::save(const std::filesystem::path& path) const {
    std::ostringstream text;
    text << magic << '\n' << "level " << level << '\n';
    for (const auto& [name, entry] : entries)
        text << entry.size << ' ' << entry.modified << ' ' << entry.containerSize << ' ' << entry.indexSize
             << ' ' << escapeName(name) << '\n';
    const std::string content = text.str();
    ReplacementFile out(path, "build: saving the build record");
    out.write(content.data(), content.size());
    out.commit();
}

} // namespace patchmere
