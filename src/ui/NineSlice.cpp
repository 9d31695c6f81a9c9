/*
 * Builds an image of the requested size by cutting a source into a three-by-three grid and
 * redrawing the pieces that have an area. The same edge widths are turned into cut positions once
 * for the source and once for the target; the loop then pairs the cells by row and column.
 */
#include "ui/NineSlice.h"

#include <QPainter>

#include <algorithm>
#include <array>

namespace ui {

namespace {

// Where one axis is cut: 0, end of the start edge, start of the end edge, full length.
using Cuts = std::array<int, 4>;

Cuts cuts(int length, int start, int end)
{
    if (start + end > length) {
        // Only an axis that is too short gets here. With length 10, start 8 and end 12, start
        // becomes 4 and end 6, so the cuts are 0, 4, 4, 10 and the middle cell is empty.
        start = int(double(length) * start / (start + end));
        end = length - start;
    }
    return {0, start, length - end, length};
}

} // namespace

QImage nineSlice(const QImage& source, const QMargins& edges, const QSize& size)
{
    if (source.isNull() || size.isEmpty())
        return {};
    const int left = std::clamp(edges.left(), 0, source.width());
    // The second edge gets only what the first left over, so the two cannot overlap in the source:
    // 10 pixels with edges 7 and 6 give 7 and 3.
    const int right = std::clamp(edges.right(), 0, source.width() - left);
    const int top = std::clamp(edges.top(), 0, source.height());
    const int bottom = std::clamp(edges.bottom(), 0, source.height() - top);
    const Cuts fromX = cuts(source.width(), left, right);
    const Cuts fromY = cuts(source.height(), top, bottom);
    const Cuts toX = cuts(size.width(), left, right);
    const Cuts toY = cuts(size.height(), top, bottom);

    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRect from(
                fromX[column], fromY[row], fromX[column + 1] - fromX[column], fromY[row + 1] - fromY[row]);
            const QRect to(toX[column], toY[row], toX[column + 1] - toX[column], toY[row + 1] - toY[row]);
            if (from.isEmpty() || to.isEmpty())
                continue;
            // Each piece is cut out before scaling so smoothing never samples a neighbouring piece.
            const QImage piece = source.copy(from);
            painter.drawImage(to.topLeft(),
                piece.size() == to.size()
                    ? piece
                    : piece.scaled(to.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    return out;
}

} // namespace ui
