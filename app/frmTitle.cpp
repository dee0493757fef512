#include "app/frmTitle.h"

#include "app/LaunchSequence.h"
#include "app/ProductContent.h"
#include "qtui/FontFit.h"
#include "qtui/QtText.h"
#include "qtui/Twips.h"
#include "servers/frmServerIP.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <utility>

namespace patchmere {

namespace {

#ifndef PATCHMERE_VERSION
#error "PATCHMERE_VERSION must be defined by the build"
#endif
constexpr const char* updaterVersion = "Updater Version " PATCHMERE_VERSION;

QFont tahoma() {
    QFont font("Tahoma");
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(9.75);
    return font;
}

QFont timesNewRoman() {
    QFont font("Times New Roman");
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(8.25);
    return font;
}

// The button captions are fixed, the platform's button font is not: a font wider than the one the
// layout was made for gets smaller until the caption fits.
void fitCaption(QPushButton* button) {
    fitFont(*button, button->font(), 6, [button] {
        return button->fontMetrics().horizontalAdvance(button->text()) <= button->width() - 8;
    });
}

} // namespace

frmTitle::frmTitle(LaunchSettings settings, BoxPresenter boxes, EndAction endProgram, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      m_settings(std::move(settings)), m_boxes(std::move(boxes)),
      m_runner(m_calls, m_settings,
               endProgram ? std::move(endProgram) : EndAction([] { QCoreApplication::exit(0); })) {
    setObjectName("frmTitle");
    setWindowTitle(programTitle);
    setWindowIcon(QIcon(":/patchmere/icon.png"));
    buildControls();

    m_lblTeam->setText(displayText(ProductContent::teamCredits()));
    m_txtAgreement->setPlainText(displayText(ProductContent::agreementText()));
    QTextCursor everything(m_txtAgreement->document());
    everything.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    everything.mergeBlockFormat(centred);
    m_lblversion->setText(updaterVersion);
}

frmTitle::~frmTitle() = default;

void frmTitle::buildControls() {
    // The layout is drawn in twips.
    const double dpi = logicalDpiX();
    const auto place = [dpi](QWidget* control, const Twips& twips) {
        control->setGeometry(toPixels(twips, dpi));
    };
    setFixedSize(toPixels({0, 0, 6090, 8670}, dpi).size());

    const auto label = [this](const char* name, const QFont& font) {
        auto* control = new QLabel(this);
        control->setObjectName(name);
        control->setFont(font);
        control->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        control->setWordWrap(true);
        return control;
    };

    m_image1 = new QLabel(this);
    m_image1->setObjectName("Image1");
    m_image1->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_image1->setScaledContents(true);
    m_image1->setPixmap(QPixmap(":/patchmere/splash.png"));
    place(m_image1, {30, 15, 6060, 6060});

    // Created after the picture, so they lie over its lower half.
    m_label5 = label("Label5", tahoma());
    m_label5->setText(displayText(ProductContent::tagline()));
    place(m_label5, {60, 3705, 5895, 255});
    m_lblversion = label("lblversion", tahoma());
    place(m_lblversion, {60, 4005, 5775, 255});
    m_label3 = label("Label3", timesNewRoman());
    m_label3->setText("The Team:");
    place(m_label3, {0, 4365, 6015, 255});
    m_lblTeam = label("lblTeam", timesNewRoman());
    place(m_lblTeam, {105, 4665, 5775, 585});

    m_cmdAgree = new QPushButton("I agree with the User Agreement", this);
    m_cmdAgree->setObjectName("cmdAgree");
    // Only the quit button answers Enter, wherever the focus is.
    m_cmdAgree->setAutoDefault(false);
    place(m_cmdAgree, {0, 6090, 3495, 375});
    m_cmdCancel = new QPushButton("No thanks, Quit Program", this);
    m_cmdCancel->setObjectName("cmdCancel");
    m_cmdCancel->setDefault(true);
    place(m_cmdCancel, {3780, 6090, 2250, 375});

    m_txtAgreement = new QTextEdit(this);
    m_txtAgreement->setObjectName("txtAgreement");
    m_txtAgreement->setReadOnly(true);
    m_txtAgreement->setAcceptRichText(false);
    m_txtAgreement->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtAgreement->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_txtAgreement->setLineWrapMode(QTextEdit::WidgetWidth);
    place(m_txtAgreement, {0, 6510, 6045, 1395});

    m_lblUpdate = new QLabel(this);
    m_lblUpdate->setObjectName("lblUpdate");
    m_lblUpdate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_lblUpdate->setAlignment(Qt::AlignCenter);
    place(m_lblUpdate, {0, 7980, 6045, 315});

    m_progressBar1 = new QProgressBar(this);
    m_progressBar1->setObjectName("ProgressBar1");
    m_progressBar1->setRange(0, 100);
    m_progressBar1->setValue(0);
    m_progressBar1->setTextVisible(false);
    place(m_progressBar1, {0, 8295, 6045, 375});

    fitCaption(m_cmdAgree);
    fitCaption(m_cmdCancel);

    setTabOrder(m_cmdAgree, m_cmdCancel);
    setTabOrder(m_cmdCancel, m_txtAgreement);
    m_cmdCancel->setFocus();

    connect(m_cmdAgree, &QPushButton::clicked, this, [this] { cmdAgree_Click(); });
    connect(m_cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

// ---------------------------------------------------------------------------------------------
// Events

void frmTitle::cmdAgree_Click() {
    // The sequence runs once per program; a second press while it runs does nothing.
    m_runner.start();
}

void frmTitle::cmdCancel_Click() {
    m_ending = true;
    m_runner.quit();
}

void frmTitle::Form_Activate() {
    m_cmdAgree->setEnabled(false);
    m_cmdAgree->setEnabled(true);
}

void frmTitle::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

void frmTitle::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    // Centred as a whole, frame included, once the platform knows the frame.
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void frmTitle::closeEvent(QCloseEvent* event) {
    if (m_closingAtEnd) {
        event->accept();
        return;
    }
    // Closed from outside (the window manager): the player leaves, as with Quit.
    event->ignore();
    cmdCancel_Click();
}

void frmTitle::reject() {
    cmdCancel_Click();
}

// ---------------------------------------------------------------------------------------------
// The window interface, on the window's thread

void frmTitle::setStatus(const std::string& text) {
    m_lblUpdate->setText(fromAnsi(text));
    m_lblUpdate->repaint();
}

void frmTitle::setProgress(int value) {
    m_progressBar1->setValue(std::clamp(value, 0, 100));
    m_progressBar1->repaint();
}

int frmTitle::progress() const {
    return m_progressBar1->value();
}

MessageAnswer frmTitle::showMessage(const MessageBox& box) {
    QWidget* const parent = m_chooser ? static_cast<QWidget*>(m_chooser) : this;
    if (!m_inChooser)
        return m_boxes(parent, box);
    // A box of the chooser's own, inside its modal loop: an end of the program must not unwind
    // through Qt's event handling, so it is noted here and acted on once the chooser returns.
    try {
        return m_boxes(parent, box);
    } catch (const ProgramEnd&) {
        m_ending = true;
        m_chooser->hide();
        return MessageAnswer::Cancel;
    }
}

ChooserResult frmTitle::showChooser() {
    m_chooser = new frmServerIP(m_settings.programFolder, *this, this);
    m_inChooser = true;
    try {
        m_chooser->Load();
        if (!m_ending)
            m_chooser->exec();
    } catch (...) {
        m_inChooser = false;
        throw;
    }
    m_inChooser = false;
    const ChooserResult result = m_chooser->result();
    // The title window becomes active again as the chooser closes; its Activate handler runs here
    // as well, in case the platform reports no activation.
    activateWindow();
    Form_Activate();
    if (m_ending)
        throw ProgramEnd{};
    return result;
}

void frmTitle::setBusyCursor(bool busy) {
    setCursor(busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

void frmTitle::setAgreeEnabled(bool enabled) {
    m_cmdAgree->setEnabled(enabled);
}

void frmTitle::closeWindows() {
    delete m_chooser;
    m_closingAtEnd = true;
    close();
}

} // namespace patchmere
