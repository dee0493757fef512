/*
 * Lets a thread sleep until the operator asks the command to stop. On Windows a console handler
 * stores the reason in variables of this file and wakes wait(); elsewhere the constructor blocks
 * the signals, which stay pending until wait() collects one. Either way a request made after
 * construction but before wait() is kept.
 */
#include "tools/publish/StopRequest.h"

#ifdef _WIN32
#include "support/WindowsApi.h"

#include <condition_variable>
#include <mutex>
#else
#include <csignal>
#include <pthread.h>
#endif

namespace patchmere {

#ifdef _WIN32

namespace {

// The handler is a plain function without an object to reach, so its state is shared by the whole
// process. Constructing a StopRequest clears the reason, so only one should exist at a time.
std::mutex stopMutex;
std::condition_variable stopRequested;
const char* stopReason = nullptr;

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    const char* reason = event == CTRL_C_EVENT       ? "Ctrl+C"
                         : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                                                     : "the console closing";
    {
        const std::lock_guard lock(stopMutex);
        if (stopReason == nullptr)
            stopReason = reason;
    }
    stopRequested.notify_all();
    // TRUE marks the event as handled; otherwise the default handler would end the process on
    // Ctrl+C.
    return TRUE;
}

} // namespace

struct StopRequest::State {};

StopRequest::StopRequest() : m_state(std::make_unique<State>()) {
    {
        const std::lock_guard lock(stopMutex);
        stopReason = nullptr;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequest::~StopRequest() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

std::string StopRequest::wait() {
    std::unique_lock lock(stopMutex);
    stopRequested.wait(lock, [] { return stopReason != nullptr; });
    return stopReason;
}

#else

struct StopRequest::State {
    sigset_t signals{};
    sigset_t previous{};
};

StopRequest::StopRequest() : m_state(std::make_unique<State>()) {
    sigemptyset(&m_state->signals);
    sigaddset(&m_state->signals, SIGINT);
    sigaddset(&m_state->signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_state->signals, &m_state->previous);
}

StopRequest::~StopRequest() {
    // Acts on the calling thread's mask, so the object must be destroyed on the thread that
    // created it.
    pthread_sigmask(SIG_SETMASK, &m_state->previous, nullptr);
}

std::string StopRequest::wait() {
    int received = 0;
    sigwait(&m_state->signals, &received);
    return received == SIGINT ? "SIGINT" : "SIGTERM";
}

#endif

} // namespace patchmere
