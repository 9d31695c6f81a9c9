/*
 * Keeps damage as one byte flag per square cell and later turns the flags into a pixel region.
 * Adding also widens a bounding box around the set cells; collecting scans that box alone and
 * clears the flags as it reads them, so flags and box must change together.
 */
#include "display/detail/DirtyGrid.h"

#include <algorithm>

namespace display::detail {

void DirtyGrid::resize(QSize size)
{
    m_size = size.expandedTo(QSize(0, 0));
    // Rounded up so that a partial cell at the edge counts: 33 pixels give (33 + 31) / 32 = 2
    // columns.
    m_columns = (m_size.width() + Cell - 1) / Cell;
    m_rows = (m_size.height() + Cell - 1) / Cell;
    m_cells.assign(std::size_t(m_columns) * m_rows, 0);
    // Old bounds could reach past the new cells, so they go before addAll unites with them.
    m_bounds = {};
    addAll();
}

void DirtyGrid::addAll()
{
    add(QRect(QPoint(0, 0), m_size));
}

QRect DirtyGrid::cellsOf(const QRect& rect) const
{
    const QRect inside = rect.intersected(QRect(QPoint(0, 0), m_size));
    if (inside.isEmpty())
        return {};
    // Both corners are inclusive: pixels 30 to 32 touch cells 0 and 1.
    return QRect(QPoint(inside.left() / Cell, inside.top() / Cell),
        QPoint(inside.right() / Cell, inside.bottom() / Cell));
}

void DirtyGrid::add(const QRect& rect)
{
    const QRect cells = cellsOf(rect);
    if (cells.isEmpty())
        return;
    for (int row = cells.top(); row <= cells.bottom(); ++row) {
        std::uint8_t* line = m_cells.data() + std::size_t(row) * m_columns;
        std::fill(line + cells.left(), line + cells.right() + 1, std::uint8_t(1));
    }
    m_bounds = m_bounds.united(cells);
}

QRegion DirtyGrid::take()
{
    // Bands of rows with the same runs, as QRegion keeps its rectangles.
    std::vector<QRect> rects;
    std::size_t band = 0; // first rectangle of the last band
    for (int row = m_bounds.top(); row <= m_bounds.bottom(); ++row) {
        std::uint8_t* line = m_cells.data() + std::size_t(row) * m_columns;
        const std::size_t start = rects.size();
        for (int column = m_bounds.left(); column <= m_bounds.right();) {
            if (!line[column]) {
                ++column;
                continue;
            }
            const int first = column;
            while (column <= m_bounds.right() && line[column])
                line[column++] = 0;
            rects.push_back(QRect(first * Cell, row * Cell, (column - first) * Cell, Cell)
                                .intersected(QRect(QPoint(0, 0), m_size)));
        }
        const std::size_t count = rects.size() - start;
        // A row joins the band above only if it touches it and its runs match: columns 2 to 3 set
        // in rows 0 and 1 give one rectangle 64 pixels high.
        const bool same = count > 0 && start - band == count && rects[band].bottom() + 1 == rects[start].top()
            && std::equal(rects.begin() + std::ptrdiff_t(band), rects.begin() + std::ptrdiff_t(start),
                rects.begin() + std::ptrdiff_t(start), [](const QRect& a, const QRect& b) {
                    return a.left() == b.left() && a.right() == b.right();
                });
        if (same) {
            for (std::size_t i = band; i < start; ++i)
                rects[i].setBottom(rects[start].bottom());
            rects.resize(start);
        } else if (count > 0) {
            band = start;
        }
    }
    m_bounds = {};
    QRegion region;
    // The row scan has already put the rectangles in the order setRects requires, without
    // overlaps.
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

} // namespace display::detail
