/*
 * Drives a server-chooser dialog with mouse and key events on its child widgets and compares the
 * ChooserResult it ends up with. The fixture writes connect.ini into a temporary folder, loads the
 * dialog from it, shows it and waits until it is active, because the focus checks need an active
 * window. Message boxes go to a scripted window, so a test announces each expected box before the
 * action that raises it, and a box that was announced but never shown fails the test at its end. A
 * test may open several dialogs one after another; they share the folder and the scripted window,
 * and each new one replaces the last.
 */
#include "servers/frmServerIP.h"

#include "ChooserTestSupport.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace patchmere {
namespace {

using testkit::ScriptedWindow;
using testkit::TempDir;

using testservers::threeServers;

// Shared by the tests that press OK with nothing chosen, so the text, title, button and icon are
// pinned in one place.
const MessageBox pleaseSelect{"Please select a server.", "Wooops!", MessageButtons::Ok,
                              MessageIcon::Critical};

// Builds an expected result by position. The two flags stand side by side, local before specify,
// and swapping them still compiles: Local is (..., true, false, 0), Specify is (..., false, true,
// 0).
ChooserResult result(std::string host, std::int16_t port, std::string name, std::string url, bool local,
                     bool specify, std::int16_t version) {
    return ChooserResult{std::move(host), port, std::move(name), std::move(url), local, specify, version};
}

// The helpers all work on m_dialog, so they can be used only after open(), or after a test has set
// m_dialog itself as the modal test does.
class ServersChooser : public ::testing::Test {
protected:
    // The dialog's result can be right even when an expected box was skipped, so leftover answers
    // are checked after every test.
    void TearDown() override { EXPECT_EQ(m_window.unusedAnswers(), 0U) << "a scripted box never showed"; }

    // Writes connect.ini (none when file is null), creates and loads the chooser, and shows it.
    frmServerIP& open(const char* file, QWidget* owner = nullptr) {
        // With a null file nothing is written, but nothing is removed either: a connect.ini from
        // an earlier open() in the same test would still be read.
        if (file)
            testkit::writeFile(m_dir / "connect.ini", file);
        // The new dialog is built before the assignment deletes the old one. References returned
        // by an earlier open() dangle from here on.
        m_dialog = std::make_unique<frmServerIP>(m_dir.path(), m_window, owner);
        // Loading comes before showing and can already raise warnings, so their boxes must be
        // scripted before open() is called.
        m_dialog->Load();
        m_dialog->show();
        m_dialog->activateWindow();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active; without this wait the focus checks would depend on timing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
        return *m_dialog;
    }

    // Looks a control up by object name and type, so a control of the wrong class counts as
    // missing too. A miss is recorded as a failure and null is returned; only the geometry test
    // checks for that before using the pointer.
    template <typename T> T* child(const char* name) {
        T* widget = m_dialog->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            ADD_FAILURE() << "no control " << name;
        return widget;
    }
    QListWidget* list() { return child<QListWidget>("List1"); }
    QRadioButton* optLocal() { return child<QRadioButton>("optLocal"); }
    QRadioButton* optSpecify() { return child<QRadioButton>("optSpecify"); }
    QLineEdit* txtSpecifyIP() { return child<QLineEdit>("txtSpecifyIP"); }
    QLineEdit* txtSpecifyPort() { return child<QLineEdit>("txtSpecifyPort"); }
    QPushButton* cmdOK() { return child<QPushButton>("cmdOK"); }
    QPushButton* cmdCancel() { return child<QPushButton>("cmdCancel"); }

