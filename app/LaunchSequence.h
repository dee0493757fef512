#pragma once

#include "app/LaunchSettings.h"
#include "app/LaunchWindow.h"
#include "update/HttpTransfer.h"

#include <string>

namespace patchmere {

/// What the agree button does, from the server list refresh to the started client. It reaches the
/// player only through its LaunchWindow, so it runs the same under the Qt title window and under a
/// test script, and on any thread the window accepts calls from.
class LaunchSequence {
public:
    LaunchSequence(LaunchWindow& window, HttpTransfer& transfer, LaunchSettings settings);

    /// Runs the whole sequence. Returns after the client has started and the windows are closed;
    /// every other way out ends the program (ProgramEnd), after the "Error_cmdAgree_Click : " box
    /// when an error reached it that no inner handler took.
    void cmdAgree_Click();

    /// True when this computer belongs to a developer: its name contains the developer marker or
    /// its "ADMIN" setting equals it, letter case aside. Both are read every time.
    bool VorsaCPU();

    /// The chosen server's name, as the chooser gave it.
    const std::string& ServerName() const { return m_ServerName; }
    /// The chosen server's update URL, ending in "/" or "\".
    const std::string& UpdateBase() const { return m_UpdateBase; }

private:
    void refreshServerList();
    void launchChosenServer();
    void prepareFilesFolder() const;

    LaunchWindow& m_window;
    HttpTransfer& m_transfer;
    LaunchSettings m_settings;
    std::string m_ServerName;
    std::string m_UpdateBase;
};

} // namespace patchmere
