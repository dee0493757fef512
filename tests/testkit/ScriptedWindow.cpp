/*
 * Plays the user towards the code under test. A test queues answers first, the code's calls then
 * use them up in order and are appended to a log, and the test reads the log back through copies.
 * One mutex guards the queue, the log and the flags, so the code may call from another thread than
 * the test's.
 */
#include "testkit/ScriptedWindow.h"

#include <gtest/gtest.h>

namespace patchmere::testkit {

void ScriptedWindow::answerNext(MessageAnswer answer) {
    std::lock_guard lock(m_mutex);
    // Without an expected box, showMessage() skips the comparison for this answer.
    m_answers.push_back({std::nullopt, answer});
}

void ScriptedWindow::expectBox(MessageBox expected, MessageAnswer answer) {
    std::lock_guard lock(m_mutex);
    // Both kinds of answer share one queue: after answerNext() and then expectBox(), the first box
    // passes whatever it shows and the second is compared.
    m_answers.push_back({std::move(expected), answer});
}

void ScriptedWindow::setStatus(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({WindowCall::Kind::Status, text, 0, {}});
}

void ScriptedWindow::setProgress(int value) {
    std::lock_guard lock(m_mutex);
    m_progress = value;
    m_calls.push_back({WindowCall::Kind::Progress, {}, value, {}});
}

int ScriptedWindow::progress() const {
    std::lock_guard lock(m_mutex);
    return m_progress;
}

MessageAnswer ScriptedWindow::showMessage(const MessageBox& box) {
    std::optional<Answer> answer;
    {
        // The lock must end before endProgram() below, which may lead to onEndProgram(): that
        // takes the same non-recursive mutex and would deadlock.
        std::lock_guard lock(m_mutex);
        // Logged before an answer is looked for, so an unscripted box still shows up in calls().
        m_calls.push_back({WindowCall::Kind::Message, {}, 0, box});
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        }
    }
    // ADD_FAILURE() records the failure and lets execution go on. This relies on endProgram() not
    // returning, because the lines below dereference answer.
    if (!answer) {
        ADD_FAILURE() << "Unscripted message box: title \"" << box.title << "\", text \"" << box.text << "\"";
        endProgram();
    }
    // The answer has already left the queue here, so unusedAnswers() no longer counts it even when
    // the box differs.
    if (answer->expected && *answer->expected != box) {
        ADD_FAILURE() << "Expected box \"" << answer->expected->title << "\" / \"" << answer->expected->text
                      << "\" but got \"" << box.title << "\" / \"" << box.text << "\"";
        endProgram();
    }
    return answer->answer;
}

void ScriptedWindow::reportError(const std::string& description) {
    std::lock_guard lock(m_mutex);
    m_errors.push_back(description);
}

std::vector<std::string> ScriptedWindow::errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void ScriptedWindow::onEndProgram() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_calls.push_back({WindowCall::Kind::End, {}, 0, {}});
}

std::vector<WindowCall> ScriptedWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> ScriptedWindow::statuses() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& call : m_calls)
        if (call.kind == WindowCall::Kind::Status)
            result.push_back(call.text);
    return result;
}

std::vector<int> ScriptedWindow::progressValues() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> result;
    for (const auto& call : m_calls)
        if (call.kind == WindowCall::Kind::Progress)
            result.push_back(call.value);
    return result;
}

std::vector<MessageBox> ScriptedWindow::boxes() const {
    std::lock_guard lock(m_mutex);
    std::vector<MessageBox> result;
    for (const auto& call : m_calls)
        if (call.kind == WindowCall::Kind::Message)
            result.push_back(call.box);
    return result;
}

std::string ScriptedWindow::lastStatus() const {
    // statuses() locks by itself; holding m_mutex here as well would deadlock.
    auto all = statuses();
    return all.empty() ? std::string() : all.back();
}

bool ScriptedWindow::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::size_t ScriptedWindow::unusedAnswers() const {
    std::lock_guard lock(m_mutex);
    return m_answers.size();
}

std::vector<std::string> ScriptedWindow::callLines() const {
    std::vector<std::string> lines;
    // Works on the copy calls() returns, which lives until the loop ends, so the lock isn't held
    // while the lines are built.
    for (const WindowCall& call : calls()) {
        switch (call.kind) {
        case WindowCall::Kind::Status:
            lines.push_back("status " + call.text);
            break;
        case WindowCall::Kind::Progress:
            lines.push_back("progress " + std::to_string(call.value));
            break;
        case WindowCall::Kind::Message:
            lines.push_back("box " + call.box.title + " | " + call.box.text);
            break;
        case WindowCall::Kind::End:
            lines.push_back("end");
            break;
        }
    }
    return lines;
}

} // namespace patchmere::testkit
