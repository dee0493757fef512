// The real title window on the offscreen platform: its layout and texts, Enter and Esc, the whole
// launch through the real chooser against a loopback update site, and Quit during a transfer.
// Only the message boxes (a script) and the client (a stand-in program) are not the real thing.
#include "LaunchBoxes.h"
#include "QueuedCalls.h"
#include "StandIn.h"
#include "testkit/UpdateSite.h"

#include "app/ClientStarter.h"
#include "app/ProductContent.h"
#include "app/frmTitle.h"
#include "servers/frmServerIP.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace patchmere::apptest {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;

// A real double-click: press and release, then the double-click and its release.
void doubleClickFirstRow(QListWidget& list) {
    // visualItemRect answers in viewport coordinates, which is why the clicks go to the viewport
    // and not to the list itself. The list must have at least one row.
    const QPoint row = list.visualItemRect(list.item(0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, row);
}

// Prepares a site with one server and a program folder with both clients, then leaves the rest to
// the test. A test first changes the site, the folder or the computer name, calls open(), scripts
// the boxes and the chooser, and only then calls agree(), since the launch may ask for an answer
// as soon as events run. waitUntilStopped() runs those events until the sequence is over.
class TitleWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The update URL is built at run time because it contains the loopback server's address.
        // Main is the default server and is marked as version 3, so the same list serves the
        // typed-address test and the client3.exe tests.
        site.publishServerList(
            "NAME=Main\r\nDESCRIPTION=Main world\r\nIP=10.0.0.5\r\nPORT=7000\r\nUPDATEURL=" +
            site.url("/main") + "\r\n;;;VERSION3\r\nDEFAULT\r\n");
        site.publishPrimary({{"common.dat", "common files"}});
        site.publish("/main/", "MASTER2.DAT", {{"world.map", "the main world"}});
        // Both clients are present, so a test can tell which of them was started.
        installStandIn(folder / "client.exe");
        installStandIn(folder / "client3.exe");
    }

    frmTitle& open() {
        LaunchSettings settings;
        settings.programFolder = folder.path();
        settings.updateHost = site.host();
        // Reads the field at the moment of the call, so a test can change the computer name after
        // SetUp().
        settings.computerName = [this] {
            return computer;
        };
        // A fixed empty value keeps the settings of the user running the tests out of the result.
        settings.adminSetting = [] {
            return std::string();
        };
        settings.clientStarter = std::make_shared<ClientStarter>(QStringList{"/nonexistent"});
        title = std::make_unique<frmTitle>(
            settings,
            [this](QWidget*, const MessageBox& box) {
                // Runs before the scripted answer is given, while the launch is still waiting at
                // the box, so a test can sample the window as it looks at that moment.
                if (onBox)
                    onBox(box);
                return script.showMessage(box);
            },
            [this] { ++endCalls; });
        title->show();
        title->activateWindow();
        // Key and focus tests need a window that is really on screen, so the window is not handed
        // out before it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(title.get()));
        return *title;
    }

    template <class T> T* control(const char* name) const {
        // Direct children only, so that a control of the same name inside a nested window is not
        // taken for the title's own. A missing control fails the test but is still returned as
        // null.
        T* found = title->findChild<T*>(name, Qt::FindDirectChildrenOnly);
        EXPECT_TRUE(found) << name;
        return found;
    }

    /// Runs action on the chooser once it is shown modally (inside its own event loop).
    void onChooser(std::function<void(frmServerIP&)> action) {
        // The modal chooser runs its own event loop, so the test cannot simply act on it after
        // agree(). A timer with interval 0 keeps firing inside that loop too and finds the chooser
        // there. The title owns the timer, so it goes with the window when no chooser appears.
        auto* poll = new QTimer(title.get());
        poll->setInterval(0);
        // The action is copied into the lambda because onChooser() has returned by the time it
        // runs. Locals that an action captures by reference have to live until the sequence has
        // stopped.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
            auto* chooser = qobject_cast<frmServerIP*>(QApplication::activeModalWidget());
            if (!chooser || !chooser->isVisible())
                return;
            // Stopped before the action, which may let events run and would otherwise be started
            // again. The timer is deleted later because its own signal is still being delivered.
            poll->stop();
            poll->deleteLater();
            action(*chooser);
            // A chooser left open would hold the test in its modal loop for ever.
            QTimer::singleShot(10000, chooser, [chooser] {
                // The chooser is the timer's context object, so this does not run once the chooser
                // has been destroyed.
                if (chooser->isVisible()) {
                    ADD_FAILURE() << "the chooser is still open";
                    // Ends the modal loop as a cancel would, so the test can go on and report its
                    // own failures.
                    chooser->reject();
                }
            });
        });
        poll->start();
    }

    void agree() { QTest::mouseClick(control<QPushButton>("cmdAgree"), Qt::LeftButton); }

    bool waitUntilStopped() {
        // The limit is longer than the ten seconds granted to an open chooser, so a stuck chooser
        // is reported and closed before this wait gives up.
        return QTest::qWaitFor([this] { return title->sequenceDone(); }, 30000);
    }

    testkit::TempDir folder;
    testkit::UpdateSite site;
    testkit::ScriptedWindow script;
    // Empty unless a test wants to look at the window while a box is up.
    std::function<void(const MessageBox&)> onBox;
    // An ordinary name, with which no update question is expected; the developer test replaces it.
    std::string computer = "DESKTOP-17";
    // Counts calls of the end callback. A launch that starts the client leaves it at 0, while
    // Quit, a cancelled chooser and errors make it 1.
    int endCalls = 0;
    std::unique_ptr<frmTitle> title; // last: goes first, while everything it calls still exists
};

