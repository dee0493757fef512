#pragma once

#include "servers/ChooserResult.h"
#include "servers/ServerTable.h"
#include "support/WindowInterface.h"

#include <QDialog>

#include <filesystem>

class QListWidget;
class QRadioButton;
class QLineEdit;
class QPushButton;
class QLabel;

namespace patchmere {

/// The modal server chooser. Its message boxes go through the window it is given, so a script can
/// answer them in tests; OK with a choice or Cancel hides it and publishes result().
class frmServerIP : public QDialog {
    Q_OBJECT
public:
    frmServerIP(std::filesystem::path programFolder, WindowInterface& boxes, QWidget* owner = nullptr);

    /// The load step: reads connect.ini and fills the list; a failure leaves the state reached so far.
    void Load();

    const ChooserResult& result() const { return m_result; }
    const ServerTable& servers() const { return m_servers; }

private:
    std::filesystem::path m_programFolder;
    WindowInterface& m_boxes;
    ServerTable m_servers;
    ChooserResult m_result;
};

} // namespace patchmere
