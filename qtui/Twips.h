#pragma once

#include <QRect>

namespace patchmere {

/// A control's place as the windows' layouts are drawn: in twips, 1440 to the inch, so 15 to a
/// pixel at 96 dpi.
struct Twips {
    int left;
    int top;
    int width;
    int height;
};

/// The place in pixels at dpi logical dots per inch: a screen with more dots per inch gets a
/// proportionally larger window, so its fonts still fit. Edges are rounded rather than sizes, so
/// that neighbouring controls keep their spacing at any dpi. Never fails.
QRect toPixels(const Twips& twips, double dpi);

} // namespace patchmere