    // The rectangle is in viewport coordinates, which is why the mouse events below go to
    // viewport() and not to the list itself. A row that does not exist gives a null item and so an
    // empty rectangle.
    QPoint rowCentre(int row) { return list()->visualItemRect(list()->item(row)).center(); }
    void clickRow(int row) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row)); }
    // A real double-click is a click followed by a double-click event at the same place.
    void doubleClickRow(int row) {
        // The single click selects the row first, so the double-click event finds it already
        // chosen.
        clickRow(row);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row));
    }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // Types as a user would, so the edit's own input handling runs, which setText() would bypass.
    // The explicit Delete matters for an empty text: keyClicks() then sends nothing and the old
    // content would stay. The edit must be enabled, since a disabled widget ignores keys, so tests
    // click optSpecify first.
    void retype(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // The list allows a single selection, so this holds one row or none; tests compare it with an
    // empty vector or with one number.
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        for (const auto* item : list()->selectedItems())
            rows.push_back(list()->row(item));
        return rows;
    }

    TempDir m_dir;
    ScriptedWindow m_window;
    QWidget m_owner; ///< outlives m_dialog, which it may own
    // Declared last and so destroyed first. Were m_owner to go first, it would delete a dialog
    // parented to it, and this pointer would then delete it a second time.
    std::unique_ptr<frmServerIP> m_dialog;
};

TEST_F(ServersChooser, ControlsCaptionsAndPlacesAsDrawnAt96Dpi) {
    auto& dialog = open(threeServers);
    // An ASSERT, because at another resolution every pixel figure below would be meaningless.
    ASSERT_EQ(dialog.logicalDpiX(), 96) << "the offscreen screen is expected at 96 dpi";

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose RPG Server IP"));
    // The flags together describe a title bar without any buttons, so the dialog is left through
    // OK, Cancel, a double-click or the keys.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Dialog));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "without it the platform adds its own buttons";
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    EXPECT_EQ(dialog.minimumSize(), QSize(350, 234));
    EXPECT_EQ(dialog.maximumSize(), QSize(350, 234)) << "fixed single border";
    EXPECT_EQ(dialog.size(), QSize(350, 234));

    struct Control {
        const char* name;
        QRect place;
        QString caption;
    };
    // Places are x, y, width and height in pixels. cmdOK, for example, starts at 174 and is 81
    // wide, so it ends before cmdCancel begins at 261. The ampersand in a caption marks the access
    // key and is part of the text that is compared.
    const Control controls[] = {
        {"Label1", {8, 1, 217, 16}, QStringLiteral("Please Select the Server you wish to play on:")},
        {"List1", {9, 24, 332, 108}, {}},
        {"optLocal", {12, 142, 65, 17}, QStringLiteral("Local")},
        {"optSpecify", {13, 167, 104, 17}, QStringLiteral("Specify: IP/Port")},
        {"txtSpecifyIP", {118, 163, 92, 22}, QStringLiteral("255.255.255.255")},
        {"txtSpecifyPort", {213, 163, 43, 22}, QStringLiteral("6015")},
        {"cmdOK", {174, 193, 81, 33}, QStringLiteral("&OK")},
        {"cmdCancel", {261, 194, 81, 33}, QStringLiteral("&Cancel")},
    };
    for (const auto& control : controls) {
        QWidget* widget = child<QWidget>(control.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), control.place) << control.name;
        QString caption;
        // Radio and push buttons both derive from QAbstractButton, so one branch serves both.
        // List1 matches no branch and keeps the empty caption its row expects.
        if (auto* label = qobject_cast<QLabel*>(widget))
            caption = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            caption = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            caption = edit->text();
        EXPECT_EQ(caption, control.caption) << control.name;
    }

    // Nothing is preselected, neither an option nor a row, and the address and port boxes stay
    // disabled until optSpecify is checked.
    EXPECT_FALSE(optLocal()->isChecked());
    EXPECT_FALSE(optSpecify()->isChecked());
    EXPECT_FALSE(txtSpecifyIP()->isEnabled());
    EXPECT_FALSE(txtSpecifyPort()->isEnabled());
    EXPECT_TRUE(cmdOK()->isDefault());
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(selectedRows().empty());
}

// The layout was drawn for a narrow font: whatever font the platform offers, no caption may be cut.
TEST_F(ServersChooser, EveryCaptionFitsItsControl) {
    open(threeServers);
    for (const char* name : {"Label1", "optLocal", "optSpecify"}) {
        QWidget* widget = child<QWidget>(name);
        EXPECT_LE(widget->sizeHint().width(), widget->width()) << name;
        EXPECT_LE(widget->fontMetrics().height(), widget->height()) << name;
    }
    const QFontMetrics metrics = txtSpecifyIP()->fontMetrics();
    // For the 92 by 22 box this means text narrower than 84 pixels and a font lower than 18, which
    // leaves room for the frame around the text.
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")), txtSpecifyIP()->width() - 8);
    EXPECT_LT(metrics.height(), txtSpecifyIP()->height() - 4);
}

