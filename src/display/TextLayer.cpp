#include "display/TextLayer.h"

#include "display/TextLine.h"
#include "display/detail/LinePicture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace display {

namespace {

constexpr int Group = 8; // pixels per bit of the opaque mask
constexpr int BandRows = 64;
// Below this many lines piled on a pixel on average, blending each over the others costs less than
// composing them beneath each other and the band over the stage (measured with the chat storm
// benchmark).
constexpr qint64 ShallowPile = 4;

bool isWhole(qreal value)
{
    return std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e8;
}

} // namespace

void TextLayer::paintChildren(QPainter& painter)
{
    if (!paintAsOne(painter))
        Container::paintChildren(painter);
}

bool TextLayer::paintAsOne(QPainter& painter)
{
    const QTransform device = painter.transform();
    if (device.type() > QTransform::TxTranslate || !isWhole(device.dx()) || !isWhole(device.dy())
        || painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    std::vector<Placed>& placed = m_placed;
    if (!placeLines(device, placed))
        return false;

    const QRect screen(0, 0, painter.device()->width(), painter.device()->height());
    QRect area;
    qint64 pixels = 0;
    for (const Placed& line : placed) {
        area |= drawnArea(line);
        const QRect shown = drawnArea(line) & screen;
        pixels += qint64(shown.width()) * shown.height();
    }
    // A shallow pile all over costs least painted one by one, the drawing of each line its own.
    if (pixels < ShallowPile * screen.width() * screen.height())
        return false;
    area &= screen;
    if (painter.hasClipping())
        area &= device.mapRect(painter.clipBoundingRect()).toAlignedRect();
    if (area.isEmpty())
        return true;

    // Band by band, so that the part of the layer being composed stays in the processor's cache.
    // Bands lie at fixed rows, so that a partial repaint takes the same road as a whole frame.
    const int firstBand = area.top() / BandRows, bands = area.bottom() / BandRows - firstBand + 1;
    m_bands.resize(std::max(m_bands.size(), std::size_t(bands)));
    for (int band = 0; band < bands; ++band) {
        Band& into = m_bands[std::size_t(band)];
        into.lines.clear(); // keeps its room for the next paint
        into.left = area.right() + 1;
        into.right = area.left() - 1;
    }
    for (std::size_t i = placed.size(); i-- > 0;) {
        const QRect drawn = drawnArea(placed[i]) & area;
        if (drawn.isEmpty())
            continue;
        for (int band = drawn.top() / BandRows; band <= drawn.bottom() / BandRows; ++band) {
            Band& into = m_bands[std::size_t(band - firstBand)];
            into.lines.push_back(&placed[i]);
            into.left = std::min(into.left, drawn.left());
            into.right = std::max(into.right, drawn.right());
        }
    }
    painter.save();
    painter.resetTransform();
    for (int band = 0; band < bands; ++band) {
        const Band& lines = m_bands[std::size_t(band)];
        const QRect part = area
            & QRect(QPoint(lines.left, (firstBand + band) * BandRows),
                QPoint(lines.right, (firstBand + band + 1) * BandRows - 1));
        if (part.isEmpty())
            continue;
        clear(part.size());
        const std::vector<const Placed*>& order = lines.lines;
        for (std::size_t i = 0; i < order.size(); ++i) {
            // What the next lines read first, asked for early: each line's picture lies apart from
            // the others', and its first reads would wait on memory.
            if (i + 2 < order.size())
                detail::fetchRows(*order[i + 2], part.top());
            if (i + 1 < order.size())
                detail::fetchFirstPixels(*order[i + 1], part.top());
            composeBeneath(*order[i], part.topLeft());
        }
        painter.drawImage(part.topLeft(), m_picture, QRect(QPoint(0, 0), part.size()));
    }
    painter.restore();
    return true;
}

bool TextLayer::placeLines(const QTransform& device, std::vector<Placed>& placed)
{
    placed.clear();
    placed.reserve(std::size_t(numChildren()));
    for (int i = 0; i < numChildren(); ++i) {
        // A line of a kind derived from TextLine may paint otherwise.
        DisplayObject* child = childAt(i);
        if (typeid(*child) != typeid(TextLine))
            return false;
        auto* line = static_cast<TextLine*>(child);
        if (!line->isVisible() || line->alpha() <= 0)
            continue;
        if (line->alpha() < 1 || line->scaleX() != 1 || line->scaleY() != 1 || line->tint()
            || !isWhole(line->x()) || !isWhole(line->y()))
            return false;
        const detail::LinePicture& picture = line->picture();
        if (picture.isNull())
            continue;
        const QPoint at = device.map(line->position() + line->pictureOffset()).toPoint();
        placed.push_back(picture.placedAt(at.x(), at.y()));
    }
    return true;
}

void TextLayer::clear(QSize size)
{
    // Rows a multiple of a group wide, so that every group can be read whole.
    const int width = (size.width() + Group - 1) / Group * Group;
    if (m_picture.width() < width || m_picture.height() < size.height()) {
        m_picture = QImage(
            QSize(width, size.height()).expandedTo(m_picture.size()), QImage::Format_ARGB32_Premultiplied);
        const int groups = m_picture.width() / Group;
        m_maskWords = (groups + 63) / 64;
        m_opaque.assign(std::size_t(m_maskWords) * std::size_t(m_picture.height()), 0);
    }
    m_used = size;
    uchar* bits = m_picture.bits(); // once: each call checks whether the picture is shared
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(bits + std::ptrdiff_t(y) * m_picture.bytesPerLine());
        std::memset(row, 0, std::size_t(size.width()) * 4);
        // Opaque past the used width: nothing is added beneath there, and the last group's bit tells
        // of the used pixels alone.
        std::fill(row + size.width(), row + width, 0xff000000);
        std::fill_n(m_opaque.begin() + std::ptrdiff_t(y) * m_maskWords, m_maskWords, 0);
    }
}

void TextLayer::composeBeneath(const Placed& line, QPoint origin)
{
    const detail::BandPicture band {reinterpret_cast<std::uint32_t*>(m_picture.bits()),
        m_picture.bytesPerLine() / 4, m_opaque.data(), m_maskWords, m_used.width(), m_used.height()};
    detail::PlacedRows onBand = line;
    onBand.x -= origin.x();
    onBand.y -= origin.y();
    detail::composeBeneath(band, onBand);
}

} // namespace display
