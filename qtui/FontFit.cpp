/*
 * Finds the size by trial, setting each one on the widget before fits() runs, so the test can
 * measure the widget itself.
 */
#include "qtui/FontFit.h"

#include <QFont>
#include <QWidget>

namespace patchmere {

void fitFont(QWidget& widget, QFont font, double smallestPointSize, const std::function<bool()>& fits) {
    constexpr double step = 0.25;
    if (font.pointSizeF() <= 0)
        return;
    widget.setFont(font);
    // From 9 points with a smallest of 8.6, 8.75 is tried and 8.5 is not.
    while (!fits() && font.pointSizeF() - step >= smallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - step);
        widget.setFont(font);
    }
}

} // namespace patchmere
