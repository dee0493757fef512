/*
 * Shows the server chooser and turns the player's choice into a ChooserResult. The constructor
 * only builds the controls; Load fills the table and the list. The handlers keep row and option
 * apart: selecting a row clears the options, and clicking an option clears the selection. OK
 * passes a snapshot of the controls to decideOk and closes the dialog unless the choice is
 * refused, while Esc and Cancel both end in cmdCancel_Click. Rows are added in table order, so row
 * r is entry r + 1, which decideOk relies on.
 */
#include "servers/frmServerIP.h"

#include "servers/ServerListError.h"

#include "qtui/FontFit.h"
#include "qtui/QtText.h"
#include "qtui/Twips.h"
#include "support/RuntimeError.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStyle>

namespace patchmere {

namespace {

constexpr const char* initialSpecifyIP = "255.255.255.255";

// The layout as drawn, in twips.
constexpr Twips clientArea{0, 0, 5250, 3510};
// At 96 dpi each value is divided by 15, so this place becomes 8, 1, 217, 16 in pixels.
constexpr Twips label1Place{120, 15, 3255, 240};
constexpr Twips list1Place{135, 360, 4980, 1620};
constexpr Twips optLocalPlace{180, 2130, 975, 255};
constexpr Twips optSpecifyPlace{195, 2505, 1560, 255};
constexpr Twips txtSpecifyIPPlace{1770, 2445, 1380, 330};
constexpr Twips txtSpecifyPortPlace{3195, 2445, 645, 330};
constexpr Twips cmdOKPlace{2610, 2895, 1215, 495};
constexpr Twips cmdCancelPlace{3915, 2910, 1215, 495};

} // namespace

frmServerIP::frmServerIP(std::filesystem::path programFolder, WindowInterface& boxes, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_programFolder(std::move(programFolder)), m_boxes(boxes) {
    setObjectName(QStringLiteral("frmServerIP"));
    setWindowTitle(QStringLiteral("Choose RPG Server IP"));
    setSizeGripEnabled(false);

    // Created in tab order, so the focus chain already runs optLocal .. cmdCancel, then List1.
    m_optLocal = new QRadioButton(QStringLiteral("Local"), this);
    m_optSpecify = new QRadioButton(QStringLiteral("Specify: IP/Port"), this);
    m_txtSpecifyIP = new QLineEdit(QString::fromLatin1(initialSpecifyIP), this);
    m_txtSpecifyPort = new QLineEdit(QStringLiteral("6015"), this);
    m_cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    m_cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_label1 = new QLabel(QStringLiteral("Please Select the Server you wish to play on:"), this);
    m_list1 = new QListWidget(this);

    m_optLocal->setObjectName(QStringLiteral("optLocal"));
    m_optSpecify->setObjectName(QStringLiteral("optSpecify"));
    m_txtSpecifyIP->setObjectName(QStringLiteral("txtSpecifyIP"));
    m_txtSpecifyPort->setObjectName(QStringLiteral("txtSpecifyPort"));
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_list1->setObjectName(QStringLiteral("List1"));

    // These calls fix the Tab order even if the order of creation above changes.
    setTabOrder(m_optLocal, m_optSpecify);
    setTabOrder(m_optSpecify, m_txtSpecifyIP);
    setTabOrder(m_txtSpecifyIP, m_txtSpecifyPort);
    setTabOrder(m_txtSpecifyPort, m_cmdOK);
    setTabOrder(m_cmdOK, m_cmdCancel);
    setTabOrder(m_cmdCancel, m_list1);

    // One group for the two options. It is exclusive while the player clicks, and briefly not
    // exclusive when the handlers clear both (an exclusive group refuses to leave none chosen).
    m_options = new QButtonGroup(this);
    m_options->addButton(m_optLocal);
    m_options->addButton(m_optSpecify);

    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list1->setSortingEnabled(false);
    // The address boxes take input only while Specify is chosen, and at the start no option is.
    m_txtSpecifyIP->setEnabled(false);
    m_txtSpecifyPort->setEnabled(false);
    m_cmdOK->setDefault(true);

    // Uses the control pointers, so it has to come after all the controls are created.
    placeControls();

    connect(m_list1, &QListWidget::itemSelectionChanged, this, &frmServerIP::List1_Click);
    connect(m_list1, &QListWidget::itemDoubleClicked, this, &frmServerIP::List1_DblClick);
    // Unlike toggled, clicked is not emitted by setChecked, so setOptionsNotChosen does not set
    // off the option handlers.
    connect(m_optLocal, &QRadioButton::clicked, this, &frmServerIP::optLocal_Click);
    connect(m_optSpecify, &QRadioButton::clicked, this, &frmServerIP::optSpecify_Click);
    connect(m_cmdOK, &QPushButton::clicked, this, &frmServerIP::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmServerIP::cmdCancel_Click);
}

void frmServerIP::placeControls() {
    const double dpi = logicalDpiX();
    // At 96 dpi the dialog is 5250 / 15 = 350 by 3510 / 15 = 234 pixels.
    setFixedSize(toPixels(clientArea, dpi).size());
    m_label1->setGeometry(toPixels(label1Place, dpi));
    m_list1->setGeometry(toPixels(list1Place, dpi));
    m_optLocal->setGeometry(toPixels(optLocalPlace, dpi));
    m_optSpecify->setGeometry(toPixels(optSpecifyPlace, dpi));
    m_txtSpecifyIP->setGeometry(toPixels(txtSpecifyIPPlace, dpi));
    m_txtSpecifyPort->setGeometry(toPixels(txtSpecifyPortPlace, dpi));
    m_cmdOK->setGeometry(toPixels(cmdOKPlace, dpi));
    m_cmdCancel->setGeometry(toPixels(cmdCancelPlace, dpi));
    // Comes last because captionsFit compares against the widths just set.
    fitFontToLayout();
}

// The test handed to fitFont: true when the texts fit their controls in the dialog's present font.
// It looks at widths only, and for the address box it measures the initial address, not the text
// typed.
bool frmServerIP::captionsFit() const {
    // A line edit shows its text inside the frame and a fixed inner margin of 2 pixels a side.
    const int frame =
        m_txtSpecifyIP->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_txtSpecifyIP);
    const int ipTextWidth = QFontMetrics(font()).horizontalAdvance(QString::fromLatin1(initialSpecifyIP));
    // In the last term, a frame of 2 pixels adds 4 + 4 + 1 = 9 to the text, so at 96 dpi, where
    // the box is 92 wide, the address may take up to 83 pixels.
    return m_label1->sizeHint().width() <= m_label1->width() &&
           m_optLocal->sizeHint().width() <= m_optLocal->width() &&
           m_optSpecify->sizeHint().width() <= m_optSpecify->width() &&
           ipTextWidth + 2 * frame + 2 * 2 + 1 <= m_txtSpecifyIP->width();
}

void frmServerIP::fitFontToLayout() {
    // The dialog keeps the platform's font family; every control takes the dialog's font, so the
    // proportions of the layout stay as drawn at any dpi.
    fitFont(*this, QApplication::font(this), 6.5, [this] { return captionsFit(); });
}

void frmServerIP::Load() {
    try {
        setOptionsNotChosen();
        Load_Ini();
        m_list1->clear();
        for (int number = 1; number <= ServerTable::Capacity; ++number) {
            const ServerEntry& entry = m_servers.entry(number);
            // Load_Ini fills entries from number 1 without gaps, so the first free one ends the
            // list.
            if (!entry.InUse)
                break;
            m_list1->addItem(fromAnsi(entry.Name + " :: " + entry.Description));
        }
        m_txtSpecifyIP->setText(QString::fromLatin1(initialSpecifyIP));
    } catch (const RuntimeError&) {
        // A bad or missing server list still lets the player choose Local or type an address.
    }
}

void frmServerIP::Load_Ini() {
    const auto showWarnings = [this](const std::vector<std::string>& warnings) {
        for (const std::string& text : warnings)
            m_boxes.showMessage(MessageBox{text, "Warning!", MessageButtons::Ok, MessageIcon::Exclamation});
    };
    try {
        showWarnings(m_servers.Load_Ini(m_programFolder / "connect.ini"));
    } catch (const ServerListError& error) {
        // The lines before the failing one were read, and each unknown one among them gets its box.
        showWarnings(error.warnings());
        // Passed on so that Load skips filling the list.
        throw;
    }
}

bool frmServerIP::Server_Exists(const std::string& strName) const {
    return m_servers.Server_Exists(strName);
}

// Writes into m_result, which a later cmdOK_Click takes as its starting point.
void frmServerIP::Server_Set(const std::string& strName) {
    m_servers.Server_Set(strName, m_result);
}

// QDialog calls this on Esc. cmdCancel_Click must close through the qualified QDialog::reject,
// since a plain reject() there would come back here without end.
void frmServerIP::reject() {
    cmdCancel_Click();
}

void frmServerIP::setOptionsNotChosen() {
    m_options->setExclusive(false);
    m_optLocal->setChecked(false);
    m_optSpecify->setChecked(false);
    // Restored before returning, so the player's next click again leaves just one option chosen.
    m_options->setExclusive(true);
}

void frmServerIP::setSpecifyBoxesEnabled(bool enabled) {
    m_txtSpecifyIP->setEnabled(enabled);
    m_txtSpecifyPort->setEnabled(enabled);
}

ChooserControls frmServerIP::controlsState() const {
    ChooserControls controls;
    controls.option = m_optLocal->isChecked()     ? ChooserControls::Option::Local
                      : m_optSpecify->isChecked() ? ChooserControls::Option::Specify
                                                  : ChooserControls::Option::None;
    controls.typedHost = toAnsi(m_txtSpecifyIP->text());
    controls.typedPort = toAnsi(m_txtSpecifyPort->text());
    // Single selection gives at most one item; without one, selectedRow stays empty.
    const auto selected = m_list1->selectedItems();
    if (!selected.isEmpty())
        controls.selectedRow = m_list1->row(selected.front());
    return controls;
}

void frmServerIP::List1_Click() {
    // Also reached when an option's handler clears the selection; with no row selected the
    // option just chosen must stay.
    if (m_list1->selectedItems().isEmpty())
        return;
    setOptionsNotChosen();
    setSpecifyBoxesEnabled(false);
}

// A selected row means that List1_Click has already cleared the options, so decideOk takes the
// row.
void frmServerIP::List1_DblClick() {
    cmdOK_Click();
}

void frmServerIP::optLocal_Click() {
    // Sets off List1_Click when a row was selected, which returns at once because none is selected
    // any more.
    m_list1->selectionModel()->clear();
    setSpecifyBoxesEnabled(false);
}

void frmServerIP::optSpecify_Click() {
    m_list1->selectionModel()->clear();
    setSpecifyBoxesEnabled(true);
    // The box has to be enabled first, since a disabled widget does not take the focus.
    m_txtSpecifyIP->setFocus(Qt::OtherFocusReason);
}

void frmServerIP::cmdOK_Click() {
    // The result so far goes in as well, so that fields decideOk leaves alone, such as Version for
    // Local, survive.
    const ChooserOk ok = decideOk(controlsState(), m_servers, m_result);
    // Stored on a refusal too: when nothing was chosen, it carries the cleared flags.
    m_result = ok.result;
    if (ok.refused) {
        m_boxes.showMessage(ok.refused->box);
        // Only this refusal can be put right in the port box; the other two concern the list.
        if (ok.refused->reason == OkRefusal::TypedPortInvalid)
            m_txtSpecifyPort->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

void frmServerIP::cmdCancel_Click() {
    // The empty host is what marks a cancelled choice. RemoteName and UpdateURL keep their values,
    // so they say nothing about whether the player cancelled.
    m_result.RemoteHost.clear();
    m_result.RemotePort = 0;
    m_result.flgLocal = false;
    m_result.flgSpecify = false;
    m_result.Version = 1;
    QDialog::reject();
}

} // namespace patchmere
