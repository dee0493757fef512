#pragma once

#include "support/MessageBox.h"

class QWidget;

namespace patchmere {

/// Shows box as a real modal QMessageBox over parent (its title, or "Patchmere" when it has none,
/// with its button set and icon) and returns the button the player pressed. Never fails.
MessageAnswer showQtMessageBox(QWidget* parent, const MessageBox& box);

} // namespace patchmere
