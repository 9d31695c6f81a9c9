/*
 * Splits plain text or font markup into runs of one format each, lays them out as a single line
 * and paints that line with its glow into a cached picture. A change of text or format rebuilds
 * the runs and drops measurements and picture; a change of alignment, box width or filters drops
 * only the picture. Measuring goes through ensureLayout(), drawing through ensureImage(), which
 * measures first because alignment needs the text width.
 */
#include "display/TextLine.h"

#include "display/detail/Effects.h"
#include "display/detail/HtmlText.h"

#include <QFont>
#include <QPainter>
#include <QTextCharFormat>

#include <cmath>

namespace display {

namespace {

QFont fontOf(const TextFormat& format)
{
    QFont font;
    if (!format.faces.isEmpty())
        font.setFamilies(format.faces);
    // Qt takes only pixel sizes above 0, so a size of 0.4, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(format.sizePx))));
    font.setBold(format.bold);
    return font;
}

// The bounds of the pixels that are not clear, one pixel larger on each side; empty when all are clear.
QRect drawnArea(const QImage& image)
{
    // The bounds start inside out, so the first visible pixel sets all four; bottom stays -1 if
    // there is none.
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            top = std::min(top, y);
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    if (bottom < 0)
        return {};
    // Visible columns 0 to 4 in an image 10 wide grow to -1 to 5, and the intersection cuts that
    // to 0 to 5.
    return QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-1, -1, 1, 1) & image.rect();
}

} // namespace

TextLine::TextLine() = default;
TextLine::~TextLine() = default;

void TextLine::setText(const QString& plain)
{
    // The flag counts too: the same string reads differently as markup.
    if (!m_isHtml && m_source == plain)
        return;
    m_source = plain;
    m_isHtml = false;
    invalidate();
}

void TextLine::setHtmlText(const QString& html)
{
    if (m_isHtml && m_source == html)
        return;
    m_source = html;
    m_isHtml = true;
    invalidate();
}

void TextLine::setDefaultFormat(const TextFormat& format)
{
    if (m_format == format)
        return;
    m_format = format;
    invalidate();
}

void TextLine::filtersChanged()
{
    // The measurements stay, as a glow alters only the picture.
    m_cacheValid = false;
}

void TextLine::setAlign(TextAlign align)
{
    if (m_align == align)
        return;
    m_align = align;
    m_cacheValid = false;
    changed();
}

void TextLine::setBoxWidth(std::optional<qreal> width)
{
    if (m_boxWidth == width)
        return;
    m_boxWidth = width;
    m_cacheValid = false;
    changed();
}

qreal TextLine::textWidth() const
{
    ensureLayout();
    return m_textWidth;
}

qreal TextLine::textHeight() const
{
    ensureLayout();
    return m_textHeight;
}

