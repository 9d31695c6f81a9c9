#pragma once

#include <QColor>

namespace display {

// An outer glow: the object's shape, blurred and coloured, drawn beneath it.
// blurX/blurY are the box widths in pixels, strength multiplies the blurred opacity (capped at 1),
// quality is the number of box-blur passes (1 to 3 is usual).
struct GlowFilter {
    QColor color = Qt::black;
    qreal alpha = 1.0;
    qreal blurX = 6.0;
    qreal blurY = 6.0;
    qreal strength = 2.0;
    int quality = 1;

    bool operator==(const GlowFilter&) const = default;
};

} // namespace display
