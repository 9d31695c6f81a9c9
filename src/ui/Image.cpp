/*
 * Shows one picture through a single child bitmap; a new picture and a new layout size both go
 * through fit().
 */
#include "ui/Image.h"

#include "display/Bitmap.h"

namespace ui {

Image::Image()
    : m_bitmap(addChild(std::make_unique<display::Bitmap>(
        std::make_shared<display::PixelImage>(0, 0), display::Smoothing::On)))
{ }

void Image::setPicture(const QImage& picture)
{
    m_picture = picture;
    m_bitmap->setPixelImage(std::make_shared<display::PixelImage>(picture));
    fit();
}

void Image::resized()
{
    fit();
}

void Image::fit()
{
    // Undo the last stretch first, so clearing the size or picture restores scale 1.
    m_bitmap->setScale(1);
    if (!m_picture.isNull() && !size().isEmpty()) {
        m_bitmap->setWidth(size().width());
        m_bitmap->setHeight(size().height());
    }
}

} // namespace ui
