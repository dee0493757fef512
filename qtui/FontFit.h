#pragma once

#include <functional>

class QFont;
class QWidget;

namespace patchmere {

/// Gives widget font, then steps the font down a quarter point at a time until fits() holds or
/// the next step would go below smallestPointSize. The layouts were drawn for a small, narrow
/// font: a wider platform font keeps its family and shrinks until the captions are whole. A font
/// sized in pixels was chosen deliberately: the widget keeps its own. Never fails.
void fitFont(QWidget& widget, QFont font, double smallestPointSize, const std::function<bool()>& fits);

} // namespace patchmere