TEST_F(ServersChooser, TabOrderRunsFromTheOptionsThroughTheButtonsToTheList) {
    auto& dialog = open(threeServers);
    // Walk the focus chain over the dialog's own focusable controls.
    std::vector<std::string> order;
    // The focus chain is a ring through all widgets of the window, so the walk ends when it is
    // back at its start. The do-while records optLocal before that comparison is made.
    QWidget* widget = optLocal();
    do {
        // The ring also holds the dialog itself and inner widgets of the controls; only direct
        // children that accept focus count here, which also drops the label.
        if (widget->parentWidget() == &dialog && widget->focusPolicy() != Qt::NoFocus)
            order.push_back(widget->objectName().toStdString());
        widget = widget->nextInFocusChain();
    } while (widget != optLocal());
    EXPECT_EQ(order, (std::vector<std::string>{"optLocal", "optSpecify", "txtSpecifyIP", "txtSpecifyPort",
                                               "cmdOK", "cmdCancel", "List1"}));

    // As in any group of option buttons, Tab stops only at the chosen one. With the boxes enabled,
    // Tab really moves through them in the order above.
    click(optSpecify());
    // Choosing optSpecify moves the focus on to the address box by itself, so the first Tab below
    // is expected to land on the port.
    ASSERT_EQ(QApplication::focusWidget(), txtSpecifyIP());
    const char* const expected[] = {"txtSpecifyPort", "cmdOK", "cmdCancel", "List1"};
    for (const char* name : expected) {
        // Each key goes to whichever control holds the focus now, so one wrong step also shifts
        // those after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    }
}

TEST_F(ServersChooser, CentredOnItsOwner) {
    m_owner.setGeometry(200, 150, 640, 480);
    m_owner.show();
    auto& dialog = open(threeServers, &m_owner);
    // Frames are compared, not client areas, so both title bars count. The tolerance of 2 allows
    // one pixel of rounding in each direction.
    const QPoint offset = dialog.frameGeometry().center() - m_owner.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2);
    EXPECT_EQ(dialog.parentWidget(), &m_owner);
}

TEST_F(ServersChooser, LoadListsTheServersInFileOrderAfterItsWarnings) {
    // Announced before open(), because the warning comes up during Load().
    m_window.expectBox({"Unknown line in connect.txt...\r\nrubbish", "Warning!", MessageButtons::Ok,
                        MessageIcon::Exclamation},
                       MessageAnswer::Ok);
    // An unknown line only warns and the load goes on. The empty NAME= still makes an entry of its
    // own, which is listed as a bare separator.
    auto& dialog = open("rubbish\r\nNAME=Zulu\r\nDESCRIPTION=Last  but first\r\nNAME=\r\nNAME=Alpha\r\n");
    ASSERT_EQ(list()->count(), 3);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Zulu :: Last  but first"));
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral(" :: "));
    EXPECT_EQ(list()->item(2)->text(), QStringLiteral("Alpha :: "));
    // The table counts from 1 and the list rows from 0: Alpha is row 2 but entry 3.
    EXPECT_EQ(dialog.servers().entry(3).Name, "Alpha");
}

