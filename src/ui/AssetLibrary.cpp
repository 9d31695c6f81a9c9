/*
 * Registers resource packs held in memory and serves their pictures by skin name. A name becomes a
 * resource path, the picture behind it is drawn within the size limits, and later requests for the
 * name come from the cache. A failed picture is not cached, only its warning is remembered, so the
 * next request tries again.
 */
#include "ui/AssetLibrary.h"

#include "ui/Log.h"
#include "ui/ResourcePack.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QResource>
#include <QSvgRenderer>

#include <algorithm>

namespace ui {

AssetLibrary::AssetLibrary() = default;

AssetLibrary::~AssetLibrary()
{
    for (const QByteArray& pack : m_packs)
        QResource::unregisterResource(reinterpret_cast<const uchar*>(pack.constData()));
}

QString AssetLibrary::addPack(QByteArray bytes)
{
    if (!detail::isWellFormedResourcePack(bytes))
        return QStringLiteral("not a resource pack (%1 bytes)").arg(bytes.size());
    // Qt reads the registered bytes in place for as long as they stay registered.
    bytes.detach();
    if (!QResource::registerResource(reinterpret_cast<const uchar*>(bytes.constData())))
        return QStringLiteral("refused by the resource system");
    // The move hands over the buffer itself, so the address Qt was given stays good and the
    // destructor can unregister by the same one.
    m_packs.push_back(std::move(bytes));
    // A new pack may supply a name that failed before, so its warning may come again. The pixel
    // count sums the cached pictures and must be reset with them.
    m_cache.clear();
    m_cachedPixels = 0;
    m_reportedMissing.clear();
    return {};
}

QString AssetLibrary::resourcePath(const QString& name)
{
    const qsizetype firstDot = name.indexOf(u'.');
    const qsizetype secondDot = name.indexOf(u'.', firstDot + 1);
    // A missing dot is -1 and fails here too, as do empty parts. Later dots belong to the file:
    // "png.comp.a.b" gives ":/comp/a.b.png".
    if (firstDot <= 0 || secondDot <= firstDot + 1 || secondDot == name.size() - 1)
        return {};
    const QStringView type = QStringView(name).first(firstDot);
    const QStringView pack = QStringView(name).sliced(firstDot + 1, secondDot - firstDot - 1);
    const QStringView file = QStringView(name).sliced(secondDot + 1);
    return QStringLiteral(":/%1/%2.%3").arg(pack, file, type);
}

bool AssetLibrary::hasSkin(const QString& name) const
{
    const QString path = resourcePath(name);
    return !path.isEmpty() && QFile::exists(path);
}

QImage AssetLibrary::skin(const QString& name) const
{
    if (const auto cached = m_cache.constFind(name); cached != m_cache.constEnd())
        return *cached;
    const QString path = resourcePath(name);
    QImage image;
    QString problem = QStringLiteral("is missing");
    if (!path.isEmpty() && QFile::exists(path))
        image = draw(path, problem);
    if (image.isNull()) {
        if (!m_reportedMissing.contains(name)) {
            m_reportedMissing.insert(name);
            warn(QStringLiteral("skin %1 %2").arg(name, problem));
        }
        return image;
    }
    m_cachedPixels += qint64(image.width()) * image.height();
    m_cache.insert(name, image);
    return image;
}

QImage AssetLibrary::draw(const QString& path, QString& problem) const
{
    // An unknown size has sides of -1, which count as 0 and pass. One skin of 8192 by 8192 is
    // exactly MaximumPixels, so it fits an empty cache and leaves no room for another.
    const auto fits = [&](QSize size) {
        if (size.width() > MaximumSide || size.height() > MaximumSide)
            problem = QStringLiteral("is larger than %1 pixels a side").arg(MaximumSide);
        else if (m_cachedPixels + qint64(std::max(0, size.width())) * std::max(0, size.height())
            > MaximumPixels)
            problem = QStringLiteral("would take the skins past %1 pixels in all").arg(MaximumPixels);
        else
            return true;
        return false;
    };
    // Set before the checks, so that a refusal by fits replaces it and a failed decode keeps it.
    problem = QStringLiteral("cannot be drawn");
    if (!path.endsWith(QLatin1String(".svg"))) {
        // The header's size is checked before decoding; the decoded size again, for formats
        // whose header says none.
        QImageReader reader(path);
        if (!fits(reader.size()))
            return {};
        QImage image = reader.read();
        return fits(image.size()) ? image : QImage();
    }
    // Drawn at the size the file asks for, checked before any pixel is made.
    QSvgRenderer renderer(path);
    const QSize size = renderer.isValid() ? renderer.defaultSize() : QSize();
    if (!fits(size) || size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace ui
