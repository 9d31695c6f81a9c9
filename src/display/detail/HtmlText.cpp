/*
 * Turns a string with font and b tags into runs of text, each with its full format. The parser
 * gathers characters until readTag accepts a tag, flushes them under the current format, then
 * pushes or pops a stack of formats. Entities are decoded only after tags are found, in flushed
 * text and in attribute values, so an escaped angle bracket can't start a tag.
 */
#include "display/detail/HtmlText.h"

#include <QColor>

namespace display::detail {

namespace {

// Bounds the format stack; an opening tag beyond it is dropped from the text and changes no
// format.
constexpr int MaxDepth = 32;

struct Tag {
    QString name; // lower case
    bool closing = false;
    std::vector<std::pair<QString, QString>> attributes;
};

// Serves both tag names and attribute keys.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_';
}

// Reads a tag starting at text[at] == '<'; returns the index after '>' or -1 when it is not a tag.
qsizetype readTag(const QString& text, qsizetype at, Tag& tag)
{
    // The tag may be partly filled when this fails, so the caller passes a fresh one each time and
    // ignores it on -1.
    qsizetype i = at + 1;
    auto skipSpace = [&] {
        while (i < text.size() && text[i].isSpace())
            ++i;
    };
    if (i < text.size() && text[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < text.size() && isNameChar(text[i]))
        ++i;
    // Leaves "a < b" as text, since a space can't begin a name.
    if (i == nameStart)
        return -1;
    tag.name = text.mid(nameStart, i - nameStart).toLower();
    while (true) {
        skipSpace();
        if (i >= text.size())
            return -1;
        if (text[i] == u'>')
            return i + 1;
        if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'>')
            return i + 2;
        const qsizetype keyStart = i;
        while (i < text.size() && isNameChar(text[i]))
            ++i;
        // Without this check a stray character such as a comma would never be passed and the loop
        // would not end.
        if (i == keyStart)
            return -1;
        QString key = text.mid(keyStart, i - keyStart).toLower();
        skipSpace();
        // Stays empty for a key without an equals sign.
        QString value;
        if (i < text.size() && text[i] == u'=') {
            ++i;
            skipSpace();
            if (i >= text.size())
                return -1;
            if (text[i] == u'\'' || text[i] == u'"') {
                const QChar quote = text[i];
                // Searching for the matching quote lets a quoted value hold spaces, the other
                // quote and '>'.
                const qsizetype end = text.indexOf(quote, i + 1);
                if (end < 0)
                    return -1;
                value = decodeEntities(QStringView(text).mid(i + 1, end - i - 1));
                i = end + 1;
            } else {
                const qsizetype valueStart = i;
                while (i < text.size() && !text[i].isSpace() && text[i] != u'>')
                    ++i;
                value = decodeEntities(QStringView(text).mid(valueStart, i - valueStart));
            }
        }
        tag.attributes.emplace_back(std::move(key), std::move(value));
    }
}

QColor parseColor(const QString& value)
{
    QString v = value.trimmed();
    // Rewrites 0xff0000 as #ff0000, a form QColor reads; other text goes through as it is, and the
    // caller checks whether the colour is valid.
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = u'#' + v.mid(2);
    QColor color = QColor::fromString(v);
    return color;
}

// Works on its own copy of the enclosing format, so whatever the tag doesn't set is inherited.
// Unusable values are skipped, and of repeated attributes the last usable one wins.
TextFormat applyFont(TextFormat format, const Tag& tag)
{
    for (const auto& [key, value] : tag.attributes) {
        if (key == u"color") {
            if (QColor color = parseColor(value); color.isValid())
                format.color = color;
        } else if (key == u"face") {
            QStringList faces;
            for (const QString& face : value.split(u','))
                if (!face.trimmed().isEmpty())
                    faces.push_back(face.trimmed());
            // A list of nothing but commas and spaces keeps the inherited faces.
            if (!faces.isEmpty())
                format.faces = faces;
        } else if (key == u"size") {
            bool ok = false;
            const double size = value.trimmed().toDouble(&ok);
            if (ok && size > 0 && size <= 512)
                format.sizePx = size;
        }
    }
    return format;
}

} // namespace

QString decodeEntities(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        const qsizetype end = text.indexOf(u';', i);
        // A semicolon more than 10 places on belongs to other text; "&#x1F600;" has it 8 places on
        // and passes.
        if (end < 0 || end - i > 10) {
            out += text[i];
            continue;
        }
        const QStringView name = text.mid(i + 1, end - i - 1);
        // Zero means not decoded, which is why the numeric branch refuses code 0.
        char32_t decoded = 0;
        if (name == u"amp")
            decoded = '&';
        else if (name == u"lt")
            decoded = '<';
        else if (name == u"gt")
            decoded = '>';
        else if (name == u"quot")
            decoded = '"';
        else if (name == u"apos")
            decoded = '\'';
        else if (name == u"nbsp")
            decoded = 0xa0;
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x", Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                          : name.mid(1).toUInt(&ok, 10);
            // Surrogates and values above the Unicode range are no characters, so such references
            // stay text.
            if (ok && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff))
                decoded = code;
        }
        if (decoded == 0) {
            // Only the ampersand is copied; the characters after it go through the loop as usual.
            out += text[i];
            continue;
        }
        out += QString::fromUcs4(&decoded, 1);
        // Resuming after the semicolon decodes just once: "&amp;lt;" gives "&lt;", not "<".
        i = end;
    }
    return out;
}

std::vector<TextRun> parseFontMarkup(const QString& html, const TextFormat& base)
{
    std::vector<TextRun> runs;
    std::vector<std::pair<QString, TextFormat>> stack; // open tag name and the format inside it
    // Refers into the stack, so the result holds only until the stack next changes.
    auto format = [&]() -> const TextFormat& { return stack.empty() ? base : stack.back().second; };
    QString pending;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        QString text = decodeEntities(pending);
        // Joins text split by a tag that changed nothing: "a<b></b>c" gives the single run "ac".
        if (!runs.empty() && runs.back().format == format())
            runs.back().text += text;
        else
            runs.push_back({std::move(text), format()});
        pending.clear();
    };

    qsizetype i = 0;
    while (i < html.size()) {
        if (html[i] != u'<') {
            pending += html[i++];
            continue;
        }
        Tag tag;
        const qsizetype next = readTag(html, i, tag);
        if (next < 0) {
            // Takes just the '<' as text, so a real tag right behind it is still found, as in
            // "<<b>".
            pending += html[i++];
            continue;
        }
        // Must come before the stack changes, as the gathered text belongs to the format in force
        // ahead of the tag.
        flush();
        i = next;
        if (tag.closing) {
            // Close the innermost open tag of that name, and those opened inside it.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (it->first == tag.name) {
                    // The base of the next reverse iterator points at the matched element itself.
                    // With font, b, font open, "</b>" removes the last two. Erasing invalidates
                    // the iterator, so the loop has to stop here.
                    stack.erase(std::next(it).base(), stack.end());
                    break;
                }
            }
        } else if ((tag.name == u"font" || tag.name == u"b") && stack.size() < MaxDepth) {
            // A copy, so growing the stack below can't disturb the format it came from.
            TextFormat inner = tag.name == u"b" ? format() : applyFont(format(), tag);
            if (tag.name == u"b")
                inner.bold = true;
            stack.emplace_back(tag.name, std::move(inner));
        }
    }
    // Text after the last tag has not been stored yet; tags left open need no closing.
    flush();
    return runs;
}

} // namespace display::detail