TEST_F(ServersChooser, LoadThatFailsStillShowsTheWarningsOfTheLinesBefore) {
    m_window.expectBox(
        {"Unknown line in connect.txt...\r\nfirst", "Warning!", MessageButtons::Ok, MessageIcon::Exclamation},
        MessageAnswer::Ok);
    // IP= before any NAME= ends the load. The line "first" has already warned by then, while
    // "second" is never reached and raises no box, and A is not listed.
    open("first\r\nIP=1.2.3.4\r\nsecond\r\nNAME=A\r\n");
    EXPECT_EQ(m_window.boxes().size(), 1U);
    EXPECT_EQ(m_window.unusedAnswers(), 0U);
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(ServersChooser, OkWithNothingChosenAsksEveryTimeAndStaysOpen) {
    auto& dialog = open(threeServers);
    // One box for each of the three attempts: the click on OK, Return sent to the dialog and Enter
    // sent to the list. Both keys act through the default button.
    for (int i = 0; i < 3; ++i)
        m_window.expectBox(pleaseSelect, MessageAnswer::Ok);
    click(cmdOK());
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(list(), Qt::Key_Enter);
    EXPECT_EQ(m_window.boxes().size(), 3U);
    EXPECT_TRUE(dialog.isVisible());
    // The result still equals a default-constructed one, so the refused attempts left no trace in
    // it.
    EXPECT_EQ(dialog.result(), ChooserResult{});
}

TEST_F(ServersChooser, DoubleClickChoosesTheRowAtOnce) {
    auto& dialog = open(threeServers);
    // No OK is needed. Port 6016 and version 3 belong to the Beta row, not to the text in the port
    // box.
    doubleClickRow(1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), result("192.0.2.20", 6016, "Beta", "http://192.0.2.1/beta/", false, false, 3));
}

TEST_F(ServersChooser, RowThenOkTakesTheEntryWithItsDefaultPortAndVersion) {
    auto& dialog = open(threeServers);
    clickRow(2);
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    click(cmdOK());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), result("192.0.2.30", 6015, "Gamma", "", false, false, 0));
}

TEST_F(ServersChooser, EnterAndEscActThroughTheDefaultAndCancelButtons) {
    {
        auto& dialog = open(threeServers);
        clickRow(0);
        // The key goes to the list, which has to pass it on to the dialog for the default button
        // to act.
        QTest::keyClick(list(), Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(),
                  result("192.0.2.10", 6015, "Alpha", "http://192.0.2.1/alpha/", false, false, 2));
    }
    {
        auto& dialog = open(threeServers);
        clickRow(0);
        QTest::keyClick(list(), Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        // Row 0 was selected but never confirmed, so neither Alpha's name nor its URL appears. A
        // cancelled dialog has an empty host and version 1.
        EXPECT_EQ(dialog.result(), result("", 0, "", "", false, false, 1));
    }
}

TEST_F(ServersChooser, AccessKeysPressTheirButtons) {
    // Shortcuts are matched where the platform delivers keys, so they go to the window; a button
    // pressed by its access key shows itself pressed for a moment before it clicks.
    auto& dialog = open(threeServers);
    // OK needs a choice to accept; without one the access key would bring up the message box and
    // leave the dialog open.
    click(optLocal());
    QTest::keyClick(dialog.windowHandle(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 2000));
    EXPECT_TRUE(dialog.result().flgLocal);

    // This replaces the first dialog, so its reference must not be used after this line.
    auto& again = open(threeServers);
    QTest::keyClick(again.windowHandle(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !again.isVisible(); }, 2000));
    EXPECT_EQ(again.result().Version, 1);
}

TEST_F(ServersChooser, SpecifyRowSpecifyKeepsTheTextAndFocusesTheAddress) {
    auto& dialog = open(threeServers);
    click(optSpecify());
    EXPECT_TRUE(txtSpecifyIP()->isEnabled());
    EXPECT_TRUE(txtSpecifyPort()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), txtSpecifyIP());
    // The blanks around the address are deliberate: they have to survive the row click, the return
    // to optSpecify and the final result.
    retype(txtSpecifyIP(), QStringLiteral(" 10.0.0.5 "));
    retype(txtSpecifyPort(), QStringLiteral("7000"));

    // Choosing a row clears both options and disables the boxes, but the typed text stays in them
    // for a later return.
    clickRow(0);
    EXPECT_FALSE(optSpecify()->isChecked());
    EXPECT_FALSE(optLocal()->isChecked());
    EXPECT_FALSE(txtSpecifyIP()->isEnabled());
    EXPECT_FALSE(txtSpecifyPort()->isEnabled());
    EXPECT_EQ(txtSpecifyIP()->text(), QStringLiteral(" 10.0.0.5 "));
    EXPECT_EQ(txtSpecifyPort()->text(), QStringLiteral("7000"));

    // Row and options clear each other. Checking the option deselects row 0, and that change of
    // selection must not be handled as if a row had been chosen.
    click(optSpecify());
    EXPECT_TRUE(optSpecify()->isChecked()) << "clearing the row must not undo the option";
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_TRUE(txtSpecifyIP()->isEnabled());
    EXPECT_EQ(txtSpecifyIP()->text(), QStringLiteral(" 10.0.0.5 "));
    EXPECT_EQ(QApplication::focusWidget(), txtSpecifyIP());

    click(cmdOK());
    EXPECT_FALSE(dialog.isVisible());
    // The address is taken as typed, blanks included; name and URL come from the default entry.
    EXPECT_EQ(dialog.result(), result(" 10.0.0.5 ", 7000, "Beta", "http://192.0.2.1/beta/", false, true, 0));
}

