/*
 * Caps the size first, so that neither clamp's upper bound falls below its lower one.
 */
#include "windowplacement.h"

#include <algorithm>

QRect fitOnScreen(const QRect &wanted, const QRect &available)
{
    if (available.isEmpty())
        return wanted;
    const QSize size = wanted.size().boundedTo(available.size());
    // right() is the last column inside: 1919 with width 800 allows x up to 1120.
    const int x = std::clamp(wanted.x(), available.left(), available.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), available.top(), available.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}
