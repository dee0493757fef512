#pragma once

#include "support/WindowInterface.h"
#include "tools/publish/ProgressBar.h"

#include <istream>
#include <ostream>
#include <string>

namespace patchmere {

/// How a console window answers the engine's questions.
enum class PromptAnswer {
    Ask, ///< read the answer from the input; at its end the answer is No (Cancel)
    Yes, ///< Yes to a Yes/No box, Retry to a Retry/Cancel box
    No,  ///< No to a Yes/No box, Cancel to a Retry/Cancel box
};

/// The window interface on a console, for running an update pass without a screen: status lines
/// and a progress bar (redrawn in place on a terminal, one line per status otherwise), message
/// boxes printed as text and answered by a fixed answer or from the input.
class ConsoleWindow : public WindowInterface {
public:
    ConsoleWindow(std::ostream& out, std::istream& in, PromptAnswer answers, bool terminal);

    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    /// Prints the box and returns the fixed answer, or the one read from the input.
    MessageAnswer showMessage(const MessageBox& box) override;
    /// Prints "Error: " and the description, so that the operator sees why a box follows, and keeps
    /// it as lastError().
    void reportError(const std::string& description) override;

    /// Ends the progress bar's line on a terminal so that later output starts on a fresh one.
    void finishLine() { m_bar.finish(); }
    /// The last status line set; "" before the first.
    const std::string& lastStatus() const { return m_status; }
    /// The description last told to reportError(), as told; "" before the first.
    const std::string& lastError() const { return m_error; }

protected:
    void onEndProgram() override;

private:
    MessageAnswer ask(const MessageBox& box);

    std::ostream& m_out;
    std::istream& m_in;
    PromptAnswer m_answers;
    bool m_terminal;
    ProgressBar m_bar;
    std::string m_status;
    std::string m_shownStatus; ///< m_status as printed: control characters escaped
    std::string m_error;
    int m_progress = 0;
};

} // namespace patchmere
