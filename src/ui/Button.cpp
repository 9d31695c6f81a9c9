/*
 * Keeps a button's picture and text fitted to its size. A change of skin, text, format or size
 * ends in layOut, which scales from the stored skin and not from the last face, so repeated
 * resizing does not wear the picture down.
 */
#include "ui/Button.h"

#include "display/Bitmap.h"
#include "display/TextLine.h"
#include "ui/NineSlice.h"

namespace ui {

Button::Button()
    : m_face(addChild(std::make_unique<display::Bitmap>(
        std::make_shared<display::PixelImage>(0, 0), display::Smoothing::On)))
    , m_label(addChild(std::make_unique<display::TextLine>()))
{
    display::TextFormat format = defaultTextFormat();
    format.color = Qt::white;
    m_label->setDefaultFormat(format);
    m_label->setAlign(display::TextAlign::Center);
    setHandCursor(true);
    setMouseChildren(false);
}

void Button::setSkin(const QImage& skin, const QMargins& grid)
{
    m_skin = skin;
    m_grid = grid;
    layOut();
}

const QString& Button::label() const
{
    return m_label->text();
}

void Button::setLabel(const QString& text)
{
    m_label->setText(text);
    layOut();
}

const display::TextFormat& Button::labelFormat() const
{
    return m_label->defaultFormat();
}

void Button::setLabelFormat(const display::TextFormat& format)
{
    m_label->setDefaultFormat(format);
    layOut();
}

void Button::resized()
{
    layOut();
}

QRectF Button::contentBounds() const
{
    return {QPointF(), size()};
}

void Button::layOut()
{
    const QSize pixels = size().toSize();
    QImage face;
    // Without a skin the face stays null and replaces the former picture. When the size rounds to
    // nothing, the skin is shown at its own size.
    if (!m_skin.isNull())
        face = pixels.isEmpty() ? m_skin
            : m_grid.isNull()   ? m_skin.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : nineSlice(m_skin, m_grid, pixels);
    m_face->setPixelImage(std::make_shared<display::PixelImage>(face));

    // Without a layout size the label's own measures stand in, which puts it at the top. With a
    // height of 40 and text 16 high it sits at 12.
    const qreal width = size().isEmpty() ? m_label->textWidth() : size().width();
    const qreal height = size().isEmpty() ? m_label->textHeight() : size().height();
    m_label->setBoxWidth(width);
    m_label->setPosition(0, (height - m_label->textHeight()) / 2);
}

} // namespace ui
