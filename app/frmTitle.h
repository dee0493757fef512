#pragma once

#include "app/GuiThreadWindow.h"
#include "app/LaunchRunner.h"
#include "app/LaunchSettings.h"
#include "app/LaunchWindow.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace patchmere {

class frmServerIP;

/// The title window: splash picture, credits, user agreement, the agree and quit buttons, and the
/// status line and progress bar of the launch. Agree runs the launch sequence on a worker thread
/// (LaunchRunner) whose window calls reach this window through a hand-off (GuiThreadWindow), so
/// the steps and prompts keep their order while the window stays responsive and Quit keeps
/// working. The window itself is used on its own thread only.
class frmTitle : public QDialog, public LaunchWindow {
    Q_OBJECT
public:
    /// Shows a message box over parent and returns the button pressed (showQtMessageBox in the
    /// program, a script in tests).
    using BoxPresenter = std::function<MessageAnswer(QWidget* parent, const MessageBox& box)>;
    /// Ends the program at once; called once, on the window's thread.
    using EndAction = LaunchRunner::EndAction;

    /// Loads the window: texts, picture and layout, and the transfer object. Without an end action,
    /// ending the program leaves the Qt event loop.
    frmTitle(LaunchSettings settings, BoxPresenter boxes, EndAction endProgram = {},
             QWidget* parent = nullptr);
    /// Cancels a running transfer and waits for the sequence to stop; it calls nothing more.
    ~frmTitle() override;

    // The window interface, on the window's thread only (the sequence reaches it through the
    // hand-off).
    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    MessageAnswer showMessage(const MessageBox& box) override;
    ChooserResult showChooser() override;
    void setBusyCursor(bool busy) override;
    void setAgreeEnabled(bool enabled) override;
    void closeWindows() override;

    /// The run's transfer object.
    HttpTransfer& Inet1() { return m_runner.transfer(); }

    /// True once the agree button has started its sequence.
    bool sequenceStarted() const { return m_runner.started(); }
    /// True once the agree button's sequence has stopped, whichever way, and the window has seen
    /// every call it made.
    bool sequenceDone() const { return m_runner.done(); }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildControls();
    void cmdAgree_Click();
    void cmdCancel_Click();
    void Form_Activate();

    LaunchSettings m_settings;
    BoxPresenter m_boxes;

    QLabel* m_image1 = nullptr;
    QLabel* m_label5 = nullptr;
    QLabel* m_lblversion = nullptr;
    QLabel* m_label3 = nullptr;
    QLabel* m_lblTeam = nullptr;
    QPushButton* m_cmdAgree = nullptr;
    QPushButton* m_cmdCancel = nullptr;
    QTextEdit* m_txtAgreement = nullptr;
    QLabel* m_lblUpdate = nullptr;
    QProgressBar* m_progressBar1 = nullptr;
    QPointer<frmServerIP> m_chooser;

    bool m_ending = false;
    bool m_inChooser = false; ///< the chooser is loading or open: its boxes are its own
    bool m_closingAtEnd = false;
    bool m_centred = false;
    // Last, in this order: the runner stops and joins the sequence before the hand-off goes, and
    // both go before the controls the sequence's calls reach.
    GuiThreadWindow m_calls{*this};
    LaunchRunner m_runner;
};

} // namespace patchmere
