#pragma once

// The palette and the vector glyphs of the player's skin. Every glyph is drawn into a Graphics around
// the origin, inside a box of about 24 × 24 pixels, so the skin can place it by its centre.

#include "display/Graphics.h"
#include "display/TextFormat.h"

#include <QColor>

namespace widgets::detail {

namespace palette {
inline const QColor Panel(16, 19, 26); // bars and overlays, used translucent
inline constexpr qreal PanelAlpha = 0.78;
inline const QColor Icon(240, 243, 248);
inline const QColor Dim(168, 176, 190);
inline const QColor Accent(46, 155, 255);
inline const QColor Live(255, 77, 79); // camera on, pointer, errors
inline const QColor Voice(54, 207, 122);
} // namespace palette

// Text of the bar (clock texts) and of the overlays (Chinese).
display::TextFormat clockFormat();
display::TextFormat labelFormat(qreal sizePx, const QColor& color, bool bold = false);

// A polyline along a circle from one angle to another (degrees, clockwise on screen from 3 o'clock).
void arc(display::Graphics& g, qreal cx, qreal cy, qreal radius, qreal fromDeg, qreal toDeg);

void drawPlay(display::Graphics& g, const QColor& color, qreal size = 1);
void drawPause(display::Graphics& g, const QColor& color);
void drawExpand(display::Graphics& g, const QColor& color);
void drawCollapse(display::Graphics& g, const QColor& color);
void drawSpeaker(display::Graphics& g, const QColor& color, bool muted);
void drawChat(display::Graphics& g, const QColor& color);
void drawCamera(display::Graphics& g, const QColor& color, bool on);
void drawMicrophone(display::Graphics& g, const QColor& color, bool on);
void drawPen(display::Graphics& g);
void drawEraser(display::Graphics& g);
void drawTrash(display::Graphics& g, const QColor& color);
void drawCancel(display::Graphics& g, const QColor& color);
void drawPointer(display::Graphics& g); // red arrow, its tip on the origin
void drawWarning(display::Graphics& g); // a round red sign with "!"
void drawClose(display::Graphics& g, const QColor& color, qreal half = 5);
// A transparent rectangle: makes an area hit (and sized) without drawing anything.
void drawHitRect(display::Graphics& g, qreal x, qreal y, qreal width, qreal height);
// A soft round background for a floating control: a dark disc with a faint rim.
void drawDisc(display::Graphics& g, qreal radius, const QColor& fill, qreal alpha);

} // namespace widgets::detail
