#pragma once

#include "support/MessageBox.h"
#include "support/ProgramEnd.h"

#include <string>

namespace patchmere {

/// All that the update engine and the launch sequence ask of a window. The Qt title window
/// implements it for players; tests implement it with a script that answers every box and
/// records every call in order.
class WindowInterface {
public:
    virtual ~WindowInterface() = default;

    /// Sets the status line and repaints it at once.
    virtual void setStatus(const std::string& text) = 0;
    /// Sets the progress bar (0-100) and repaints it at once.
    virtual void setProgress(int value) = 0;
    /// The progress bar's current value.
    virtual int progress() const = 0;
    /// Shows a modal message box and returns the button pressed.
    virtual MessageAnswer showMessage(const MessageBox& box) = 0;

    /// Told what a run-time error said, just before the box that a pass's error handler shows for
    /// it. A player's window shows only the box, so the default ignores it; a console prints it.
    virtual void reportError(const std::string& description) { (void)description; }

    /// Ends the program at once: tells the window, then throws ProgramEnd. Never returns.
    [[noreturn]] void endProgram() {
        onEndProgram();
        throw ProgramEnd{};
    }

protected:
    /// Called once when the program is about to end; the default does nothing.
    virtual void onEndProgram() {}
};

} // namespace patchmere
