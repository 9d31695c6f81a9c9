/*
 * Reads XML in one pass into a tree of elements, with a stack of pointers marking the open path.
 * Any failure discards the whole tree, so callers never see a partial one.
 */
#include "ui/LayoutElement.h"

#include "ui/Log.h"

#include <QXmlStreamReader>

namespace ui {

std::optional<LayoutElement> LayoutElement::parse(QByteArrayView xml, const QString& source)
{
    // The reader uses the caller's bytes without copying them; names and values become strings of
    // their own, so the tree does not depend on those bytes.
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), xml.size()));
    std::optional<LayoutElement> root;
    std::vector<LayoutElement*> open; // the path from the root to the element being read
    int count = 0;
    auto failure = [&](const QString& problem) {
        warn(QStringLiteral("layout %1, line %2: %3; nothing of it is built")
                 .arg(source)
                 .arg(reader.lineNumber())
                 .arg(problem));
        return std::nullopt;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++count > MaximumElements)
                return failure(QStringLiteral("more than %1 elements").arg(MaximumElements));
            // The stack holds the ancestors only, so 64 open elements refuse a 65th level.
            if (int(open.size()) >= MaximumDepth)
                return failure(QStringLiteral("nested deeper than %1").arg(MaximumDepth));
            LayoutElement element;
            element.kind = reader.name().toString();
            element.line = reader.lineNumber();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.attributes.insert(attribute.name().toString(), attribute.value().toString());
            if (open.empty()) {
                root = std::move(element);
                open.push_back(&*root);
            } else {
                open.back()->children.push_back(std::move(element));
                // This pointer stays valid: the vector grows again only after this child has
                // closed and left the stack.
                open.push_back(&open.back()->children.back());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so a broken document ends the loop normally and is
    // caught here.
    if (reader.hasError())
        return failure(reader.errorString());
    if (!root)
        return failure(QStringLiteral("no element"));
    return root;
}

} // namespace ui
