/*
 * Keeps one number per place in a text file, a line each: the number, a blank, then the place.
 * Both methods read the file afresh through readRecord, so they work from its present content. To
 * store a number, remember writes the whole record anew through ReplacementFile instead of adding
 * a line.
 */
#include "signing/SequenceFile.h"

#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"

#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

namespace patchmere {

namespace {

constexpr std::size_t maxRecordBytes = 1u << 20;

std::map<std::string, std::uint64_t> readRecord(const std::filesystem::path& path) {
    std::map<std::string, std::uint64_t> places;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return places;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RuntimeError("Sequence record " + path.string() + ": cannot be opened");
    // One byte more than allowed, so that a file over the limit is noticed instead of being cut
    // off.
    std::string text(maxRecordBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > maxRecordBytes)
        throw RuntimeError("Sequence record " + path.string() + ": larger than " +
                           std::to_string(maxRecordBytes) + " bytes");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // The first blank ends the number, so a place may itself hold blanks: "42 a b" gives 42
        // and "a b".
        const auto blank = text.find(' ', start);
        std::uint64_t number = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + (blank == std::string::npos ? start : blank);
        const auto parsed = std::from_chars(first, last, number);
        // The test blank > end catches a line with no blank of its own, where find ran on into a
        // later line. A last line without its LF is refused too.
        if (end == std::string::npos || blank == std::string::npos || blank > end || first == last ||
            parsed.ec != std::errc() || parsed.ptr != last)
            throw RuntimeError("Sequence record " + path.string() + ": damaged near byte " +
                               std::to_string(start));
        places[text.substr(blank + 1, end - blank - 1)] = number;
        start = end + 1;
    }
    return places;
}

} // namespace

SequenceFile::SequenceFile(std::filesystem::path path) : m_path(std::move(path)) {}

std::uint64_t SequenceFile::lastAccepted(const std::string& place) {
    const auto places = readRecord(m_path);
    const auto found = places.find(place);
    // A place without a line in the record reports 0.
    return found == places.end() ? 0 : found->second;
}

void SequenceFile::remember(const std::string& place, std::uint64_t sequence) {
    // A line break would spread one place over two lines, which readRecord could not put together
    // again.
    if (place.find_first_of("\r\n") != std::string::npos)
        throw RuntimeError("Sequence record " + m_path.string() + ": a place holds a line break");
    auto places = readRecord(m_path);
    places[place] = sequence;
    std::string text;
    for (const auto& [name, number] : places)
        text += std::to_string(number) + " " + name + "\n";
    ReplacementFile file(m_path, "Writing the sequence record");
    file.write(text.data(), text.size());
    file.commit();
}

} // namespace patchmere
