#include "app/LaunchRunner.h"

#include "app/LaunchSequence.h"
#include "support/RunLog.h"

#include <QThread>

#include <utility>

namespace patchmere {

LaunchRunner::LaunchRunner(GuiThreadWindow& window, LaunchSettings settings, EndAction endProgram)
    : m_window(window), m_settings(std::move(settings)), m_endProgram(std::move(endProgram)) {}

LaunchRunner::~LaunchRunner() {
    m_endCalled = true;
    m_window.stop();
    m_transfer.Cancel();
    if (m_worker.joinable())
        m_worker.join();
}

void LaunchRunner::start() {
    if (m_worker.joinable())
        return;
    m_worker = std::thread([this] { runSequence(); });
}

void LaunchRunner::quit() {
    if (!m_endCalled)
        runLog("the player quit");
    try {
        m_transfer.Cancel();
    } catch (...) {
    }
    requestEnd();
}

void LaunchRunner::runSequence() {
    try {
        LaunchSequence sequence(m_window, m_transfer, m_settings);
        sequence.cmdAgree_Click();
    } catch (...) {
        // The sequence reports its own errors; whatever ends it other than a launch (ProgramEnd
        // included) ends the program.
        requestEnd();
    }
    // Posted after any end of the program, so that whoever sees the sequence done sees that too.
    QMetaObject::invokeMethod(
        &m_context, [this] { m_done = true; }, Qt::QueuedConnection);
}

void LaunchRunner::requestEnd() {
    m_window.stop();
    if (m_endCalled.exchange(true))
        return;
    if (QThread::currentThread() == m_context.thread())
        m_endProgram();
    else
        QMetaObject::invokeMethod(
            &m_context, [this] { m_endProgram(); }, Qt::QueuedConnection);
}

} // namespace patchmere
