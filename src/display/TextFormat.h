#pragma once

#include <QColor>
#include <QStringList>

namespace display {

enum class TextAlign { Left, Center, Right };

// The look of a run of text. faces are tried in order; the system's fallback (fontconfig) supplies
// glyphs no face has, such as Chinese from a CJK font.
struct TextFormat {
    QStringList faces;
    qreal sizePx = 12;
    bool bold = false;
    QColor color = Qt::black;

    bool operator==(const TextFormat&) const = default;
};

} // namespace display
