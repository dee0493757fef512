#pragma once

#include "app/LaunchWindow.h"
#include "testkit/ScriptedWindow.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace patchmere::apptest {

/// The launch sequence's window for tests: boxes are answered by a ScriptedWindow, the chooser
/// returns a scripted result, and every call lands in one log in order ("status:...",
/// "box:<title>", "cursor:busy", "cursor:arrow", "agree:off", "agree:on", "chooser", "close",
/// "end"), so the order of steps can be checked across kinds. Like a real window it belongs to the
/// thread that created it: a call from any other thread fails the test.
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
    void onEndProgram() override { note("end"); }

private:
    void note(std::string entry);
    void checkThread() const;

    std::thread::id m_owner = std::this_thread::get_id();
    testkit::ScriptedWindow m_boxes;
    std::optional<ChooserResult> m_choice;
    std::vector<std::string> m_log;
};

} // namespace patchmere::apptest