TEST_F(ServersChooser, SpecifyPassesPortZeroNegativePortsAndAnEmptyAddressThrough) {
    struct Row {
        QString address;
        QString port;
        std::string host;
        std::int16_t expected;
    };
    // The port ends up in a signed 16-bit number, so 32767 is the largest that fits. Blanks around
    // " -5 " are ignored when it is converted, and an empty address is accepted with no message.
    const Row rows[] = {
        {QStringLiteral("10.0.0.5"), QStringLiteral("0"), "10.0.0.5", 0},
        {QStringLiteral("10.0.0.5"), QStringLiteral(" -5 "), "10.0.0.5", -5},
        {QString(), QStringLiteral("32767"), "", 32767},
    };
    // A new dialog for each row, so text typed for one case cannot leak into the next.
    for (const auto& row : rows) {
        auto& dialog = open(threeServers);
        click(optSpecify());
        retype(txtSpecifyIP(), row.address);
        retype(txtSpecifyPort(), row.port);
        click(cmdOK());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result().RemoteHost, row.host);
        EXPECT_EQ(dialog.result().RemotePort, row.expected) << row.port.toStdString();
        EXPECT_TRUE(dialog.result().flgSpecify);
    }
}

TEST_F(ServersChooser, LocalGivesTheLocalAddressWhateverThePortBoxHolds) {
    auto& dialog = open(threeServers);
    click(optSpecify());
    retype(txtSpecifyPort(), QStringLiteral("not a port"));
    click(optLocal());
    EXPECT_FALSE(txtSpecifyIP()->isEnabled());
    EXPECT_FALSE(txtSpecifyPort()->isEnabled());
    EXPECT_FALSE(optSpecify()->isChecked());
    click(cmdOK());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), result("127.0.0.1", 6015, "Beta", "http://192.0.2.1/beta/", true, false, 0));
}

TEST_F(ServersChooser, LocalAfterARowClearsTheRowAndTheRowAfterLocalClearsLocal) {
    open(threeServers);
    clickRow(1);
    click(optLocal());
    EXPECT_TRUE(optLocal()->isChecked());
    EXPECT_TRUE(selectedRows().empty());

    // Selecting a row with the keys counts as a click on the list too.
    list()->setFocus();
    // Only the number of selected rows is checked, not which row the key lands on.
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selectedRows().size(), 1U);
    EXPECT_FALSE(optLocal()->isChecked());
}

TEST_F(ServersChooser, WithoutADefaultEntryLocalAndSpecifyLendNoNameOrUrl) {
    // Without a DEFAULT line there is no entry to borrow from, so name and URL stay empty although
    // Alpha has both.
    auto& dialog = open("NAME=Alpha\r\nIP=192.0.2.10\r\nUPDATEURL=http://192.0.2.1/\r\n");
    click(optLocal());
    click(cmdOK());
    EXPECT_EQ(dialog.result(), result("127.0.0.1", 6015, "", "", true, false, 0));

    auto& again = open("NAME=Alpha\r\nIP=192.0.2.10\r\nUPDATEURL=http://192.0.2.1/\r\n");
    click(optSpecify());
    click(cmdOK());
    // The address box was left untouched, so its initial text is passed on as the host like any
    // typed address.
    EXPECT_EQ(again.result(), result("255.255.255.255", 6015, "", "", false, true, 0));
}

