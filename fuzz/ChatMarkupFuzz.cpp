// The font markup of text lines, which chat lines are written in. The input, as UTF-8, is
// parsed as markup: runs must be non-empty, each in a format of its own, with sizes in bounds.
// Then it goes the way a chat line's text goes: escaped and wrapped in a font tag, it must come
// back as one run holding exactly the text; and it is laid out and drawn, with a glow, in the
// 400-pixel box of a chat line.
#include "QtApplication.h"
#include "display/TextLine.h"
#include "display/detail/HtmlText.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const display::TextFormat base;

    const std::vector<display::detail::TextRun> runs = display::detail::parseFontMarkup(text, base);
    for (size_t i = 0; i < runs.size(); ++i) {
        check(!runs[i].text.isEmpty());
        check(runs[i].format.sizePx > 0 && runs[i].format.sizePx <= 512);
        check(i == 0 || !(runs[i].format == runs[i - 1].format));
    }

    const QString line = QStringLiteral("<font color='#ff00ff' face='Arial,SimHei' size='24'>%1</font>")
                             .arg(display::TextLine::escapeHtml(text));
    const auto wrapped = display::detail::parseFontMarkup(line, base);
    check(text.isEmpty() ? wrapped.empty() : wrapped.size() == 1 && wrapped[0].text == text);

    display::TextLine shown;
    shown.setHtmlText(line);
    shown.setBoxWidth(400);
    shown.setFilters({display::GlowFilter {}});
    QImage image(400, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    shown.render(painter);
    // The markup itself, as a label would show it.
    display::TextLine raw;
    raw.setHtmlText(text);
    raw.setBoxWidth(400);
    raw.render(painter);
    return 0;
}