// --- Layout and texts ------------------------------------------------------------------------

TEST_F(TitleWindowTest, ControlsSitWhereTheirTwipsSayAt96Dpi) {
    open();
    // The pixel values below hold at 96 dpi alone, where one pixel is 15 twips (1440 / 96); a
    // button 25 pixels high is thus 375 twips. At another resolution each row would fail, so the
    // test stops here.
    ASSERT_EQ(title->logicalDpiX(), 96) << "the offscreen screen is expected at 96 dpi";
    // The controls reach the edges exactly: the picture ends at 2 + 404 = 406 and the progress bar
    // at 553 + 25 = 578.
    EXPECT_EQ(title->size(), QSize(406, 578));
    const struct {
        const char* name;
        QRect place;
    } rows[] = {
        {"Image1", {2, 1, 404, 404}},       {"Label5", {4, 247, 393, 17}},
        {"lblversion", {4, 267, 385, 17}},  {"Label3", {0, 291, 401, 17}},
        {"lblTeam", {7, 311, 385, 39}},     {"cmdAgree", {0, 406, 233, 25}},
        {"cmdCancel", {252, 406, 150, 25}}, {"txtAgreement", {0, 434, 403, 93}},
        {"lblUpdate", {0, 532, 403, 21}},   {"ProgressBar1", {0, 553, 403, 25}},
    };
    for (const auto& row : rows) {
        const QWidget* widget = control<QWidget>(row.name);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->geometry(), row.place) << row.name;
    }
}

TEST_F(TitleWindowTest, ShowsItsTextsInTheirFonts) {
    open();
    EXPECT_EQ(control<QLabel>("lblversion")->text(), "Updater Version 1.06");
    EXPECT_EQ(control<QLabel>("Label3")->text(), "The Team:");
    EXPECT_EQ(control<QPushButton>("cmdAgree")->text(), "I agree with the User Agreement");
    EXPECT_EQ(control<QPushButton>("cmdCancel")->text(), "No thanks, Quit Program");
    EXPECT_EQ(control<QLabel>("lblUpdate")->text(), "");
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 0);
    EXPECT_EQ(control<QLabel>("Label5")->text().toStdString(), ProductContent::tagline());

    // The product texts use CR LF, while the widgets are expected to hold plain LF, so the
    // expected text is converted before comparing.
    const auto lf = [](std::string text) {
        return QString::fromStdString(text).replace("\r\n", "\n");
    };
    EXPECT_EQ(control<QLabel>("lblTeam")->text(), lf(ProductContent::teamCredits()));
    auto* agreement = control<QTextEdit>("txtAgreement");
    EXPECT_EQ(agreement->toPlainText(), lf(ProductContent::agreementText()));
    EXPECT_TRUE(agreement->isReadOnly());
    EXPECT_EQ(agreement->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // alignment() answers for the paragraph that holds the text cursor, not for the whole
    // document.
    EXPECT_EQ(agreement->alignment(), Qt::AlignHCenter);

    for (const char* name : {"Label5", "lblversion"}) {
        // family() returns the requested name, even where the font is not installed and another
        // one is drawn.
        EXPECT_EQ(control<QWidget>(name)->font().family(), "Tahoma") << name;
        EXPECT_DOUBLE_EQ(control<QWidget>(name)->font().pointSizeF(), 9.75) << name;
    }
    for (const char* name : {"Label3", "lblTeam"}) {
        EXPECT_EQ(control<QWidget>(name)->font().family(), "Times New Roman") << name;
        EXPECT_DOUBLE_EQ(control<QWidget>(name)->font().pointSizeF(), 8.25) << name;
    }
    for (const char* name : {"cmdAgree", "cmdCancel"}) {
        const QPushButton* button = control<QPushButton>(name);
        // Measured with the font actually in use, so a wider substitute font is caught as well.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
            << name << " clips";
    }
    const QPixmap splash = control<QLabel>("Image1")->pixmap();
    EXPECT_FALSE(splash.isNull()) << "the splash picture is built into the program";
}

