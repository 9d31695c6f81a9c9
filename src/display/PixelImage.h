#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace display {

class Bitmap;
class Graphics;

enum class BlendMode {
    Paint, // the shape is drawn over the pixels
    Erase, // each pixel loses opacity in proportion to the shape's coverage; fully covered becomes clear
};

// A 32-bit image with alpha. Held by shared pointer when shown by several Bitmap objects.
// Strokes drawn a segment at a time: see Stroke.
// Pixels read and written through pixel()/setPixel() are unpremultiplied ARGB.
class PixelImage {
public:
    // Every pixel set to fill (0: black, fully transparent). Sizes are clamped to 0..16384.
    PixelImage(int width, int height, QRgb fill = 0);
    // Takes any image; opaque ones stay opaque-format (fast to draw) until first written.
    explicit PixelImage(QImage image);
    // Bitmaps that show an image (they hold it by shared pointer) follow it by address.
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    QSize size() const { return m_image.size(); }
    bool isNull() const { return m_image.isNull(); }
    const QImage& image() const { return m_image; }

    QRgb pixel(int x, int y) const; // 0 outside
    void setPixel(int x, int y, QRgb argb);
    void fill(QRgb argb);

    // Stamps the graphics onto the pixels, in the image's coordinates transformed by transform.
    void stamp(const Graphics& graphics, BlendMode mode, const QTransform& transform = {});

    // Changes with every change of the pixels, and no two images share one: caches compare it.
    std::uint64_t version() const { return m_version; }

private:
    friend class Bitmap;
    friend class Stroke;

    void makeWritable();
    // Tells the bitmaps showing the image which pixels changed.
    void changed(const QRect& area);

    QImage m_image;
    std::uint64_t m_version = 0;
    std::vector<Bitmap*> m_viewers;
};

} // namespace display
