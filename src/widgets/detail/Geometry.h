#pragma once

// Geometry the player's parts share.

#include <QPointF>

namespace widgets::detail {

// The pointer button's home: this far left of the video area's right edge, and this far down.
inline QPointF pointerHome(double areaWidth)
{
    constexpr double Inset = 50;
    constexpr double Top = 18;
    return {areaWidth - Inset, Top};
}

} // namespace widgets::detail
