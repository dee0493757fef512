#pragma once

#include "support/WindowInterface.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace patchmere::testkit {

/// One call the code under test made on the window, in order.
struct WindowCall {
    enum class Kind { Status, Progress, Message, End };
    Kind kind;
    std::string text; ///< Status
    int value = 0;    ///< Progress
    MessageBox box;   ///< Message
};

/// A window for tests: answers every message box from a queue, records every call in order,
/// and fails the test (then ends the program) on a box nobody scripted or one that differs
/// from the box the script expected.
class ScriptedWindow : public WindowInterface {
public:
    /// The next box is answered with answer, whatever it shows.
    void answerNext(MessageAnswer answer);
    /// The next box must equal expected and is answered with answer.
    void expectBox(MessageBox expected, MessageAnswer answer);

    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    MessageAnswer showMessage(const MessageBox& box) override;
    void reportError(const std::string& description) override;

    std::vector<WindowCall> calls() const;
    /// Every call as one line ("status <text>", "progress <n>", "box <title> | <text>", "end").
    std::vector<std::string> callLines() const;
    std::vector<std::string> statuses() const;
    std::vector<int> progressValues() const;
    std::vector<MessageBox> boxes() const;
    std::string lastStatus() const;
    /// The descriptions reportError() was told, in order (kept apart from calls(): no box shows them).
    std::vector<std::string> errors() const;
    bool ended() const;
    /// Scripted answers that no box has used yet.
    std::size_t unusedAnswers() const;

protected:
    void onEndProgram() override;

private:
    struct Answer {
        std::optional<MessageBox> expected;
        MessageAnswer answer;
    };
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<WindowCall> m_calls;
    std::vector<std::string> m_errors;
    int m_progress = 0;
    bool m_ended = false;
};

} // namespace patchmere::testkit
