#pragma once

#include "display/DisplayObject.h"
#include "display/PixelImage.h"

#include <memory>

namespace display {

enum class Smoothing { Off, On };

// A leaf display object that shows a PixelImage at its pixel size in local coordinates (scale it with
// setWidth/setHeight). Smoothing filters the image when it is drawn scaled. Hit over its rectangle.
class Bitmap : public DisplayObject {
public:
    explicit Bitmap(std::shared_ptr<PixelImage> image, Smoothing smoothing = Smoothing::Off);
    ~Bitmap() override;

    const std::shared_ptr<PixelImage>& pixelImage() const { return m_image; }
    void setPixelImage(std::shared_ptr<PixelImage> image);
    Smoothing smoothing() const { return m_smoothing; }
    void setSmoothing(Smoothing smoothing);

protected:
    void paintContent(QPainter& painter) override;
    QRectF contentBounds() const override;

private:
    friend class PixelImage;

    void follow(PixelImage* image);
    void unfollow();
    void imageChanged(const QRect& area)
    {
        changed(QRectF(area.adjusted(-1, -1, 1, 1)));
    } // smoothing spreads it

    std::shared_ptr<PixelImage> m_image;
    Smoothing m_smoothing;
};

} // namespace display
