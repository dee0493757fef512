#pragma once

#include "app/LaunchWindow.h"
#include "testkit/ScriptedWindow.h"

#include <optional>
#include <string>
#include <vector>

namespace patchmere::apptest {

/// The launch sequence's window for tests: boxes are answered by a ScriptedWindow, the chooser
/// returns a scripted result, and every call lands in one log in order ("status:...",
/// "box:<title>", "cursor:busy", "cursor:arrow", "agree:off", "agree:on", "chooser", "close",
/// "end"), so the order of steps can be checked across kinds.
class ScriptedLaunchWindow : public LaunchWindow {
public:
    testkit::ScriptedWindow& boxes() { return m_boxes; }
    /// The result the next showChooser() returns; without one, the chooser counts as cancelled.
    void chooseNext(ChooserResult result) { m_choice = std::move(result); }

    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    MessageAnswer showMessage(const MessageBox& box) override;
    ChooserResult showChooser() override;
    void setBusyCursor(bool busy) override;
    void setAgreeEnabled(bool enabled) override;
    void closeWindows() override;

    const std::vector<std::string>& log() const { return m_log; }
    bool contains(const std::string& entry) const;

protected:
    void onEndProgram() override { m_log.push_back("end"); }

private:
    testkit::ScriptedWindow m_boxes;
    std::optional<ChooserResult> m_choice;
    std::vector<std::string> m_log;
};

} // namespace patchmere::apptest
