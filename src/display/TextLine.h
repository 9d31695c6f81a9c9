#pragma once

#include "display/DisplayObject.h"
#include "display/TextFormat.h"
#include "display/detail/HtmlText.h"
#include "display/detail/LinePicture.h"

#include <QImage>
#include <QTextLayout>

#include <memory>
#include <optional>

namespace display {

// One line of text, plain or in the simple HTML font markup:
//   <font color='#rrggbb' face='A,B,C' size='24'>text</font>, <b>…</b>, and the entities &amp; &lt; &gt;
//   &quot; &apos; &#NN; &#xNN;. Other tags are dropped and their text kept; a malformed tag is text.
// The text is not selectable and takes no pointer input of its own (its container is the target).
//
// With a box width, the line is that wide and clips text beyond it (alignment places the text within
// the box); without one, the box is the text's own width. Height is the text's height.
// The text is laid out and painted (with any glow filters) once, into a picture of only the shown part
// of the box, cut to where it is drawn and kept compact (detail::LinePicture); the picture is kept
// until the text, format, box or filters change, the layout is not. A line painted on its own also
// keeps that picture as an image, from its first paint on, so that a frame costs one blit of it; a
// TextLayer reads the compact picture instead.
class TextLine : public DisplayObject {
public:
    TextLine();
    ~TextLine() override;

    const QString& text() const { return m_plain; } // the shown characters, markup removed
    void setText(const QString& plain);
    void setHtmlText(const QString& html);

    const TextFormat& defaultFormat() const { return m_format; }
    void setDefaultFormat(const TextFormat& format); // for plain text and outside font tags

    TextAlign align() const { return m_align; }
    void setAlign(TextAlign align);

    const std::optional<qreal>& boxWidth() const { return m_boxWidth; }
    void setBoxWidth(std::optional<qreal> width);

    // The laid-out text's own size, independent of the box.
    qreal textWidth() const;
    qreal textHeight() const;

    // Escapes &, < and > for use inside markup.
    static QString escapeHtml(const QString& plain);

    // The line's picture: text and glow where drawn, premultiplied, made now if need be; null when
    // nothing is drawn. Its top-left lies at pictureOffset() in local coordinates, whole pixels, as of
    // the last call of picture() (checking the picture is up to date costs, per line per frame).
    const detail::LinePicture& picture();
    QPointF pictureOffset() const { return m_cacheOffset; }

protected:
    void paintContent(QPainter& painter) override;
    QRectF contentBounds() const override;
    bool paintFiltered(QPainter& painter) override;
    void filtersChanged() override;

private:
    void invalidate();
    std::unique_ptr<QTextLayout> layOut() const;
    void ensureLayout() const;
    void ensureImage();
    qreal alignOffset() const;
    void drawCache(QPainter& painter);
    std::optional<QRgb> textColour() const; // the one colour of all the text, if it has one

    QString m_source;
    bool m_isHtml = false;
    QString m_plain;
    std::vector<detail::TextRun> m_runs;
    TextFormat m_format;
    TextAlign m_align = TextAlign::Left;
    std::optional<qreal> m_boxWidth;

    mutable std::unique_ptr<QTextLayout> m_layout; // from measuring until the picture is made
    mutable bool m_measured = false;
    mutable qreal m_textWidth = 0;
    mutable qreal m_textHeight = 0;
    detail::LinePicture m_cache; // text and glow where drawn, at scale 1; null when nothing is
    QImage m_shown; // m_cache as an image, once the line is painted on its own
    QPointF m_cacheOffset; // local position of m_cache's top-left
    bool m_cacheValid = false;
};

} // namespace display
