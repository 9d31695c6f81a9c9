#pragma once

#include <QImage>
#include <QMargins>
#include <QSize>

namespace ui {

// Stretches a skin on a nine-slice grid: the four corners (given by the edge widths) are
// copied unchanged, the four edges stretch along one axis and the centre along both.
// When the target is smaller than the two edges together on an axis, the edges on that
// axis shrink in proportion. An empty source or size gives an empty image.
QImage nineSlice(const QImage& source, const QMargins& edges, const QSize& size);

} // namespace ui
