#pragma once

#include "app/LaunchWindow.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace patchmere {

/// Lets the launch sequence run on a worker thread while its window lives on the GUI thread: each
/// call is carried out on the GUI thread, in the order made, and the caller waits for its answer.
/// The window behind it is any LaunchWindow that expects calls on its own thread only (the title
/// window, or a script in tests). Once stopped, nothing more reaches that window.
class GuiThreadWindow : public LaunchWindow {
public:
    /// Carries calls to view. Create it on the GUI thread, which must run a Qt event loop while
    /// other threads call; destroy it there once no other thread calls it any more.
    explicit GuiThreadWindow(LaunchWindow& view);

    /// Stops the hand-off, from any thread: a caller waiting for an answer gets ProgramEnd at once,
    /// a call not yet carried out is dropped, and every later call throws ProgramEnd.
    void stop();
    /// True once stopped (by stop(), by endProgram(), or by the window ending the program).
    bool stopped() const { return m_stopped; }

    // The window interface: callable from any thread. ProgramEnd when stopped, and whatever the
    // window threw, on the caller's thread.
    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    MessageAnswer showMessage(const MessageBox& box) override;
    void reportError(const std::string& description) override;
    ChooserResult showChooser() override;
    void setBusyCursor(bool busy) override;
    void setAgreeEnabled(bool enabled) override;
    void closeWindows() override;

protected:
    void onEndProgram() override { stop(); }

private:
    void runOnGui(std::function<void()> task) const;
    template <class F> auto callOnGui(F task) const;

    LaunchWindow& m_view;
    std::atomic<bool> m_stopped{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_answered;
    // Last, so that it goes first: with it go the calls still queued, before anything they use.
    mutable QObject m_context;
};

} // namespace patchmere