TEST_F(ServersChooser, PortThatDoesNotConvertKeepsTheDialogOpenAndPublishesNothing) {
    // 70000 does not fit a signed 16-bit port, yet the entry loads and is listed; the error comes
    // up only when the row is confirmed.
    auto& dialog = open("NAME=Bad\r\nIP=192.0.2.66\r\nPORT=70000\r\nDEFAULT\r\n");
    click(optSpecify());
    retype(txtSpecifyIP(), QStringLiteral("10.0.0.5"));
    // The second character is a capital letter O, not a zero, so the text does not convert.
    retype(txtSpecifyPort(), QStringLiteral("6O15"));
    m_window.expectBox({"The port \"6O15\" is not a valid port number.", "Wooops!", MessageButtons::Ok,
                        MessageIcon::Critical},
                       MessageAnswer::Ok);
    click(cmdOK());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), ChooserResult{});
    // The focus goes to the box that has to be corrected.
    EXPECT_EQ(QApplication::focusWidget(), txtSpecifyPort());

    // Now the row's own port is at fault, so the message names the server as well as the port.
    clickRow(0);
    m_window.expectBox({"The port \"70000\" of server Bad is not a valid port number.", "Wooops!",
                        MessageButtons::Ok, MessageIcon::Critical},
                       MessageAnswer::Ok);
    click(cmdOK());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), ChooserResult{});

    // Mended, the same choice goes through.
    click(optSpecify());
    retype(txtSpecifyPort(), QStringLiteral("6015"));
    click(cmdOK());
    EXPECT_FALSE(dialog.isVisible());
    // The name comes from the default entry Bad. Its own port of 70000 plays no part, since the
    // typed one is used.
    EXPECT_EQ(dialog.result(), result("10.0.0.5", 6015, "Bad", "", false, true, 0));
}

