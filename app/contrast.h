#pragma once

#include <QColor>
#include <QList>

// Contrast between two colours as the Web Content Accessibility Guidelines
// define it: (L1 + 0.05) / (L2 + 0.05) of their relative luminances, from 1
// (none) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// Text of at least this contrast counts as readable.
constexpr double readableContrast = 4.5;

// The first of the colours that is readable on the background, the preferred
// one first; when none is, the one that contrasts most.
QColor readableOn(const QColor &background, const QColor &preferred,
                  const QList<QColor> &alternatives);
