/*
 * Inflates a compressed database, parses it and files each named view in a hash for layout() to
 * find. Every check comes before the first insert, so refused data leaves the loaded layouts as
 * they were.
 */
#include "ui/LayoutDatabase.h"

#include <QtEndian>

#include <zlib.h>

namespace ui {

QString LayoutDatabase::load(const QString& source, const QByteArray& compressed)
{
    // qUncompress would allocate whatever length the header claims, and grow past it when the
    // stream inflates to more; here the claimed length, bounded, is all the room there is.
    if (compressed.size() < 4 || qFromBigEndian<quint32>(compressed.constData()) > MaximumBytes)
        return QStringLiteral("no compressed layout database of at most %1 bytes").arg(MaximumBytes);
    const quint32 claimed = qFromBigEndian<quint32>(compressed.constData());
    QByteArray xml(qsizetype(claimed), Qt::Uninitialized);
    // In and out value: the room on entry, the bytes written on return. With 100 claimed, a stream
    // of 150 fails and one of 80 is cut to 80 below.
    uLongf inflated = claimed;
    if (claimed == 0
        || uncompress(reinterpret_cast<Bytef*>(xml.data()), &inflated,
               reinterpret_cast<const Bytef*>(compressed.constData() + 4), uLong(compressed.size() - 4))
            != Z_OK
        || inflated == 0)
        return QStringLiteral("cannot be inflated to the %1 bytes it claims").arg(claimed);
    xml.truncate(qsizetype(inflated));
    auto root = LayoutElement::parse(xml, source);
    if (!root)
        return QStringLiteral("no layout document (see above)");
    if (root->kind != QLatin1String("layouts"))
        return QStringLiteral("holds <%1> where <layouts> was expected").arg(root->kind);
    for (LayoutElement& view : root->children) {
        const QString name = view.attribute(QStringLiteral("name"));
        // Views without a name are skipped; of two with the same name the later stays.
        if (!name.isEmpty())
            m_layouts.insert(name, std::move(view));
    }
    return {};
}

// The pointer leads into the hash, so do not keep it across another load().
const LayoutElement* LayoutDatabase::layout(const QString& name) const
{
    const auto found = m_layouts.constFind(name);
    return found == m_layouts.constEnd() ? nullptr : &*found;
}

} // namespace ui