TEST_F(TitleWindowTest, HasNoTitleBarAFixedSizeAndQuitAsItsDefaultButton) {
    open();
    const Qt::WindowFlags flags = title->windowFlags();
    // CustomizeWindowHint turns off the default decorations; the hints below would bring single
    // ones back.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (const Qt::WindowType hint :
         {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_FALSE(flags & hint) << hint;
    EXPECT_EQ(title->minimumSize(), title->maximumSize());
    EXPECT_TRUE(control<QPushButton>("cmdCancel")->isDefault());
    // A button with autoDefault would take over Return while it has the focus. With it off, Return
    // on the agree button still goes to Quit, as the ReturnOnAgree case below shows.
    EXPECT_FALSE(control<QPushButton>("cmdAgree")->autoDefault());
    const QRect screen = title->screen()->availableGeometry();
    // The small tolerance allows for rounding when a width or height does not halve evenly.
    EXPECT_LE((title->frameGeometry().center() - screen.center()).manhattanLength(), 2) << "centred";
}

// --- Quit -----------------------------------------------------------------------------------

struct QuitKeyCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // The object name of the control that has the focus when the key is pressed.
    const char* focus;
    Qt::Key key;
};

// The fixture already derives from testing::Test, so the parameter is mixed in through
// WithParamInterface instead of TestWithParam.
class QuitKeyTest : public TitleWindowTest, public testing::WithParamInterface<QuitKeyCase> {};

TEST_P(QuitKeyTest, EndsTheProgramWithoutTouchingTheNetwork) {
    open();
    QWidget* focus = control<QWidget>(GetParam().focus);
    focus->setFocus();
    // Focus may arrive with a later event, and a key sent before that would not test the intended
    // control.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }));
    QTest::keyClick(focus, GetParam().key);

    EXPECT_EQ(endCalls, 1);
    // Quit acts inside the key press, and the sequence that could reach the network never started.
    deliverQueuedCalls();
    EXPECT_FALSE(title->sequenceStarted());
    EXPECT_TRUE(site.server().requests().empty());
    EXPECT_TRUE(script.boxes().empty());
}

// Return is tried with the focus on the agree button and in the agreement too: neither place may
// turn the key into consent.
INSTANTIATE_TEST_SUITE_P(Keys, QuitKeyTest,
                         testing::Values(QuitKeyCase{"EnterOnQuit", "cmdCancel", Qt::Key_Enter},
                                         QuitKeyCase{"ReturnOnQuit", "cmdCancel", Qt::Key_Return},
                                         QuitKeyCase{"ReturnOnAgree", "cmdAgree", Qt::Key_Return},
                                         QuitKeyCase{"ReturnInAgreement", "txtAgreement", Qt::Key_Return},
                                         QuitKeyCase{"EscapeOnQuit", "cmdCancel", Qt::Key_Escape},
                                         QuitKeyCase{"EscapeOnAgree", "cmdAgree", Qt::Key_Escape}),
                         [](const auto& testRow) { return std::string(testRow.param.name); });

TEST_F(TitleWindowTest, QuitDuringAStalledTransferCancelsItAndEndsAtOnce) {
    // The stall is far longer than the five seconds allowed for stopping below, so the sequence
    // can finish in time only if the transfer is really cancelled and not merely waited out.
    site.server().setStallSeconds(20);
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::Stall);
    open();
    agree();
    // Waiting for the request to arrive makes sure that Quit meets a transfer under way and not
    // one that has yet to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.requested("/update/connect.ini"); }, 5000));

    // The transfer hangs, yet the window keeps working: it shows the status and takes the click.
    EXPECT_EQ(control<QLabel>("lblUpdate")->text(), "Getting connection information...");
    EXPECT_EQ(title->cursor().shape(), Qt::WaitCursor);
    QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    EXPECT_EQ(endCalls, 1);

    EXPECT_TRUE(QTest::qWaitFor([&] { return title->sequenceDone(); }, 5000))
        << "the transfer was not cancelled";
    // The sequence winding down after Quit must not end the program a second time.
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(script.boxes().empty()) << "nothing runs after Quit";
    EXPECT_FALSE(fs::exists(folder / "connect.ini"));
}

