#include "support/UrlCredentials.h"

namespace patchmere {

namespace {

constexpr std::string_view schemeEnd = "://";

// Where the credentials of the authority starting at text[start] end (one past their "@"), or start
// when it has none.
std::size_t credentialsEnd(std::string_view text, std::size_t start) {
    const std::size_t end = std::min(text.find_first_of("/?#\\", start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind('@');
    return at == std::string_view::npos ? start : start + at + 1;
}

} // namespace

std::string withoutUrlCredentials(std::string_view text) {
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

std::string urlWithoutCredentials(std::string_view url) {
    const std::size_t scheme = url.find(schemeEnd);
    // A "://" after the first "/" belongs to the path or the query, not to a scheme.
    const bool hasScheme = scheme != std::string_view::npos && scheme < url.find_first_of("/?#\\");
    const std::size_t start = hasScheme ? scheme + schemeEnd.size() : 0;
    const std::size_t end = credentialsEnd(url, start);
    return std::string(url.substr(0, start)) + std::string(url.substr(end));
}

} // namespace patchmere
