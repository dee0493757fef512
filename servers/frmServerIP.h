#pragma once

#include "servers/ChooserOk.h"
#include "servers/ChooserResult.h"
#include "servers/ServerTable.h"
#include "support/WindowInterface.h"

#include <QDialog>

#include <filesystem>
#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace patchmere {

/// The modal server chooser. Its message boxes go through the window it is given, so a script can
/// answer them in tests; OK with a choice or Cancel hides it and publishes result().
class frmServerIP : public QDialog {
    Q_OBJECT
public:
    /// Builds the dialog with its controls in their initial state; programFolder holds connect.ini.
    frmServerIP(std::filesystem::path programFolder, WindowInterface& boxes, QWidget* owner = nullptr);

    /// The load step: reads connect.ini and fills the list. A failure ends it silently, leaving the
    /// state reached so far (an empty list when the file could not be read).
    void Load();

    /// Reads <program folder>/connect.ini into the server table and shows one "Warning!" box per
    /// unknown line, waiting for each; throws ServerListError as ServerTable::Load_Ini does, after
    /// the boxes of the lines before the failing one.
    void Load_Ini();
    /// True when some entry has the name, blanks trimmed and case ignored. Never fails.
    bool Server_Exists(const std::string& strName) const;
    /// Copies the first matching entry's IP, converted Port and Version into the result; throws
    /// RuntimeError, after RemoteHost is set, when the port text does not convert.
    void Server_Set(const std::string& strName);

    /// The chooser result: empty RemoteHost after Cancel.
    const ChooserResult& result() const { return m_result; }
    const ServerTable& servers() const { return m_servers; }

public slots:
    /// Esc and Cancel both end here: publishes the cancelled result and hides the dialog.
    void reject() override;

private:
    void placeControls();
    bool captionsFit() const;
    void fitFontToLayout();
    void setOptionsNotChosen();
    void setSpecifyBoxesEnabled(bool enabled);
    ChooserControls controlsState() const;

    void List1_Click();
    void List1_DblClick();
    void optLocal_Click();
    void optSpecify_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    std::filesystem::path m_programFolder;
    WindowInterface& m_boxes;
    ServerTable m_servers;
    ChooserResult m_result;

    QLabel* m_label1 = nullptr;
    QListWidget* m_list1 = nullptr;
    QRadioButton* m_optLocal = nullptr;
    QRadioButton* m_optSpecify = nullptr;
    QButtonGroup* m_options = nullptr;
    QLineEdit* m_txtSpecifyIP = nullptr;
    QLineEdit* m_txtSpecifyPort = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdCancel = nullptr;
};

} // namespace patchmere
