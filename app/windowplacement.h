#pragma once

#include <QRect>

// Where a window whose frame belongs at `wanted` goes on a screen whose free
// area is `available`: at that place where it fits there, else
// moved just far enough to lie on the screen, and made smaller only where the
// screen is smaller than the window.
QRect fitOnScreen(const QRect &wanted, const QRect &available);
