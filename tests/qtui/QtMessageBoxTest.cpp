/*
 * Shows real message boxes through showQtMessageBox, answers them with simulated mouse and key
 * input, and checks what was shown and what was returned. The call blocks until its box is closed,
 * so each answer is queued on a timer before the call and runs while the box is open. One table
 * covers titles, texts, button sets, icons and the Esc key; a last test covers Enter.
 */
#include "qtui/QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace patchmere {
namespace {

// box is what the program asks for, the shown fields are what Qt must display for it, and press
// and answer are the user's action and the expected return value.
struct BoxCase {
    const char* name;
    MessageBox box;
    QString shownTitle;
    QString shownText;
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::Icon shownIcon;
    std::optional<QMessageBox::StandardButton> press; ///< none: close the box with Esc
    MessageAnswer answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the row.
void PrintTo(const BoxCase& row, std::ostream* out) {
    *out << row.name;
}

class QtuiMessageBox : public ::testing::TestWithParam<BoxCase> {};

// The box is modal, so a zero-delay timer inspects and answers it from inside its own event loop.
TEST_P(QtuiMessageBox, ShowsTheBoxAndReturnsTheButtonPressed) {
    const BoxCase& row = GetParam();
    QWidget owner;
    owner.show();
    // Set once the box has been looked at; if the timer never gets that far, the check after the
    // call fails even when the answer happens to match.
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        // The cast gives null both when no modal window is open and when one of another kind is.
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown) {
            ADD_FAILURE() << "no modal message box is showing";
            // Another modal window is closed here, since showQtMessageBox could otherwise wait
            // forever and hang the test run.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        EXPECT_EQ(shown->parentWidget(), &owner);
        EXPECT_EQ(shown->windowTitle(), row.shownTitle);
        EXPECT_EQ(shown->text(), row.shownText);
        // With plain text, markup in a message appears as typed instead of being rendered.
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        EXPECT_EQ(shown->standardButtons(), row.shownButtons);
        EXPECT_EQ(shown->icon(), row.shownIcon);
        inspected = true;
        // A mouse click goes to the button widget; Esc goes to the box itself, which has to choose
        // the button that Esc stands for.
        if (row.press)
            QTest::mouseClick(shown->button(*row.press), Qt::LeftButton);
        else
            QTest::keyClick(shown, Qt::Key_Escape);
    });
    // The lambda above refers to locals of this test; they are still alive when it runs, as it
    // runs inside this call.
    const MessageAnswer answer = showQtMessageBox(&owner, row.box);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box must be gone";
}

