/*
 * Builds a 304 by 44 panel whose x origin lies at its middle, so contents run from -152 to 152
 * while y starts at 0. The constructor adds the background first and then the controls from left
 * to right. Controls get names from the skin's header so that they can be looked up; purely drawn
 * parts get an empty name. No handlers are connected here.
 */
#include "widgets/write.h"

#include "display/Button.h"
#include "display/Shape.h"
#include "display/TextLine.h"
#include "ui/CheckBox.h"
#include "ui/TextInput.h"
#include "widgets/detail/SkinArt.h"
#include "widgets/videoPlayMC.h"

#include <QImage>
#include <QPainter>

using namespace widgets::detail;
namespace leaf = widgets::skin::leaf;

namespace {

constexpr qreal FieldWidth = 140;
constexpr qreal FieldHeight = 28;
constexpr qreal SendWidth = 50;

// Paints the field's translucent rounded box into an image of the field's own size, 140 by 28.
QImage fieldSkin()
{
    QImage image(int(FieldWidth), int(FieldHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.setBrush(QColor(255, 255, 255, 26));
    // The half-pixel inset centres the 1-wide outline on whole pixels, so it stays sharp and is
    // not cut at the image's edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, FieldWidth - 1, FieldHeight - 1), 8, 8);
    return image;
}

} // namespace

write::write()
{
    const qreal left = -Width / 2;
    display::Graphics& bg = addNew<display::Shape>(QString())->graphics();
    bg.lineStyle(1, Qt::white, 0.08);
    bg.beginFill(palette::Panel, palette::PanelAlpha);
    bg.drawRoundRect(left, 0, Width, Height, 22, 22);
    bg.endFill();

    auto* tian = addNew<ui::CheckBox>(leaf::WriteTian);
    tian->setLabelFormat(labelFormat(13, palette::Icon));
    tian->setLabel(QStringLiteral("弹幕"));
    tian->setSelected(true);
    tian->setPosition(left + 14, (Height - tian->height()) / 2);

    auto* field = addNew<ui::TextInput>(leaf::WriteText);
    field->setFormat(labelFormat(13, palette::Icon));
    field->setSkin(fieldSkin());
    field->setSize({FieldWidth, FieldHeight});
    // The field spans x -80 to 60, and (44 - 28) / 2 puts it 8 below the top.
    field->setPosition(left + 72, (Height - FieldHeight) / 2);

    auto* send = addNew<display::Button>(leaf::WriteSend);
    display::Graphics& g = send->addNew<display::Shape>(QString())->graphics();
    g.noLineStyle();
    g.beginFill(palette::Accent);
    g.drawRoundRect(0, 0, SendWidth, FieldHeight, 14, 14);
    g.endFill();
    auto* label = send->addNew<display::TextLine>(QString());
    label->setDefaultFormat(labelFormat(13, Qt::white, true));
    label->setText(QStringLiteral("发送"));
    // Centring measures the text, so the format and the text must be set before this.
    label->setPosition((SendWidth - label->textWidth()) / 2, (FieldHeight - label->textHeight()) / 2);
    send->setPosition(left + 72 + FieldWidth + 8, (Height - FieldHeight) / 2);

    auto* close = addNew<display::Button>(leaf::WriteClose);
    drawClose(close->addNew<display::Shape>(QString())->graphics(), palette::Dim, 4.5);
    display::Graphics& hit = close->addNew<display::Shape>(display::Container::HitAreaChildName)->graphics();
    drawHitRect(hit, -12, -12, 24, 24);
    // This is the cross's centre, x 136 and y 22; the hit square reaches 12 to each side, ending
    // at 148, inside the panel's edge at 152.
    close->setPosition(-left - 16, Height / 2);
}

write::~write() = default;
