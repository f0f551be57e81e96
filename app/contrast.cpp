/*
 * Chooses text colours by contrast: readableOn() tries its candidates in order and compares them
 * through contrastRatio(), which works on relative luminance.
 */
#include "contrast.h"

#include <cmath>

namespace {

double linear(float channel)
{
    // Undoes the sRGB curve, as the luminance weights hold for linear light.
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &background, const QColor &preferred,
                  const QList<QColor> &alternatives)
{
    QColor best = preferred;
    for (const QColor &candidate : QList<QColor>{preferred} + alternatives) {
        if (contrastRatio(candidate, background) >= readableContrast)
            return candidate;
        // On a tie the earlier candidate stays.
        if (contrastRatio(candidate, background) > contrastRatio(best, background))
            best = candidate;
    }
    return best;
}
