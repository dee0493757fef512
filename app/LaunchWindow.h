#pragma once

#include "servers/ChooserResult.h"
#include "support/WindowInterface.h"

namespace patchmere {

/// The title window as the launch sequence sees it: the engine's window plus the few things the
/// agree button's handler does to its own window. The Qt title window implements it; tests
/// implement it with a script.
class LaunchWindow : public WindowInterface {
public:
    /// Loads the server chooser, shows it modally over the window and returns its result once it
    /// hides (an empty RemoteHost when the player cancelled).
    virtual ChooserResult showChooser() = 0;
    /// Shows the hourglass over the window (true) or the normal arrow (false).
    virtual void setBusyCursor(bool busy) = 0;
    /// Enables or disables the agree button.
    virtual void setAgreeEnabled(bool enabled) = 0;
    /// Unloads the chooser, then the title window; with no window left the program ends.
    virtual void closeWindows() = 0;
};

} // namespace patchmere
