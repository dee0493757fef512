#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace patchmere {

/// The run's one HTTP transfer object: a whole-body GET at a time, blocking its caller, with
/// keep-alive connections reused between retrievals. Redirects are followed (at most 5), only
/// http and https are spoken, and the proxy comes from the usual environment variables.
class HttpTransfer {
public:
    /// Seconds of a stalled transfer (under 1 KiB/s on average) before it fails while no request
    /// time-out is set.
    static constexpr int defaultTimeoutSeconds = 60;
    /// Slowest average speed, in bytes a second, that a transfer may keep up for a whole time-out
    /// window before it counts as stalled: a server that trickles a byte at a time is cut like
    /// one that sends nothing.
    static constexpr long defaultStallFloor = 1024;

    /// defaultTimeout replaces the 60 s used until setRequestTimeout() is called, and stallFloor
    /// the speed floor (tests shorten both).
    explicit HttpTransfer(int defaultTimeout = defaultTimeoutSeconds, long stallFloor = defaultStallFloor);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    /// The address of the next retrieval.
    std::string URL;

    /// Seconds of a stalled transfer after which it fails; 0 goes back to the default. Applies at
    /// once to transfers already running, on any thread.
    void setRequestTimeout(int seconds);
    /// The time-out in force, in seconds. Safe from any thread.
    int requestTimeout() const;
    /// The speed floor of the stall rule, in bytes a second.
    long stallFloor() const;

    /// Trusts only the certificate authorities in the PEM file caFile for https from now on,
    /// instead of the system's store (a staging host with its own CA, tests). A certificate they
    /// do not vouch for, or one for another host name, fails the transfer either way.
    void setCertificateAuthorities(std::string caFile);
    /// The PEM file set above; empty for the system's store.
    const std::string& certificateAuthorities() const;

    /// GETs URL and returns the whole body. Throws RuntimeError naming the URL and the reason when
    /// the transfer cannot be made: no connection, name not resolved, time-out, cancel, a status
    /// that is not 2xx, or a body over maxBytes.
    std::vector<std::uint8_t> OpenURL(std::size_t maxBytes);

    /// Aborts a transfer in progress and every later one (the program is ending, so nothing may
    /// start after it). Safe to call from any thread; a stalled transfer ends within about a second.
    void Cancel();
    /// True once Cancel() was called: every transfer of the run, this object's or another's, must stop.
    bool cancelled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace patchmere
