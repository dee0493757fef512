/*
 * Runs blocking GETs, one at a time, over a single libcurl handle and gathers each body in memory.
 * OpenURL clears what the last transfer left, configures the handle and performs it; meanwhile
 * libcurl calls onWrite with the data and onProgress to ask whether to go on. What happened is
 * then collected into a FinishedTransfer, and judgeFinishedTransfer decides between an exception
 * and the body. Only the cancel flag and the request time-out are atomic, so other state belongs
 * to the thread that runs the transfer. A cancel is never taken back.
 */
#include "update/HttpTransfer.h"

#include "support/RuntimeError.h"
#include "update/CurlRequest.h"
#include "update/TransferVerdict.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace patchmere {

namespace {

// If the initialisation throws, call_once leaves the flag unset, so the next HttpTransfer tries
// again.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw RuntimeError("HttpTransfer: libcurl cannot be initialised");
    });
}

} // namespace

struct HttpTransfer::Impl {
    CURL* handle = nullptr;
    int defaultTimeout = defaultTimeoutSeconds;
    long stallFloor = defaultStallFloor;
    // 0 means that no request time-out is set, and timeout() then gives the default.
    std::atomic<int> requestTimeout{0};
    std::string caFile;
    std::atomic<bool> cancelled{false};

    // State of the transfer in progress; the callbacks reach it through their user pointer.
    std::vector<std::uint8_t> body;
    std::size_t maxBytes = 0;
    StatusGate gate;
    // Set when onWrite stops the transfer over its size. libcurl itself would report no more than
    // a failed write, so the real reason travels here.
    std::optional<Failure> stop;

    // libcurl ends the transfer when the returned count differs from the bytes it offered, so
    // returning 0 is how a piece is turned down.
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t bytes = size * count;
        if (!self->gate.admits(self->handle))
            return 0;
        if (self->body.empty()) {
            // Reserve what the server announces, never more than the limit a hostile server could not exceed.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(self->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0)
                self->body.reserve(std::min(static_cast<std::size_t>(announced), self->maxBytes));
        }
        // Written as a subtraction because body.size() never exceeds maxBytes, so it cannot wrap
        // as a sum could. With a limit of 1024 and 1000 bytes held, a piece of 24 fits and one of
        // 25 stops the transfer.
        if (bytes > self->maxBytes - self->body.size()) {
            self->stop = Failure::error("the body is larger than " + std::to_string(self->maxBytes) + " bytes");
            return 0;
        }
        self->body.insert(self->body.end(), data, data + bytes);
        return bytes;
    }

    // libcurl calls this regularly, about once a second even while no data arrives, so a Cancel
    // from another thread also ends a stalled transfer.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // Any value but 0 makes libcurl abort.
        return static_cast<Impl*>(user)->cancelled.load() ? 1 : 0;
    }

    int timeout() const {
        // Read once, so the value tested is the value returned even if another thread sets a new
        // one in between.
        const int set = requestTimeout.load();
        return set > 0 ? set : defaultTimeout;
    }
};

HttpTransfer::HttpTransfer(int defaultTimeout, long stallFloor) : m_impl(std::make_unique<Impl>()) {
    initialiseCurlOnce();
    m_impl->handle = curl_easy_init();
    if (m_impl->handle == nullptr)
        throw RuntimeError("HttpTransfer: libcurl cannot create a transfer");
    m_impl->defaultTimeout = defaultTimeout > 0 ? defaultTimeout : defaultTimeoutSeconds;
    m_impl->stallFloor = stallFloor > 0 ? stallFloor : defaultStallFloor;
}

HttpTransfer::~HttpTransfer() {
    curl_easy_cleanup(m_impl->handle);
}

void HttpTransfer::setRequestTimeout(int seconds) {
    m_impl->requestTimeout = std::max(seconds, 0);
}

int HttpTransfer::requestTimeout() const {
    return m_impl->timeout();
}

long HttpTransfer::stallFloor() const {
    return m_impl->stallFloor;
}

void HttpTransfer::setCertificateAuthorities(std::string caFile) {
    m_impl->caFile = std::move(caFile);
}

const std::string& HttpTransfer::certificateAuthorities() const {
    return m_impl->caFile;
}

void HttpTransfer::Cancel() {
    m_impl->cancelled.store(true);
}

bool HttpTransfer::cancelled() const {
    return m_impl->cancelled.load();
}

std::vector<std::uint8_t> HttpTransfer::OpenURL(std::size_t maxBytes) {
    const std::string url = URL;
    auto fail = [&url](const std::string& reason) {
        return RuntimeError("OpenURL " + url + ": " + reason);
    };
    // Catches a cancel that came before this call, without touching the network.
    if (m_impl->cancelled.load())
        throw fail("cancelled");

    Impl& impl = *m_impl;
    // A failed transfer leaves its partial body behind; onWrite also relies on an empty body to
    // recognise the first piece.
    impl.body.clear();
    impl.body.shrink_to_fit();
    impl.maxBytes = maxBytes;
    impl.gate = {};
    impl.stop.reset();

    char errorText[CURL_ERROR_SIZE] = {};
    const long timeout = impl.timeout();
    CURL* handle = impl.handle;
    configureGet(handle, url, timeout, impl.stallFloor, errorText, impl.caFile);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &impl);
    // libcurl calls the progress function only when this is 0; without it a cancel would go
    // unnoticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &impl);

    FinishedTransfer facts;
    facts.url = url;
    facts.curlCode = curl_easy_perform(handle);
    // errorText lives on this stack frame, so the handle, which outlives the call, must not keep
    // pointing at it.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &facts.httpStatus);
    facts.curlMessage = errorText;
    facts.badStatus = impl.gate.badStatus;
    facts.cancelled = impl.cancelled.load();
    facts.timeoutSeconds = timeout;
    facts.floorBytesPerSecond = impl.stallFloor;
    facts.receiverStop = impl.stop;
    if (const auto failure = judgeFinishedTransfer(facts))
        throw RuntimeError(failure->reason);

    std::vector<std::uint8_t> result = std::move(impl.body);
    impl.body = {};
    return result;
}

} // namespace patchmere
