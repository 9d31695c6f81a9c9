#include "ui/AssetLibrary.h"

#include "ui/Log.h"
#include "ui/ResourcePack.h"

#include <QFile>
#include <QPainter>
#include <QResource>
#include <QSvgRenderer>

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
    m_packs.push_back(std::move(bytes));
    m_cache.clear();
    m_reportedMissing.clear();
    return {};
}

QString AssetLibrary::resourcePath(const QString& name)
{
    const qsizetype firstDot = name.indexOf(u'.');
    const qsizetype secondDot = name.indexOf(u'.', firstDot + 1);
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
    if (!path.isEmpty() && QFile::exists(path)) {
        if (path.endsWith(QLatin1String(".svg"))) {
            // Drawn at the size the file asks for, so that size is bounded like a picture's.
            QSvgRenderer renderer(path);
            const QSize size = renderer.isValid() ? renderer.defaultSize() : QSize();
            if (size.width() > MaximumSide || size.height() > MaximumSide) {
                problem = QStringLiteral("is larger than %1 pixels a side").arg(MaximumSide);
            } else if (!size.isEmpty()) {
                image = QImage(size, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                renderer.render(&painter);
            }
        } else {
            image.load(path);
        }
    }
    if (image.isNull()) {
        if (!m_reportedMissing.contains(name)) {
            m_reportedMissing.insert(name);
            warn(QStringLiteral("skin %1 %2").arg(name, problem));
        }
        return image;
    }
    m_cache.insert(name, image);
    return image;
}

} // namespace ui