// An empty title becomes Patchmere, an Exclamation icon becomes Warning, and a CR LF pair in the
// text becomes a single LF. Esc must give No for Yes and No, Cancel for Retry and Cancel, and Ok
// for a lone OK button.
INSTANTIATE_TEST_SUITE_P(
    Boxes, QtuiMessageBox,
    ::testing::Values(
        BoxCase{"OkWithoutTitleShowsTheProgramTitle",
                {"Done.", "", MessageButtons::Ok, MessageIcon::None},
                QStringLiteral("Patchmere"),
                QStringLiteral("Done."),
                QMessageBox::Ok,
                QMessageBox::NoIcon,
                QMessageBox::Ok,
                MessageAnswer::Ok},
        BoxCase{"CriticalOk",
                {"Please select a server.", "Wooops!", MessageButtons::Ok, MessageIcon::Critical},
                QStringLiteral("Wooops!"),
                QStringLiteral("Please select a server."),
                QMessageBox::Ok,
                QMessageBox::Critical,
                QMessageBox::Ok,
                MessageAnswer::Ok},
        BoxCase{"ExclamationWithALineBreakAndMarkupShownAsText",
                {"Unknown line in connect.txt...\r\n<b>NAME</b> = x", "Warning!", MessageButtons::Ok,
                 MessageIcon::Exclamation},
                QStringLiteral("Warning!"),
                QStringLiteral("Unknown line in connect.txt...\n<b>NAME</b> = x"),
                QMessageBox::Ok,
                QMessageBox::Warning,
                QMessageBox::Ok,
                MessageAnswer::Ok},
        BoxCase{"YesNoAnsweredYes",
                {"Update?", "Patchmere", MessageButtons::YesNo, MessageIcon::None},
                QStringLiteral("Patchmere"),
                QStringLiteral("Update?"),
                QMessageBox::Yes | QMessageBox::No,
                QMessageBox::NoIcon,
                QMessageBox::Yes,
                MessageAnswer::Yes},
        BoxCase{"YesNoAnsweredNo",
                {"Go on?", "", MessageButtons::YesNo, MessageIcon::Exclamation},
                QStringLiteral("Patchmere"),
                QStringLiteral("Go on?"),
                QMessageBox::Yes | QMessageBox::No,
                QMessageBox::Warning,
                QMessageBox::No,
                MessageAnswer::No},
        BoxCase{"RetryCancelAnsweredRetry",
                {"Error_DownloadFile on file a.dat", "", MessageButtons::RetryCancel, MessageIcon::Critical},
                QStringLiteral("Patchmere"),
                QStringLiteral("Error_DownloadFile on file a.dat"),
                QMessageBox::Retry | QMessageBox::Cancel,
                QMessageBox::Critical,
                QMessageBox::Retry,
                MessageAnswer::Retry},
        BoxCase{"RetryCancelAnsweredCancel",
                {"Try again?", "Oops", MessageButtons::RetryCancel, MessageIcon::None},
                QStringLiteral("Oops"),
                QStringLiteral("Try again?"),
                QMessageBox::Retry | QMessageBox::Cancel,
                QMessageBox::NoIcon,
                QMessageBox::Cancel,
                MessageAnswer::Cancel},
        BoxCase{"EscOnYesNoMeansNo",
                {"Quit?", "", MessageButtons::YesNo, MessageIcon::None},
                QStringLiteral("Patchmere"),
                QStringLiteral("Quit?"),
                QMessageBox::Yes | QMessageBox::No,
                QMessageBox::NoIcon,
                std::nullopt,
                MessageAnswer::No},
        BoxCase{"EscOnRetryCancelMeansCancel",
                {"Again?", "", MessageButtons::RetryCancel, MessageIcon::None},
                QStringLiteral("Patchmere"),
                QStringLiteral("Again?"),
                QMessageBox::Retry | QMessageBox::Cancel,
                QMessageBox::NoIcon,
                std::nullopt,
                MessageAnswer::Cancel},
        BoxCase{"EscOnOkMeansOk",
                {"Note", "", MessageButtons::Ok, MessageIcon::None},
                QStringLiteral("Patchmere"),
                QStringLiteral("Note"),
                QMessageBox::Ok,
                QMessageBox::NoIcon,
                std::nullopt,
                MessageAnswer::Ok}),
    [](const ::testing::TestParamInfo<BoxCase>& row) { return std::string(row.param.name); });

TEST(QtuiMessageBoxKeys, EnterPressesTheFirstButton) {
    const MessageButtons sets[] = {MessageButtons::Ok, MessageButtons::YesNo, MessageButtons::RetryCancel};
    // firsts[i] is the answer expected for sets[i], so the two arrays must keep the same order,
    // and the loop's bound of 3 must match their length.
    const MessageAnswer firsts[] = {MessageAnswer::Ok, MessageAnswer::Yes, MessageAnswer::Retry};
    for (int i = 0; i < 3; ++i) {
        // A single-shot timer fires once, so each turn needs its own, started before the box
        // opens.
        QTimer::singleShot(0, [] {
            if (QWidget* shown = QApplication::activeModalWidget())
                QTest::keyClick(shown, Qt::Key_Return);
        });
        EXPECT_EQ(showQtMessageBox(nullptr, MessageBox{"Text", "", sets[i], MessageIcon::None}), firsts[i]);
    }
}

} // namespace
} // namespace patchmere
