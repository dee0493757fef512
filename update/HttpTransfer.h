#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace patchmere {

/// What a retrieval does when the body grows past its largest allowed size.
enum class OverLimit {
    Fail,    ///< the transfer fails with a RuntimeError (connect.ini, manifests)
    Truncate ///< reading stops and the body keeps limit bytes (a .zlib download, judged by its size later)
};

/// The run's one HTTP transfer object: a whole-body GET at a time, blocking its caller, with
/// keep-alive connections reused between retrievals.
class HttpTransfer {
public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    /// The address of the next retrieval.
    std::string URL;

    /// Seconds without progress after which a transfer fails; 0 keeps the default of 60 s.
    void setRequestTimeout(int seconds);
    int requestTimeout() const;

    /// GETs URL and returns the whole body. Throws RuntimeError naming the URL and the reason when
    /// the transfer cannot be made: no connection, name not resolved, time-out, cancel, a status
    /// that is not 2xx, or (OverLimit::Fail) a body over maxBytes.
    std::vector<std::uint8_t> OpenURL(std::size_t maxBytes, OverLimit overLimit = OverLimit::Fail);

    /// Aborts a transfer in progress and every later one. Safe to call from any thread.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace patchmere
