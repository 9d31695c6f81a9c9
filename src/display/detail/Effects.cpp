/*
 * Renders a glow by blurring an image's alpha channel, colouring the result and painting the image
 * back on top; a tint recolours the pixels instead. The margin functions use the same radius and
 * pass count as the blur, so a change to either must keep them in step.
 */
#include "display/detail/Effects.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace display::detail {

namespace {

// Half the blur, rounded: 6 gives radius 3, a box 7 wide, and 1 gives radius 1. Negative blurs end
// at 0, which applyGlow skips.
int radiusOf(qreal blur)
{
    // A blur of b pixels is a box b + 1 pixels wide; small blurs still soften by one pixel.
    return std::clamp(int(std::lround(blur / 2)), 0, 64);
}

int passesOf(const GlowFilter& glow)
{
    return std::clamp(glow.quality, 1, 15);
}

// Running-sum box blur of one line of 8-bit values, stride apart, with zeros beyond the ends.
void blurLine(std::uint8_t* data, int count, int stride, int radius, std::vector<std::uint8_t>& scratch)
{
    scratch.resize(count);
    // The sum still needs original values after their places in data are overwritten.
    for (int i = 0; i < count; ++i)
        scratch[i] = data[i * stride];
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= std::min(radius, count - 1); ++i)
        sum += scratch[i];
    for (int i = 0; i < count; ++i) {
        data[i * stride] = std::uint8_t((sum + width / 2) / width);
        const int enter = i + radius + 1;
        const int leave = i - radius;
        if (enter < count)
            sum += scratch[enter];
        if (leave >= 0)
            sum -= scratch[leave];
    }
}

} // namespace

int glowMargin(const GlowFilter& glow)
{
    // Each pass spreads alpha by up to one radius: radii 3 and 2 with two passes need 3 * 2 + 1 =
    // 7 pixels.
    return (std::max(radiusOf(glow.blurX), radiusOf(glow.blurY))) * passesOf(glow) + 1;
}

int glowMargin(const std::vector<GlowFilter>& glows)
{
    // The margins add up because a glow applied to the result of another spreads that one's glow
    // too.
    int margin = 0;
    for (const auto& glow : glows)
        margin += glowMargin(glow);
    return margin;
}

void applyGlow(QImage& image, const GlowFilter& glow)
{
    if (image.isNull())
        return;
    // The pixels are read as QRgb below, which needs this 32-bit layout.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<std::uint8_t> alpha(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * w + x] = std::uint8_t(qAlpha(line[x]));
    }
    const int rx = radiusOf(glow.blurX);
    const int ry = radiusOf(glow.blurY);
    std::vector<std::uint8_t> scratch;
    for (int pass = 0; pass < passesOf(glow); ++pass) {
        if (rx > 0) {
            for (int y = 0; y < h; ++y)
                blurLine(alpha.data() + std::size_t(y) * w, w, 1, rx, scratch);
        }
        if (ry > 0) {
            for (int x = 0; x < w; ++x)
                blurLine(alpha.data() + x, h, w, ry, scratch);
        }
    }

    // Glow pixels: colour at (blurred alpha × strength, capped) × alpha; the drawing goes over them.
    const qreal gain = std::max<qreal>(0, glow.strength) * std::clamp<qreal>(glow.alpha, 0, 1);
    const QColor color = glow.color.toRgb();
    const int r = color.red(), g = color.green(), b = color.blue();
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Capped at full opacity: a blurred alpha of 85 with gain 2 gives 170, with gain 4 it
            // gives 255.
            const int a = std::min(255, int(alpha[std::size_t(y) * w + x] * gain + 0.5));
            // qRgba only packs the channels, so the premultiplying that the format demands is done
            // here.
            dst[x] = qRgba(r * a / 255, g * a / 255, b * a / 255, a);
        }
    }
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    // The painter must let go of the image before it is moved away.
    painter.end();
    image = std::move(out);
}

void applyTint(QImage& image, const QColor& color)
{
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QColor opaque = color.toRgb();
    // SourceIn multiplies the source by the alpha already there, so a translucent colour would
    // thin the drawing.
    opaque.setAlpha(255);
    painter.fillRect(image.rect(), opaque);
}

} // namespace display::detail
