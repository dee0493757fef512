#pragma once

#include <QString>

#include <string>

namespace patchmere {

/// The per-user "ADMIN" setting (application "Kelvane", section "Options"), empty when unset.
/// On Windows it is the registry value
/// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\Kelvane\Options\ADMIN, where
/// per-user settings of this application have always been kept; elsewhere it is ADMIN in the
/// [Options] section of Kelvane.conf in the user's configuration folder (~/.config on Linux).
/// Never fails: an unreadable store reads as empty.
std::string readAdminSetting();

/// The same value read from the INI file iniFile instead of the user's store (for tests and tools).
std::string readAdminSetting(const QString& iniFile);

} // namespace patchmere
