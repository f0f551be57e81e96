#include "windowplacement.h"

#include <algorithm>

QRect fitOnScreen(const QRect &designed, const QRect &available)
{
    if (available.isEmpty())
        return designed;
    const QSize size = designed.size().boundedTo(available.size());
    const int x = std::clamp(designed.x(), available.left(), available.right() + 1 - size.width());
    const int y = std::clamp(designed.y(), available.top(), available.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}
