#pragma once

#include "display/GlowFilter.h"

#include <QImage>

#include <vector>

namespace display::detail {

// Pixels a glow spreads beyond the drawing on each side.
int glowMargin(const GlowFilter& glow);
int glowMargin(const std::vector<GlowFilter>& glows);

// Draws the glow of an ARGB32-premultiplied image beneath it, in place. The image needs glowMargin
// pixels of clear border for the glow to show uncut.
void applyGlow(QImage& image, const GlowFilter& glow);

// Every pixel takes the colour; its alpha stays.
void applyTint(QImage& image, const QColor& color);

} // namespace display::detail
