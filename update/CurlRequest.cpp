#include "update/CurlRequest.h"

#include "update/TransferVerdict.h"

namespace patchmere {

namespace {

constexpr long maxRedirects = 5;

} // namespace

void configureGet(CURL* handle, const std::string& url, long timeoutSeconds, long floorBytesPerSecond,
                  char* errorBuffer, const std::string& caFile) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (timeoutSeconds > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
        // Slow but honest transfers go on; one whose average stays under the floor for the whole
        // time-out window is cut, as is one that stops.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, floorBytesPerSecond);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    } else {
        // The caller's own watch decides; curl must not cut a slow connect before it does.
        constexpr long day = 24 * 60 * 60; // 0 would mean curl's own 300 s
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, day);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 0L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 0L);
    }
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

bool StatusGate::admits(CURL* handle) {
    if (checked)
        return true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccessStatus(status) || (required != 0 && status != required)) {
        badStatus = status;
        return false;
    }
    checked = true;
    return true;
}

std::string describeCurlFailure(CURLcode code, const char* errorBuffer, long timeoutSeconds, long floorBytesPerSecond) {
    std::string reason =
        errorBuffer != nullptr && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
        reason = describeStall(timeoutSeconds, floorBytesPerSecond) + " (" + reason + ")";
    return reason;
}

std::string describeStall(long timeoutSeconds, long floorBytesPerSecond) {
    return "timed out, under " + std::to_string(floorBytesPerSecond) + " bytes/s for " +
           std::to_string(timeoutSeconds) + " s";
}

} // namespace patchmere
