#pragma once

#include "display/TextFormat.h"

#include <QString>

#include <vector>

namespace display::detail {

struct TextRun {
    QString text;
    TextFormat format;
};

// Parses the simple font markup of TextLine into runs of plain text. Never fails: what is not markup
// is text. Nesting deeper than a sane bound keeps the innermost accepted format.
std::vector<TextRun> parseFontMarkup(const QString& html, const TextFormat& base);

QString decodeEntities(QStringView text);

} // namespace display::detail