// --- First stage ----------------------------------------------------------------------------

TEST_F(TitleWindowTest, ServerDownWithoutOldListShowsYikesWhileAgreeIsDisabled) {
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::NotFound);
    open();
    // The starting values are the opposite of what is expected, so the checks fail if the box
    // never appears and nothing is sampled.
    bool agreeEnabled = true;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString status;
    onBox = [&](const MessageBox&) {
        agreeEnabled = control<QPushButton>("cmdAgree")->isEnabled();
        cursor = title->cursor().shape();
        status = control<QLabel>("lblUpdate")->text();
    };
    script.expectBox(noServerListBox, MessageAnswer::Ok);
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_EQ(endCalls, 1);
    EXPECT_FALSE(agreeEnabled);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_EQ(status, "Getting connection information...");
    EXPECT_EQ(script.boxes().size(), 1u);
    EXPECT_FALSE(title->findChild<frmServerIP*>()) << "the chooser never opens";
}

TEST_F(TitleWindowTest, ServerDownOldListNoEnds) {
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::NotFound);
    // An old list in the program folder is what turns the plain error into a question.
    testkit::writeFile(folder / "connect.ini", "NAME=Old\r\n");
    open();
    script.expectBox(oldServerListBox, MessageAnswer::No);
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_EQ(endCalls, 1);
    EXPECT_FALSE(title->findChild<frmServerIP*>());
    // The failed download must leave the old list as it was.
    EXPECT_EQ(readFile(folder / "connect.ini"), "NAME=Old\r\n");
}

TEST_F(TitleWindowTest, ServerDownOldListYesOpensTheChooserOnTheOldList) {
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::NotFound);
    testkit::writeFile(folder / "connect.ini", "NAME=Old\r\nDESCRIPTION=Kept list\r\n");
    open();
    script.expectBox(oldServerListBox, MessageAnswer::Yes);
    QStringList rows;
    // The rows are collected while the chooser is open, because the list does not outlive it.
    // Escape then cancels, which lets the modal loop return.
    onChooser([&](frmServerIP& chooser) {
        auto* list = chooser.findChild<QListWidget*>("List1");
        for (int i = 0; list && i < list->count(); ++i)
            rows << list->item(i)->text();
        QTest::keyClick(&chooser, Qt::Key_Escape);
    });
    agree();

    ASSERT_TRUE(waitUntilStopped());
    // A row joins NAME and DESCRIPTION with " :: ".
    EXPECT_EQ(rows, QStringList{"Old :: Kept list"});
    EXPECT_EQ(endCalls, 1) << "Cancel in the chooser ends the program";
    EXPECT_FALSE(hasRun(folder / "client.exe"));
}

// --- Whole launches through the real chooser --------------------------------------------------

