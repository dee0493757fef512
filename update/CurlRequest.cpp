#include "update/CurlRequest.h"

namespace patchmere {

namespace {

constexpr long maxRedirects = 5;

} // namespace

void configureGet(CURL* handle, const std::string& url, long timeoutSeconds, char* errorBuffer,
                  const std::string& caFile) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    // Slow but honest transfers go on; one whose average stays under the floor for the whole
    // time-out window is cut, as is one that stops.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, stallFloorBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    // Several files may share one connection where the server speaks HTTP/2.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Peer and host name are always checked; only where the trusted authorities come from varies.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (errorBuffer != nullptr)
        errorBuffer[0] = '\0';
}

std::string describeCurlFailure(CURLcode code, const char* errorBuffer, long timeoutSeconds) {
    std::string reason =
        errorBuffer != nullptr && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
        reason = "timed out, under " + std::to_string(stallFloorBytesPerSecond) + " bytes/s for " +
                 std::to_string(timeoutSeconds) + " s (" + reason + ")";
    return reason;
}

} // namespace patchmere
