#include "support/UrlCredentials.h"

namespace patchmere {

namespace {

constexpr std::string_view schemeEnd = "://";
constexpr const char* authorityEnds = "/?#\\";

// Where the credentials of the authority starting at text[start] end (one past their "@"), or start
// when it has none.
std::size_t credentialsEnd(std::string_view text, std::size_t start) {
    const std::size_t end = std::min(text.find_first_of(authorityEnds, start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind('@');
    return at == std::string_view::npos ? start : start + at + 1;
}

bool separatesWords(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '(' || c == '<';
}

// "scheme://user:pass@host...": blanks do not end the authority here, since the scheme already
// says where it starts.
std::string withoutSchemeCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t found = text.find(schemeEnd); found != std::string_view::npos;
         found = text.find(schemeEnd, found + schemeEnd.size())) {
        const std::size_t start = found + schemeEnd.size();
        // Credentials never hold a "/", so the next "://" cannot lie inside the part dropped here.
        const std::size_t end = credentialsEnd(text, start);
        if (end == start)
            continue;
        out.append(text.substr(copied, start - copied));
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

// "user:pass@host/path" as one word, the way a server list may give an update URL and curl then
// reads it: an "@" before the word's first "/".
std::string withoutBareCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (separatesWords(text[at])) {
            out.push_back(text[at++]);
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !separatesWords(text[end]))
            ++end;
        const std::string_view word = text.substr(at, end - at);
        const std::size_t path = word.find_first_of(authorityEnds);
        if (word.find(schemeEnd) == std::string_view::npos && path != std::string_view::npos)
            out.append(word.substr(credentialsEnd(word, 0)));
        else
            out.append(word);
        at = end;
    }
    return out;
}

} // namespace

std::string withoutUrlCredentials(std::string_view text) {
    return withoutBareCredentials(withoutSchemeCredentials(text));
}

std::string urlWithoutCredentials(std::string_view url) {
    const std::size_t scheme = url.find(schemeEnd);
    // A "://" after the first "/" belongs to the path or the query, not to a scheme.
    const bool hasScheme = scheme != std::string_view::npos && scheme < url.find_first_of(authorityEnds);
    const std::size_t start = hasScheme ? scheme + schemeEnd.size() : 0;
    const std::size_t end = credentialsEnd(url, start);
    return std::string(url.substr(0, start)) + std::string(url.substr(end));
}

} // namespace patchmere
