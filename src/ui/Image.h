#pragma once

#include "ui/Component.h"

#include <QImage>

namespace display {
class Bitmap;
}

namespace ui {

// A skin picture. Without a layout size it shows the picture at its own size; with one, the
// picture is stretched (smoothly) to fill it. A missing picture shows nothing and has no size.
class Image : public Component {
public:
    Image();

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }

protected:
    void resized() override;

private:
    void fit();

    QImage m_picture;
    display::Bitmap* m_bitmap;
};

} // namespace ui
