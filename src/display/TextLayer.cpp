#include "display/TextLayer.h"

#include "display/TextLine.h"
#include "display/detail/PixelMath.h"

#include <QPainter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace display {

namespace {

using detail::byteMul;

constexpr int Group = 8; // pixels per bit of the opaque mask
constexpr int BandRows = 64;
// Below this many lines piled on a pixel on average, blending each over the others costs less than
// composing them beneath each other (measured with the chat storm benchmark).
constexpr qint64 ShallowPile = 12;

bool isWhole(qreal value)
{
    return std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e8;
}

// Adds pixels beneath what is composed there: out += in × (255 - alpha of out) / 255. Where out is
// clear this copies in; where it is opaque it changes nothing.
void beneath(quint32* out, const quint32* in, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] += byteMul(in[i], 255 - (out[i] >> 24));
}

// The same for four pixels at once, channel by channel in 16-bit lanes, rounding alike.
__m128i beneath4(quint32* out, const quint32* in)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i composed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i rest = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(composed, 24));
    rest = _mm_or_si128(rest, _mm_slli_epi32(rest, 16));
    const auto scale = [&](__m128i channels, __m128i factor) {
        __m128i t = _mm_mullo_epi16(channels, factor);
        t = _mm_add_epi16(t, _mm_srli_epi16(t, 8));
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(0x80)), 8);
    };
    const __m128i low = scale(_mm_unpacklo_epi8(below, zero), _mm_unpacklo_epi32(rest, rest));
    const __m128i high = scale(_mm_unpackhi_epi8(below, zero), _mm_unpackhi_epi32(rest, rest));
    const __m128i result = _mm_add_epi8(composed, _mm_packus_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    return result;
}

bool allOpaque(__m128i first, __m128i second)
{
    __m128i all = _mm_and_si128(first, second);
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0x4e));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0xb1));
    return quint32(_mm_cvtsi128_si32(all)) >> 24 == 255;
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
        const QRect drawn = QRect(line.at, line.picture->size());
        area |= drawn;
        const QRect shown = drawn & screen;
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
    // Bands lie at fixed rows and their depth counts whole lines, so that a partial repaint takes the
    // same road as a whole frame.
    const int firstBand = area.top() / BandRows, bands = area.bottom() / BandRows - firstBand + 1;
    m_bands.resize(std::max(m_bands.size(), std::size_t(bands)));
    for (int band = 0; band < bands; ++band) {
        m_bands[std::size_t(band)].lines.clear(); // keeps its room for the next paint
        m_bands[std::size_t(band)].pixels = 0;
    }
    for (std::size_t i = placed.size(); i-- > 0;) {
        const QRect drawn = QRect(placed[i].at, placed[i].picture->size()) & screen;
        const int top = std::max(drawn.top(), area.top()), bottom = std::min(drawn.bottom(), area.bottom());
        if (drawn.isEmpty() || top > bottom)
            continue;
        for (int band = top / BandRows; band <= bottom / BandRows; ++band) {
            Band& into = m_bands[std::size_t(band - firstBand)];
            const int rows = std::min(drawn.bottom(), band * BandRows + BandRows - 1)
                - std::max(drawn.top(), band * BandRows) + 1;
            into.lines.push_back(&placed[i]);
            into.pixels += qint64(drawn.width()) * rows;
        }
    }
    const qint64 shallow = ShallowPile * screen.width() * BandRows;
    painter.save();
    painter.resetTransform();
    for (int band = 0; band < bands; ++band) {
        const QRect part = area & QRect(area.left(), (firstBand + band) * BandRows, area.width(), BandRows);
        const Band& lines = m_bands[std::size_t(band)];
        if (lines.pixels < shallow) {
            paintOver(painter, lines.lines, part);
            continue;
        }
        clear(part.size());
        for (const Placed* line : lines.lines)
            composeBeneath(*line->picture, line->at - part.topLeft());
        painter.drawImage(part.topLeft(), m_picture, QRect(QPoint(0, 0), part.size()));
    }
    painter.restore();
    return true;
}

void TextLayer::paintOver(
    QPainter& painter, const std::vector<const Placed*>& topmostFirst, const QRect& band)
{
    for (auto line = topmostFirst.rbegin(); line != topmostFirst.rend(); ++line) {
        const QRect drawn = QRect((*line)->at, (*line)->picture->size()) & band;
        if (!drawn.isEmpty())
            painter.drawImage(drawn.topLeft(), *(*line)->picture, drawn.translated(-(*line)->at));
    }
}

