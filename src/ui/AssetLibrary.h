#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <vector>

namespace ui {

// The skins of the loaded asset packs, looked up by name.
//
// A pack is a Qt binary resource (built with `rcc --binary`) whose files sit under the pack's
// own prefix. A skin name is "<type>.<pack>.<file>": "png.comp.textinput" is the file
// ":/comp/textinput.png", "svg.vector.user" the file ":/vector/user.svg" drawn at its own size.
//
// Pack bytes come from files or the network, so addPack checks the whole resource tree stays
// inside the bytes before handing them to Qt. The library owns the bytes of every pack it
// registered and unregisters them when it is destroyed.
class AssetLibrary {
public:
    // Skins larger than this on a side are refused, and so is a skin that would take the pictures
    // held for all skins past MaximumPixels: a hostile pack's small files may unpack to gigabytes.
    static constexpr int MaximumSide = 8192;
    static constexpr qint64 MaximumPixels = 64 * 1024 * 1024;

    AssetLibrary();
    ~AssetLibrary();
    AssetLibrary(const AssetLibrary&) = delete;
    AssetLibrary& operator=(const AssetLibrary&) = delete;

    // Registers the pack and returns an empty text, or returns why the bytes were refused
    // (nothing is registered then).
    [[nodiscard]] QString addPack(QByteArray bytes);

    // The skin's picture, or an empty image when no loaded pack holds it (logged once per name).
    QImage skin(const QString& name) const;
    bool hasSkin(const QString& name) const;

    // The resource path a skin name stands for (":/comp/textinput.png"), empty when the name
    // does not have the three parts.
    static QString resourcePath(const QString& name);

private:
    QImage draw(const QString& path, QString& problem) const;

    std::vector<QByteArray> m_packs;
    mutable QHash<QString, QImage> m_cache;
    mutable qint64 m_cachedPixels = 0;
    mutable QSet<QString> m_reportedMissing;
};

} // namespace ui
