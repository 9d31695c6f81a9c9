#include "ui/LayoutDatabase.h"

#include <QtEndian>

namespace ui {

QString LayoutDatabase::load(const QString& source, const QByteArray& compressed)
{
    // qUncompress would allocate whatever length the header claims.
    if (compressed.size() < 4 || qFromBigEndian<quint32>(compressed.constData()) > MaximumBytes)
        return QStringLiteral("no compressed layout database of at most %1 bytes").arg(MaximumBytes);
    const QByteArray xml = qUncompress(compressed);
    if (xml.isEmpty())
        return QStringLiteral("cannot be inflated");
    auto root = LayoutElement::parse(xml, source);
    if (!root)
        return QStringLiteral("no layout document (see above)");
    if (root->kind != QLatin1String("layouts"))
        return QStringLiteral("holds <%1> where <layouts> was expected").arg(root->kind);
    for (LayoutElement& view : root->children) {
        const QString name = view.attribute(QStringLiteral("name"));
        if (!name.isEmpty())
            m_layouts.insert(name, std::move(view));
    }
    return {};
}

const LayoutElement* LayoutDatabase::layout(const QString& name) const
{
    const auto found = m_layouts.constFind(name);
    return found == m_layouts.constEnd() ? nullptr : &*found;
}

} // namespace ui
