#pragma once

#include "ui/Component.h"

#include <QImage>
#include <QMargins>

namespace display {
class Bitmap;
class TextLine;
} // namespace display

namespace ui {

// A push button: a skin stretched to the layout size on a nine-slice grid (corners kept, edges
// and centre stretched), a centred text line, and the hand pointer while over it. Its whole
// rectangle takes the pointer, with or without a skin, and its children take none: a press and
// release on it raise display::PointerEvent::Click on the button itself.
class Button : public Component {
public:
    Button();

    // An empty grid stretches the whole skin.
    void setSkin(const QImage& skin, const QMargins& grid = {});
    const QImage& skin() const { return m_skin; }
    const QMargins& grid() const { return m_grid; }

    const QString& label() const;
    void setLabel(const QString& text);
    const display::TextFormat& labelFormat() const;
    void setLabelFormat(const display::TextFormat& format);

protected:
    void resized() override;
    QRectF contentBounds() const override;

private:
    void layOut();

    QImage m_skin;
    QMargins m_grid;
    display::Bitmap* m_face;
    display::TextLine* m_label;
};

} // namespace ui
