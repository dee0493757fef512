#pragma once

#include <curl/curl.h>

#include <string>

namespace patchmere {

/// Slowest average speed, in bytes a second, that a transfer may keep up for a whole time-out
/// window before it counts as stalled: a server that trickles a byte at a time is cut like one
/// that sends nothing.
inline constexpr long stallFloorBytesPerSecond = 1024;

/// Sets the options every GET of the updater shares on handle: the URL, http and https only,
/// at most 5 redirects, the connect time-out and the stall rule over timeoutSeconds, and
/// errorBuffer for curl's own description. https checks the peer and its name against the system's
/// certificate store, or only against the PEM file caFile when that is not empty. Callbacks are
/// the caller's.
void configureGet(CURL* handle, const std::string& url, long timeoutSeconds, char* errorBuffer,
                  const std::string& caFile);

/// The reason a transfer failed, for an error text: curl's description, with the time-out spelt
/// out when the transfer stalled.
std::string describeCurlFailure(CURLcode code, const char* errorBuffer, long timeoutSeconds);

/// True for a status that carries the body asked for.
inline bool isSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

} // namespace patchmere
