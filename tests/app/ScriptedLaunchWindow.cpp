#include "ScriptedLaunchWindow.h"

#include <algorithm>

namespace patchmere::apptest {

void ScriptedLaunchWindow::setStatus(const std::string& text) {
    m_log.push_back("status:" + text);
    m_boxes.setStatus(text);
}

void ScriptedLaunchWindow::setProgress(int value) {
    m_boxes.setProgress(value);
}

int ScriptedLaunchWindow::progress() const {
    return m_boxes.progress();
}

MessageAnswer ScriptedLaunchWindow::showMessage(const MessageBox& box) {
    m_log.push_back("box:" + box.title);
    return m_boxes.showMessage(box);
}

ChooserResult ScriptedLaunchWindow::showChooser() {
    m_log.push_back("chooser");
    ChooserResult result = m_choice.value_or(ChooserResult{"", 0, "", "", false, false, 1});
    m_choice.reset();
    return result;
}

void ScriptedLaunchWindow::setBusyCursor(bool busy) {
    m_log.push_back(busy ? "cursor:busy" : "cursor:arrow");
}

void ScriptedLaunchWindow::setAgreeEnabled(bool enabled) {
    m_log.push_back(enabled ? "agree:on" : "agree:off");
}

void ScriptedLaunchWindow::closeWindows() {
    m_log.push_back("close");
}

bool ScriptedLaunchWindow::contains(const std::string& entry) const {
    return std::find(m_log.begin(), m_log.end(), entry) != m_log.end();
}

} // namespace patchmere::apptest
