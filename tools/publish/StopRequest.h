#pragma once

#include <memory>
#include <string>

namespace patchmere {

/// The operator's request to stop a long-running command: SIGINT or SIGTERM on Linux, Ctrl+C,
/// Ctrl+Break or closing the console on Windows. Create it before any thread of the command starts,
/// so that on Linux those threads inherit the blocked signals and only wait() receives them.
class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    /// Blocks until a stop is requested and names what requested it ("SIGINT", "Ctrl+C", ...).
    std::string wait();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace patchmere