QString TextLine::escapeHtml(const QString& plain)
{
    QString out;
    out.reserve(plain.size());
    // A single pass leaves inserted entities alone: < becomes &lt; and not &amp;lt;.
    for (QChar c : plain) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

void TextLine::invalidate()
{
    m_layout.reset();
    // Kept apart from m_layout, which ensureImage() drops while the sizes still hold.
    m_measured = false;
    m_cacheValid = false;
    changed();
    // The shown text is wanted at once by text(); the layout can wait for the first paint or measure.
    m_runs.clear();
    if (m_isHtml)
        m_runs = detail::parseFontMarkup(m_source, m_format);
    else
        m_runs.push_back({m_source, m_format});
    m_plain.clear();
    for (const auto& run : m_runs)
        m_plain += run.text;
}

std::unique_ptr<QTextLayout> TextLine::layOut() const
{
    QString text;
    QList<QTextLayout::FormatRange> ranges;
    for (const auto& run : m_runs) {
        QTextCharFormat format;
        format.setFont(fontOf(run.format), QTextCharFormat::FontPropertiesAll);
        format.setForeground(run.format.color);
        // The range starts at the length gathered so far, so it is added before the text: runs
        // "ab" and "cde" give (0, 2) and (2, 3).
        ranges.push_back({int(text.size()), int(run.text.size()), format});
        text += run.text;
    }
    // One line: breaks inside the text show as spaces.
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    // Each break was replaced by exactly one space, so the ranges still match the text.
    auto layout = std::make_unique<QTextLayout>(text, fontOf(m_format));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setFormats(ranges);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

void TextLine::ensureLayout() const
{
    if (m_measured)
        return;
    m_layout = layOut();
    const QTextLine line = m_layout->lineCount() > 0 ? m_layout->lineAt(0) : QTextLine();
    // The natural width is what the text takes up, not the 1e6 given to the line.
    m_textWidth = line.isValid() ? line.naturalTextWidth() : 0;
    m_textHeight = line.isValid() ? line.height() : QFontMetricsF(fontOf(m_format)).height();
    m_measured = true;
}

// Reads m_textWidth, so ensureLayout() must have run. Text wider than the box gives a negative
// offset when centred or right-aligned: 140 centred in 100 starts at -20.
qreal TextLine::alignOffset() const
{
    if (!m_boxWidth)
        return 0;
    switch (m_align) {
    case TextAlign::Left:
        return 0;
    case TextAlign::Center:
        return (*m_boxWidth - m_textWidth) / 2;
    case TextAlign::Right:
        return *m_boxWidth - m_textWidth;
    }
    return 0;
}

QRectF TextLine::contentBounds() const
{
    ensureLayout();
    return QRectF(0, 0, m_boxWidth ? std::max<qreal>(0, *m_boxWidth) : m_textWidth, m_textHeight);
}

void TextLine::ensureImage()
{
    if (m_cacheValid)
        return;
    ensureLayout();
    // Only the part of the box the text covers is kept, plus room for the glow.
    const qreal box = contentBounds().width();
    const qreal offset = alignOffset();
    // Left and right bound the visible text in whole pixels. Text 40 wide, right-aligned in a box
    // of 100, spans 60 to 100, so with a margin of 3 the image is 46 wide, not 106.
    const qreal left = std::floor(std::max<qreal>(0, offset));
    const qreal right = std::ceil(std::min(box, offset + m_textWidth));
    const int margin = glowMargin();
    const int width = std::max(0, int(right - left)) + 2 * margin;
    const int height = int(std::ceil(m_textHeight)) + 2 * margin;
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (right > left) {
        // An earlier picture may have used up the layout while the measurements stayed valid.
        if (!m_layout)
            m_layout = layOut();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        // Local x = left lands on image column margin. The clip set next is therefore in local
        // coordinates and cuts the text at the box.
        painter.translate(margin - left, margin);
        painter.setClipRect(QRectF(0, 0, box, m_textHeight));
        painter.setPen(m_format.color);
        m_layout->draw(&painter, QPointF(offset, 0));
    }
    // Thousands of lines may fly at once: the layout is not kept, and the picture only where it is
    // drawn (with one clear pixel around, so that smoothed scaling blends its edges as before).
    m_layout.reset();
    // The glow comes after the clipped painting has ended, so it can spread past the box into the
    // margin.
    for (const auto& glow : filters())
        detail::applyGlow(image, glow);
    const QRect drawn = drawnArea(image);
    m_cache = drawn.isEmpty() ? detail::LinePicture() : detail::LinePicture(image.copy(drawn), textColour());
    m_shown = QImage();
    // Image column 0 lies at left - margin, and the crop moves the origin on by drawn.left(): 60 -
    // 3 + 2 = 59.
    m_cacheOffset = QPointF(left - margin + drawn.left(), drawn.top() - margin);
    m_cacheValid = true;
}

std::optional<QRgb> TextLine::textColour() const
{
    // Without runs the default colour stands in; alpha is part of the comparison.
    const QRgb first = m_runs.empty() ? m_format.color.rgba() : m_runs.front().format.color.rgba();
    for (const auto& run : m_runs) {
        if (run.format.color.rgba() != first)
            return std::nullopt;
    }
    return first;
}

const detail::LinePicture& TextLine::picture()
{
    ensureImage();
    return m_cache;
}

void TextLine::drawCache(QPainter& painter)
{
    ensureImage();
    if (m_cache.isNull())
        return;
    // Converted on the first paint after a rebuild, so callers of picture() alone never cause it.
    if (m_shown.isNull())
        m_shown = m_cache.toImage();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(m_cacheOffset, m_shown);
}

void TextLine::paintContent(QPainter& painter)
{
    drawCache(painter);
}

bool TextLine::paintFiltered(QPainter& painter)
{
    // The glow is already in the picture, so this draws the same as paintContent().
    drawCache(painter);
    return true;
}

} // namespace display
