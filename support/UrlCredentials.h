#pragma once

#include <string>
#include <string_view>

namespace patchmere {

/// text with the user name and password removed from every URL in it, for text that leaves the
/// program where others may read it: "scheme://user:pass@host/..." becomes "scheme://host/...", and a
/// word "user:pass@host/..." without a scheme (curl reads it as http) becomes "host/...". A URL's
/// authority runs to the first "/", "?", "#" or "\"; its credentials end at the last "@" in it.
/// After a scheme, blanks and control characters do not end it, so a malformed password cannot
/// slip through; rather too much goes than too little (text after a URL without a path, up to an
/// "@"; a word whose "@" comes before its first "/"). Never throws but for memory.
std::string withoutUrlCredentials(std::string_view text);

/// url, a URL as a whole with or without its scheme ("user:pass@host/update/" as a server list may
/// give it), with its user name and password removed. Never throws but for memory.
std::string urlWithoutCredentials(std::string_view url);

} // namespace patchmere
