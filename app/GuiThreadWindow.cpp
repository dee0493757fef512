/*
 * Passes window calls made on a worker thread to the thread that owns m_context, and blocks the
 * caller until the answer is back. The public methods wrap their call in a lambda; callOnGui adds
 * room for a result, and runOnGui runs the task in place or queues it. Completion and errors are
 * handed over under m_mutex, and stop() wakes waiting callers so that they leave with ProgramEnd.
 */
#include "app/GuiThreadWindow.h"

#include <QThread>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace patchmere {

GuiThreadWindow::GuiThreadWindow(LaunchWindow& view) : m_view(view) {}

void GuiThreadWindow::stop() {
    {
        // The flag is atomic but still set under the mutex: otherwise a caller could test it, miss
        // the change and go to sleep after the notification had passed.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_answered.notify_all();
}

void GuiThreadWindow::runOnGui(std::function<void()> task) const {
    if (m_stopped)
        throw ProgramEnd{};
    auto* self = const_cast<GuiThreadWindow*>(this);
    // Already on the GUI thread, queueing and then waiting would block the very event loop that
    // has to run the task.
    if (QThread::currentThread() == m_context.thread()) {
        try {
            task();
        } catch (const ProgramEnd&) {
            self->stop();
            throw;
        }
        return;
    }

    // Owned jointly by the caller and the queued task, so it outlives whichever leaves first.
    struct Call {
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    // Everything the task needs is captured by value: once stopped the caller stops waiting, and a
    // task already under way must not reach into its stack.
    QMetaObject::invokeMethod(
        &m_context,
        [self, call, task = std::move(task)] {
            std::exception_ptr error;
            bool ended = false;
            // Checked again because stop() may have come between queueing and running.
            if (self->m_stopped) {
                error = std::make_exception_ptr(ProgramEnd{});
            } else {
                try {
                    task();
                } catch (const ProgramEnd&) {
                    error = std::current_exception();
                    ended = true;
                } catch (...) {
                    error = std::current_exception();
                }
            }
            {
                std::lock_guard lock(self->m_mutex);
                call->done = true;
                call->error = error;
            }
            // Called only after the lock above is released, since stop() takes the same
            // non-recursive mutex.
            if (ended)
                self->stop();
            self->m_answered.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [&] { return call->done || m_stopped; });
    // A finished call keeps its answer or its own exception even when a stop arrives at the same
    // time.
    if (!call->done)
        throw ProgramEnd{};
    if (call->error)
        std::rethrow_exception(call->error);
}

template <class F> auto GuiThreadWindow::callOnGui(F task) const {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        runOnGui(std::function<void()>(std::move(task)));
    } else {
        // The shared optional outlives a caller that stops waiting, and spares Result a default
        // constructor. It is filled whenever runOnGui returns normally.
        auto result = std::make_shared<std::optional<Result>>();
        runOnGui([result, task = std::move(task)]() mutable { result->emplace(task()); });
        return std::move(**result);
    }
}

void GuiThreadWindow::setStatus(const std::string& text) {
    callOnGui([this, text] { m_view.setStatus(text); });
}

void GuiThreadWindow::setProgress(int value) {
    callOnGui([this, value] { m_view.setProgress(value); });
}

int GuiThreadWindow::progress() const {
    return callOnGui([this] { return m_view.progress(); });
}

MessageAnswer GuiThreadWindow::showMessage(const MessageBox& box) {
    return callOnGui([this, box] { return m_view.showMessage(box); });
}

void GuiThreadWindow::reportError(const std::string& description) {
    callOnGui([this, description] { m_view.reportError(description); });
}

ChooserResult GuiThreadWindow::showChooser() {
    return callOnGui([this] { return m_view.showChooser(); });
}

void GuiThreadWindow::setBusyCursor(bool busy) {
    callOnGui([this, busy] { m_view.setBusyCursor(busy); });
}

void GuiThreadWindow::setAgreeEnabled(bool enabled) {
    callOnGui([this, enabled] { m_view.setAgreeEnabled(enabled); });
}

void GuiThreadWindow::closeWindows() {
    callOnGui([this] { m_view.closeWindows(); });
}

} // namespace patchmere
