/*
 * Shows an update pass as console text and turns its questions into answers. Status and progress
 * share one stored state: on a terminal either change redraws the bar, otherwise a status prints a
 * line with the latest percentage. Message boxes and errors first finish the bar's line, so their
 * text does not run into it. A question then takes either the fixed answer or the loop in ask().
 */
#include "tools/publish/ConsoleWindow.h"

#include "support/AsciiCase.h"
#include "support/TerminalText.h"

#include <algorithm>

namespace patchmere {

namespace {

// Carriage returns count as blanks, so a reply from input with CRLF line ends still matches. Text
// of blanks alone gives "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

const char* buttonsText(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
        return "[Yes] [No]";
    case MessageButtons::RetryCancel:
        return "[Retry] [Cancel]";
    case MessageButtons::Ok:
        break;
    }
    return "[OK]";
}

const char* answerText(MessageAnswer answer) {
    switch (answer) {
    case MessageAnswer::Yes:
        return "Yes";
    case MessageAnswer::No:
        return "No";
    case MessageAnswer::Retry:
        return "Retry";
    case MessageAnswer::Cancel:
        return "Cancel";
    case MessageAnswer::Ok:
        break;
    }
    return "OK";
}

// Meant for boxes with a real choice: anything but YesNo is treated as RetryCancel, so
// showMessage() handles Ok before it gets here. With yes set, a RetryCancel box gives Retry.
MessageAnswer fixedAnswer(MessageButtons buttons, bool yes) {
    if (buttons == MessageButtons::YesNo)
        return yes ? MessageAnswer::Yes : MessageAnswer::No;
    return yes ? MessageAnswer::Retry : MessageAnswer::Cancel;
}

} // namespace

ConsoleWindow::ConsoleWindow(std::ostream& out, std::istream& in, PromptAnswer answers, bool terminal)
    : m_out(out), m_in(in), m_answers(answers), m_terminal(terminal), m_bar(out) {}

void ConsoleWindow::setStatus(const std::string& text) {
    m_status = text;
    // Status lines carry manifest names; one line each, whatever a name holds.
    m_shownStatus = terminalLine(text);
    if (m_terminal) {
        m_bar.draw(m_progress, m_shownStatus);
        return;
    }
    std::string percent = std::to_string(m_progress);
    // Pads to three places, so 7 prints as "[  7%]". The value is not clamped here, and the min
    // keeps the unsigned subtraction from wrapping when the text is longer than three characters,
    // as with -100.
    percent.insert(0, 3 - std::min<std::size_t>(3, percent.size()), ' ');
    m_out << '[' << percent << "%] " << m_shownStatus << '\n' << std::flush;
}

// Without a terminal this prints nothing; the value shows up with the next status line.
void ConsoleWindow::setProgress(int value) {
    m_progress = value;
    if (m_terminal)
        m_bar.draw(m_progress, m_shownStatus);
}

int ConsoleWindow::progress() const {
    return m_progress;
}

MessageAnswer ConsoleWindow::showMessage(const MessageBox& box) {
    m_bar.finish();
    std::string icon;
    if (box.icon == MessageIcon::Critical)
        icon = " (critical)";
    else if (box.icon == MessageIcon::Exclamation)
        icon = " (warning)";
    m_out << "== " << terminalLine(box.title.empty() ? programTitle : box.title) << icon << " ==\n";
    m_out << terminalText(box.text) << '\n' << buttonsText(box.buttons);

    MessageAnswer answer = MessageAnswer::Ok;
    if (box.buttons == MessageButtons::Ok) {
        m_out << '\n';
    } else if (m_answers == PromptAnswer::Ask) {
        answer = ask(box);
    } else {
        answer = fixedAnswer(box.buttons, m_answers == PromptAnswer::Yes);
        m_out << " -> " << answerText(answer) << (m_answers == PromptAnswer::Yes ? " (--yes)" : " (--no)")
              << '\n';
    }
    m_out << std::flush;
    return answer;
}

// Repeats until a reply fits the box's own buttons, in any letter case: "y" answers a Yes/No box
// but is refused by a Retry/Cancel one.
MessageAnswer ConsoleWindow::ask(const MessageBox& box) {
    const bool yesNo = box.buttons == MessageButtons::YesNo;
    for (;;) {
        m_out << (yesNo ? " y/n? " : " r/c? ") << std::flush;
        std::string line;
        if (!std::getline(m_in, line)) {
            // Input that has ended would fail on every further read, so the loop has to stop here
            // with No or Cancel.
            const MessageAnswer answer = fixedAnswer(box.buttons, false);
            m_out << "\n(end of input: " << answerText(answer) << ")\n";
            return answer;
        }
        const std::string reply = upperAscii(trimmed(line));
        if (yesNo && (reply == "Y" || reply == "YES"))
            return MessageAnswer::Yes;
        if (yesNo && (reply == "N" || reply == "NO"))
            return MessageAnswer::No;
        if (!yesNo && (reply == "R" || reply == "RETRY"))
            return MessageAnswer::Retry;
        if (!yesNo && (reply == "C" || reply == "CANCEL"))
            return MessageAnswer::Cancel;
        // An unknown or empty reply shows the buttons again, and the next round adds the prompt
        // after them.
        m_out << buttonsText(box.buttons);
    }
}

void ConsoleWindow::reportError(const std::string& description) {
    m_error = description;
    m_bar.finish();
    m_out << "Error: " << terminalText(description) << '\n' << std::flush;
}

void ConsoleWindow::onEndProgram() {
    m_bar.finish();
}

} // namespace patchmere
