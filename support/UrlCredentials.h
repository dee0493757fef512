#pragma once

#include <string>
#include <string_view>

namespace patchmere {

/// text with the user name and password removed from every URL in it ("scheme://user:pass@host/..."
/// becomes "scheme://host/..."), for text that leaves the program where others may read it. A URL's
/// authority runs from its "://" to the first "/", "?", "#" or "\"; its credentials end at the last
/// "@" in it. Blanks and control characters do not end it, so a malformed password cannot slip
/// through; text after a URL with no path may lose its part up to an "@" instead. Never throws but
/// for memory.
std::string withoutUrlCredentials(std::string_view text);

/// url, a URL as a whole with or without its scheme ("user:pass@host/update/" as a server list may
/// give it), with its user name and password removed. Never throws but for memory.
std::string urlWithoutCredentials(std::string_view url);

} // namespace patchmere
