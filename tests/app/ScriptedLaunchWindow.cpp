/*
 * Records what the launch sequence asks of its window and answers from a script. Status texts,
 * boxes, the chooser, cursor, button and closing calls pass through note(), which checks the
 * calling thread and appends to the log. Progress calls are checked for their thread but leave no
 * log entry, so tests read the value from the boxes.
 */
#include "ScriptedLaunchWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace patchmere::apptest {

void ScriptedLaunchWindow::setStatus(const std::string& text) {
    note("status:" + text);
    m_boxes.setStatus(text);
}

void ScriptedLaunchWindow::setProgress(int value) {
    checkThread();
    m_boxes.setProgress(value);
}

int ScriptedLaunchWindow::progress() const {
    checkThread();
    return m_boxes.progress();
}

MessageAnswer ScriptedLaunchWindow::showMessage(const MessageBox& box) {
    note("box:" + box.title);
    return m_boxes.showMessage(box);
}

// A scripted choice serves one call: it is cleared here, so a second chooser without a new choice
// is cancelled.
ChooserResult ScriptedLaunchWindow::showChooser() {
    note("chooser");
    ChooserResult result = m_choice.value_or(ChooserResult{"", 0, "", "", false, false, 1});
    m_choice.reset();
    return result;
}

void ScriptedLaunchWindow::setBusyCursor(bool busy) {
    note(busy ? "cursor:busy" : "cursor:arrow");
}

void ScriptedLaunchWindow::setAgreeEnabled(bool enabled) {
    note(enabled ? "agree:on" : "agree:off");
}

void ScriptedLaunchWindow::closeWindows() {
    note("close");
}

void ScriptedLaunchWindow::note(std::string entry) {
    checkThread();
    m_log.push_back(std::move(entry));
}

// Reports a failure without stopping, so the call still takes effect.
void ScriptedLaunchWindow::checkThread() const {
    if (std::this_thread::get_id() != m_owner)
        ADD_FAILURE() << "a window call came from a thread other than the window's";
}

bool ScriptedLaunchWindow::contains(const std::string& entry) const {
    return std::find(m_log.begin(), m_log.end(), entry) != m_log.end();
}

} // namespace patchmere::apptest
