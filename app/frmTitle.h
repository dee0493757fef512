#pragma once

#include "app/LaunchSettings.h"
#include "app/LaunchWindow.h"
#include "support/clsCompression.h"
#include "update/HttpTransfer.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace patchmere {

class frmServerIP;

/// The title window: splash picture, credits, user agreement, the agree and quit buttons, and the
/// status line and progress bar of the launch. Agree runs the launch sequence on a worker thread;
/// every window call it makes is carried out here on the window's thread and waits for it, so the
/// steps and prompts keep their order while the window stays responsive and Quit keeps working.
class frmTitle : public QDialog, public LaunchWindow {
    Q_OBJECT
public:
    /// Shows a message box over parent and returns the button pressed (showQtMessageBox in the
    /// program, a script in tests).
    using BoxPresenter = std::function<MessageAnswer(QWidget* parent, const MessageBox& box)>;
    /// Ends the program at once; called once, on the window's thread.
    using EndAction = std::function<void()>;

    /// Loads the window: texts, picture and layout, the compression object and the transfer
    /// object. Without an end action, ending the program leaves the Qt event loop.
    frmTitle(LaunchSettings settings, BoxPresenter boxes, EndAction endProgram = {},
             QWidget* parent = nullptr);
    /// Cancels a running transfer and waits for the sequence to stop; it calls nothing more.
    ~frmTitle() override;

    // The window interface: callable from any thread, each call done on the window's thread.
    void setStatus(const std::string& text) override;
    void setProgress(int value) override;
    int progress() const override;
    MessageAnswer showMessage(const MessageBox& box) override;
    ChooserResult showChooser() override;
    void setBusyCursor(bool busy) override;
    void setAgreeEnabled(bool enabled) override;
    void closeWindows() override;

    /// The run's compression object.
    clsCompression& Compressor() { return m_compressor; }
    /// The run's transfer object.
    HttpTransfer& Inet1() { return m_inet1; }

    /// True once the agree button's sequence has stopped, whichever way, and the window has seen
    /// every call it made (read on the window's thread).
    bool sequenceDone() const { return m_sequenceDone; }
    /// True once the program has been told to end.
    bool ending() const { return m_ending; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void onEndProgram() override;

private:
    void buildControls();
    void cmdAgree_Click();
    void cmdCancel_Click();
    void Form_Activate();
    void runSequence();
    void requestEnd();
    void markEnding();
    void runOnGui(std::function<void()> task) const;
    template <class F> auto callOnGui(F task) const;

    LaunchSettings m_settings;
    BoxPresenter m_boxes;
    EndAction m_endProgram;
    clsCompression m_compressor;
    HttpTransfer m_inet1;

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

    std::thread m_worker;
    std::atomic<bool> m_sequenceDone{false};
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_endCalled{false};
    bool m_closingAtEnd = false;
    bool m_centred = false;
    mutable std::mutex m_callMutex;
    mutable std::condition_variable m_callDone;
};

} // namespace patchmere