TEST_F(TitleWindowTest, LocalLaunchesTheClientAndClosesBothWindows) {
    open();
    bool agreeEnabledInChooser = true;
    Qt::CursorShape cursorInChooser = Qt::ArrowCursor;
    onChooser([&](frmServerIP& chooser) {
        agreeEnabledInChooser = control<QPushButton>("cmdAgree")->isEnabled();
        cursorInChooser = title->cursor().shape();
        QTest::mouseClick(chooser.findChild<QRadioButton*>("optLocal"), Qt::LeftButton);
        QTest::mouseClick(chooser.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    });
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_FALSE(agreeEnabledInChooser) << "disabled during the first stage";
    EXPECT_EQ(cursorInChooser, Qt::WaitCursor);
    EXPECT_EQ(endCalls, 0) << "the program ends by closing its windows";
    EXPECT_FALSE(title->isVisible());
    EXPECT_FALSE(title->findChild<frmServerIP*>()) << "the chooser is unloaded";
    // A local server needs no update, so not even the primary manifest is requested.
    EXPECT_FALSE(site.requested("/update/MASTER1.DAT"));

    const auto started = waitForRun(folder / "client.exe");
    // waitForRun() returns nothing on a timeout, so the test stops before reading the record.
    ASSERT_TRUE(started);
    EXPECT_EQ(started->workingFolder, folder.path());
    EXPECT_EQ(started->arguments, std::vector<std::string>{"127.0.0.1:6015"});
}

TEST_F(TitleWindowTest, SpecifiedAddressUpdatesAndHandsTheAddressToTheClient) {
    open();
    onChooser([](frmServerIP& chooser) {
        QTest::mouseClick(chooser.findChild<QRadioButton*>("optSpecify"), Qt::LeftButton);
        auto* ip = chooser.findChild<QLineEdit*>("txtSpecifyIP");
        auto* port = chooser.findChild<QLineEdit*>("txtSpecifyPort");
        // Selecting the old text first makes the typed address replace it instead of being added
        // to it.
        ip->selectAll();
        QTest::keyClicks(ip, "10.0.0.5");
        port->selectAll();
        QTest::keyClicks(port, "7000");
        QTest::mouseClick(chooser.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    });
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_EQ(endCalls, 0);
    // The default server lends its update URL: both passes ran against the loopback site only.
    EXPECT_EQ(readFile(folder / "common.dat"), "common files");
    EXPECT_EQ(readFile(folder / "Main.files/world.map"), "the main world");
    EXPECT_FALSE(fs::exists(folder / "MASTER1.DAT")) << "the primary manifest goes after its pass";
    EXPECT_EQ(control<QProgressBar>("ProgressBar1")->value(), 100);
    EXPECT_EQ(control<QLabel>("lblUpdate")->text(), "Update Complete");

    const auto started = waitForRun(folder / "client.exe");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->arguments, std::vector<std::string>{"10.0.0.5:7000"});
    // The address typed is Main's own, and Main is marked as version 3, yet a typed address starts
    // client.exe. This is checked after client.exe has left its record.
    EXPECT_FALSE(hasRun(folder / "client3.exe"));
}

TEST_F(TitleWindowTest, ListChoiceVersion3UpdatesIntoItsFolderAndStartsClient3) {
    open();
    onChooser([](frmServerIP& chooser) {
        auto* list = chooser.findChild<QListWidget*>("List1");
        // The click only selects the row; Return on the chooser then accepts it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::keyClick(&chooser, Qt::Key_Return);
    });
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_EQ(endCalls, 0);
    EXPECT_EQ(readFile(folder / "Main.files/world.map"), "the main world");
    const auto started = waitForRun(folder / "client3.exe");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->workingFolder, folder.path());
    // client3.exe is handed the server's folder, not its address as client.exe is.
    EXPECT_EQ(started->arguments, std::vector<std::string>{"Main.files"});
}

TEST_F(TitleWindowTest, AgreeIsEnabledAgainOnceTheChooserClosesAndDeveloperNoSkipsTheUpdate) {
    // This name makes the launcher ask whether to update, unlike the fixture's default.
    computer = "build-Vorsa-3";
    open();
    onChooser([](frmServerIP& chooser) { doubleClickFirstRow(*chooser.findChild<QListWidget*>("List1")); });
    bool agreeEnabled = false;
    Qt::CursorShape cursor = Qt::WaitCursor;
    onBox = [&](const MessageBox&) {
        agreeEnabled = control<QPushButton>("cmdAgree")->isEnabled();
        cursor = title->cursor().shape();
    };
    // No skips the update alone: the client is still started with the chosen server's folder.
    script.expectBox(updateQuestionBox, MessageAnswer::No);
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_TRUE(agreeEnabled) << "Activate enables the agree button after the chooser";
    EXPECT_EQ(cursor, Qt::ArrowCursor);
    EXPECT_FALSE(site.requested("/update/MASTER1.DAT"));
    const auto started = waitForRun(folder / "client3.exe");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->arguments, std::vector<std::string>{"Main.files"});
}

TEST_F(TitleWindowTest, UnsafeServerNameEndsWithTheErrorBox) {
    // Replaces the list from SetUp(). With ".files" added, this name would lead to a folder beside
    // the program folder instead of inside it.
    site.publishServerList("NAME=../outside\r\nIP=10.0.0.5\r\n");
    open();
    onChooser([](frmServerIP& chooser) { doubleClickFirstRow(*chooser.findChild<QListWidget*>("List1")); });
    // The box is answered without naming it in advance, because only the start of its text and the
    // quoted server name are checked.
    script.answerNext(MessageAnswer::Ok);
    agree();

    ASSERT_TRUE(waitUntilStopped());
    EXPECT_EQ(endCalls, 1);
    ASSERT_EQ(script.boxes().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(script.boxes()[0].text.rfind("Error_cmdAgree_Click : ", 0), 0u);
    EXPECT_NE(script.boxes()[0].text.find("\"../outside\""), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "outside.files"));
    EXPECT_FALSE(fs::exists(folder / "../outside.files"));
}

} // namespace
} // namespace patchmere::apptest
