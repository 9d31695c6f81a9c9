#pragma once

#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <vector>

namespace display::detail {

// The parts of a stage to paint again, as cells of a coarse grid: marking costs the cells a rectangle
// covers, whatever was marked before, and memory stays bounded however often nothing collects it.
class DirtyGrid {
public:
    // Every cell becomes dirty.
    void resize(QSize size);
    void addAll();
    void add(const QRect& rect);
    // The dirty cells as a region (runs of cells per row, cut to the stage), and clears them.
    QRegion take();

private:
    static constexpr int Cell = 32;

    QRect cellsOf(const QRect& rect) const;

    QSize m_size;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<std::uint8_t> m_cells;
    QRect m_bounds; // of the dirty cells, in cells
};

} // namespace display::detail
