#pragma once

#include <curl/curl.h>

#include <string>

namespace patchmere {

/// Sets the options every GET of the updater shares on handle: the URL, http and https only,
/// at most 5 redirects, the connect time-out and the stall rule (under floorBytesPerSecond for
/// timeoutSeconds), and
/// errorBuffer for curl's own description. https checks the peer and its name against the system's
/// certificate store, or only against the PEM file caFile when that is not empty. Callbacks are
/// the caller's. With timeoutSeconds 0 curl applies no time-out of its own: the caller watches.
void configureGet(CURL* handle, const std::string& url, long timeoutSeconds, long floorBytesPerSecond,
                  char* errorBuffer, const std::string& caFile);

/// Keeps an error page away from a body's receiver: the status is looked at once, before the
/// first body byte, and a status outside 2xx stops the transfer.
struct StatusGate {
    long required = 0; ///< the one status admitted (206 for a range), or 0 for any 2xx
    bool checked = false;
    long badStatus = 0; ///< the status that stopped the body, else 0

    /// Whether the body bytes about to be delivered on handle may go to the receiver.
    bool admits(CURL* handle);
};

/// The reason a transfer failed, for an error text: curl's description, with the time-out spelt
/// out when the transfer stalled.
std::string describeCurlFailure(CURLcode code, const char* errorBuffer, long timeoutSeconds, long floorBytesPerSecond);

/// The reason a transfer was cut for staying under the speed floor for timeoutSeconds.
std::string describeStall(long timeoutSeconds, long floorBytesPerSecond);

} // namespace patchmere