TEST_F(ServersChooser, EmptyListLeavesOnlyLocalSpecifyAndCancel) {
    struct Row {
        const char* name;
        const char* file; ///< null: no connect.ini at all
    };
    const Row rows[] = {
        {"missing file", nullptr}, {"empty file", ""}, {"failing load", "DESCRIPTION=x\r\nNAME=A\r\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row wrote, as open() with a null file would leave it there.
        // Removing a file that does not exist is not an error.
        std::filesystem::remove(m_dir / "connect.ini");
        auto& dialog = open(row.file);
        EXPECT_EQ(list()->count(), 0);
        EXPECT_EQ(txtSpecifyIP()->text(), QStringLiteral("255.255.255.255"));
        clickRow(0); // nothing there to select
        // A fixed point near the top, where a first row would be, since there is no row to take a
        // position from.
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        // Announced only after the clicks on the bare list, which are not expected to raise a box
        // or close the dialog.
        m_window.expectBox(pleaseSelect, MessageAnswer::Ok);
        click(cmdOK());
        EXPECT_TRUE(dialog.isVisible());
        click(optLocal());
        click(cmdOK());
        EXPECT_EQ(dialog.result(), result("127.0.0.1", 6015, "", "", true, false, 0));
    }
    auto& dialog = open(nullptr);
    click(cmdCancel());
    EXPECT_EQ(dialog.result(), result("", 0, "", "", false, false, 1));
}

// A load that fails part-way shows an empty list, but what it stored (and its default) stays.
TEST_F(ServersChooser, FailedLoadStillLendsTheDefaultEntryToLocal) {
    std::string file = "NAME=Home\r\nUPDATEURL=http://192.0.2.1/home/\r\nDEFAULT\r\n";
    // Home is entry 1 and S2 to S101 follow, 101 entries in all. The table takes 100, so the last
    // NAME line is the one that fails the load.
    for (int n = 2; n <= 101; ++n)
        file += "NAME=S" + std::to_string(n) + "\r\n";
    auto& dialog = open(file.c_str());
    EXPECT_EQ(list()->count(), 0);
    // The last entry before the failing one is still in the table, although the list shows
    // nothing.
    EXPECT_TRUE(dialog.servers().entry(100).InUse);
    click(optLocal());
    click(cmdOK());
    EXPECT_EQ(dialog.result(), result("127.0.0.1", 6015, "Home", "http://192.0.2.1/home/", true, false, 0));
}

TEST_F(ServersChooser, CancelEmptiesTheHostSetsVersionOneAndKeepsNameAndUrl) {
    auto& dialog = open(threeServers);
    clickRow(0);
    click(cmdOK());
    // The first round must really have published Alpha, or there would be nothing for Cancel to
    // leave alone.
    ASSERT_EQ(dialog.result().RemoteName, "Alpha");

    // Shown again (the title window shows it once; this only proves what Cancel leaves alone).
    dialog.show();
    click(optLocal());
    click(cmdCancel());
    EXPECT_FALSE(dialog.isVisible());
    // Host, port and flags are emptied and version 2 becomes 1, while Alpha's name and URL remain.
    // Local was chosen but not confirmed, so the default entry Beta lends nothing.
    EXPECT_EQ(dialog.result(), result("", 0, "Alpha", "http://192.0.2.1/alpha/", false, false, 1));
}

TEST_F(ServersChooser, ModalShowingReturnsWhenTheDialogHides) {
    // open() is not used here because it shows the dialog itself; in this test exec() has to do
    // the showing.
    testkit::writeFile(m_dir / "connect.ini", threeServers);
    m_owner.show();
    struct Way {
        const char* name;
        std::function<void(QWidget*)> act;
        int code;
        ChooserResult expected;
    };
    // Each way pairs the input with the code exec() must return and the result the dialog must
    // hold afterwards.
    const Way ways[] = {
        {"double-click", [this](QWidget*) { doubleClickRow(0); }, QDialog::Accepted,
         result("192.0.2.10", 6015, "Alpha", "http://192.0.2.1/alpha/", false, false, 2)},
        {"Esc", [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); }, QDialog::Rejected,
         result("", 0, "", "", false, false, 1)},
        {"Local and Enter",
         [this](QWidget* modal) {
             click(optLocal());
             QTest::keyClick(modal, Qt::Key_Enter);
         },
         QDialog::Accepted, result("127.0.0.1", 6015, "Beta", "http://192.0.2.1/beta/", true, false, 0)},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        m_dialog = std::make_unique<frmServerIP>(m_dir.path(), m_window, &m_owner);
        m_dialog->Load();
        bool acted = false;
        // exec() does not return until the dialog hides, so the input has to be queued beforehand.
        // The zero timer fires once the dialog's own event loop runs, when the dialog is already
        // modal.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            EXPECT_EQ(modal, m_dialog.get());
            // With the wrong modal window, or none, the input would miss the dialog and exec()
            // would never return. Rejecting ends the loop and lets the test fail instead of hang.
            if (modal != m_dialog.get()) {
                m_dialog->reject();
                return;
            }
            way.act(modal);
            acted = true;
        });
        const int code = m_dialog->exec();
        // Tells a dialog closed by the chosen input from one closed by the fallback reject().
        EXPECT_TRUE(acted);
        EXPECT_EQ(code, way.code);
        EXPECT_EQ(m_dialog->result(), way.expected);
    }
}

TEST_F(ServersChooser, LookupsWorkOnTheDialogsOwnTable) {
    auto& dialog = open(threeServers);
    // Lookups ignore letter case and surrounding blanks: " gamma " finds Gamma, and "BETA" below
    // finds Beta.
    EXPECT_TRUE(dialog.Server_Exists(" gamma "));
    EXPECT_FALSE(dialog.Server_Exists("Delta"));
    dialog.Server_Set("BETA");
    // Setting by name fills in host, port and version only; choosing the same row in the list also
    // gives the name and URL.
    EXPECT_EQ(dialog.result(), result("192.0.2.20", 6016, "", "", false, false, 3));
}

} // namespace
} // namespace patchmere
