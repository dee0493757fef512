/*
 * Turns layout rectangles drawn in twips into pixel rectangles for a given dpi.
 */
#include "qtui/Twips.h"

#include <cmath>

namespace patchmere {

QRect toPixels(const Twips& twips, double dpi) {
    const auto px = [dpi](int value) {
        return static_cast<int>(std::lround(value * dpi / (15.0 * 96.0)));
    };
    const int left = px(twips.left);
    const int top = px(twips.top);
    // At 120 dpi, top 2445 and height 330 give 204 and 231 - 204 = 27.
    return {left, top, px(twips.left + twips.width) - left, px(twips.top + twips.height) - top};
}

} // namespace patchmere
