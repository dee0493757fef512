#pragma once

#include "app/GuiThreadWindow.h"
#include "app/LaunchSettings.h"
#include "update/HttpTransfer.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

namespace patchmere {

/// Runs the agree button's launch sequence on a worker thread, through a window hand-off, and owns
/// what the run holds for its lifetime: the transfer object. Create it on the GUI thread and drive
/// it from there.
class LaunchRunner {
public:
    /// Ends the program; called at most once, on the GUI thread.
    using EndAction = std::function<void()>;

    /// window carries the sequence's calls to the title window; endProgram is called once the
    /// player quits or a step ends the program. Creates the transfer object.
    LaunchRunner(GuiThreadWindow& window, LaunchSettings settings, EndAction endProgram);
    /// Cancels a running transfer, stops the hand-off and waits for the sequence to stop; the end
    /// action is not called from here on.
    ~LaunchRunner();
    LaunchRunner(const LaunchRunner&) = delete;
    LaunchRunner& operator=(const LaunchRunner&) = delete;

    /// Starts the sequence; it runs once per program, so a later call does nothing.
    void start();
    /// The player quits: cancels any transfer (ignoring every error), lets no further call reach
    /// the window, and ends the program at once.
    void quit();

    /// True once start() has started the sequence (read on the GUI thread).
    bool started() const { return m_worker.joinable(); }
    /// True once the sequence has stopped, whichever way, and the GUI thread has seen every call it
    /// made and the end of the program if it came (read on the GUI thread).
    bool done() const { return m_done; }

    /// The run's transfer object.
    HttpTransfer& transfer() { return m_transfer; }

private:
    void runSequence();
    void requestEnd();

    GuiThreadWindow& m_window;
    LaunchSettings m_settings;
    EndAction m_endProgram;
    HttpTransfer m_transfer;
    std::atomic<bool> m_endCalled{false};
    std::atomic<bool> m_done{false};
    std::thread m_worker;
    // Carries the worker's notes to the GUI thread; those still queued go with the runner.
    QObject m_context;
};

} // namespace patchmere