bool TextLayer::placeLines(const QTransform& device, std::vector<Placed>& placed)
{
    placed.clear();
    placed.reserve(std::size_t(numChildren()));
    for (int i = 0; i < numChildren(); ++i) {
        auto* line = dynamic_cast<TextLine*>(childAt(i));
        if (!line)
            return false;
        if (!line->isVisible() || line->alpha() <= 0)
            continue;
        if (line->alpha() < 1 || line->scaleX() != 1 || line->scaleY() != 1 || line->tint()
            || !isWhole(line->x()) || !isWhole(line->y()))
            return false;
        const QImage& picture = line->picture();
        if (picture.isNull())
            continue;
        placed.push_back({&picture, device.map(line->position() + line->pictureOffset()).toPoint()});
    }
    return true;
}

void TextLayer::clear(QSize size)
{
    if (m_picture.width() < size.width() || m_picture.height() < size.height()) {
        m_picture = QImage(size.expandedTo(m_picture.size()), QImage::Format_ARGB32_Premultiplied);
        const int groups = (m_picture.width() + Group - 1) / Group;
        m_maskWords = (groups + 63) / 64;
        m_opaque.assign(std::size_t(m_maskWords) * std::size_t(m_picture.height()), 0);
    }
    m_used = size;
    uchar* bits = m_picture.bits(); // once: each call checks whether the picture is shared
    for (int y = 0; y < size.height(); ++y) {
        std::memset(bits + std::ptrdiff_t(y) * m_picture.bytesPerLine(), 0, std::size_t(size.width()) * 4);
        std::fill_n(m_opaque.begin() + std::ptrdiff_t(y) * m_maskWords, m_maskWords, 0);
    }
}

template<class Visit> void TextLayer::forOpenRuns(const QImage& picture, QPoint at, Visit&& visit)
{
    const QRect target = QRect(at, picture.size()) & QRect(QPoint(0, 0), m_used);
    if (target.isEmpty())
        return;
    const int left = target.left(), end = target.right() + 1;
    const int firstGroup = left / Group, lastGroup = (end - 1) / Group;
    uchar* const outBits = m_picture.bits();
    const uchar* const inBits = picture.constBits();
    const qsizetype outStride = m_picture.bytesPerLine(), inStride = picture.bytesPerLine();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const Row row {reinterpret_cast<quint32*>(outBits + y * outStride),
            reinterpret_cast<const quint32*>(inBits + (y - at.y()) * inStride), at.x()};
        std::uint64_t* mask = m_opaque.data() + std::ptrdiff_t(y) * m_maskWords;
        for (int word = firstGroup / 64; word <= lastGroup / 64; ++word) {
            std::uint64_t open = ~mask[word];
            if (word == firstGroup / 64)
                open &= ~std::uint64_t(0) << (firstGroup % 64);
            if (word == lastGroup / 64)
                open &= ~std::uint64_t(0) >> (63 - lastGroup % 64);
            while (open) {
                const int bit = std::countr_zero(open);
                const int run = std::countr_one(open >> bit);
                const int group = word * 64 + bit;
                const int from = std::max(left, group * Group), to = std::min(end, (group + run) * Group);
                mask[word] |= visit(row, from, to) << bit;
                open = bit + run >= 64 ? 0 : open & (~std::uint64_t(0) << (bit + run));
            }
        }
    }
}

void TextLayer::composeBeneath(const QImage& picture, QPoint at)
{
    const int width = m_used.width();
    forOpenRuns(picture, at, [width](const Row& row, int from, int to) {
        // A group cut by the line's edge is checked whole: the line may complete what others began.
        const auto partial = [&](int start, int stop) {
            beneath(row.out + start, row.in + (start - row.shift), stop - start);
            const int group = start - start % Group;
            quint32 all = 0xffffffff;
            for (int x = group; x < std::min(width, group + Group); ++x)
                all &= row.out[x];
            return std::uint64_t(all >> 24 == 255);
        };
        std::uint64_t opaque = 0;
        int x = from, index = 0;
        if (x % Group != 0) {
            const int stop = std::min(to, x - x % Group + Group);
            opaque |= partial(x, stop);
            x = stop, index = 1;
        }
        for (; x + Group <= to; x += Group, ++index) {
            const quint32* in = row.in + (x - row.shift);
            const bool full = allOpaque(beneath4(row.out + x, in), beneath4(row.out + x + 4, in + 4));
            opaque |= std::uint64_t(full) << index;
        }
        if (x < to)
            opaque |= partial(x, to) << index;
        return opaque;
    });
}

} // namespace display
