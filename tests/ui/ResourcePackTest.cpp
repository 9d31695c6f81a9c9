#include "ui/ResourcePack.h"

#include "UiTestSupport.h"
#include "ui/AssetLibrary.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray readPack(const char* name)
{
    QFile file(uitest::packDir() + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Reads every file of the resource tree below the top-level entries not in `builtIn` (the
// resources Qt's own libraries carry).
void readEveryResource(const QStringList& builtIn)
{
    for (const QString& top : QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (builtIn.contains(top))
            continue;
        QDirIterator it(QStringLiteral(":/") + top, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
        }
        QFile file(QStringLiteral(":/") + top);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

TEST(ResourcePack, AcceptsTheBuiltPacksAndRefusesEveryTruncation)
{
    for (const char* name : {"comp", "vector"}) {
        const QByteArray pack = readPack(name);
        ASSERT_TRUE(ui::detail::isWellFormedResourcePack(pack)) << name;
        const qsizetype stride = pack.size() > 10000 ? 997 : 1;
        for (qsizetype length = 0; length < pack.size(); length += stride)
            ASSERT_FALSE(ui::detail::isWellFormedResourcePack(pack.left(length)))
                << name << " cut at " << length;
    }
}

TEST(ResourcePack, AnyCorruptedByteIsRefusedOrStaysInsideTheBytes)
{
    // Each byte in turn is flipped; whatever is accepted is registered and read in full, so a
    // read outside the bytes would stop the sanitizer build here.
    const QByteArray pack = readPack("vector");
    const QStringList builtIn = QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    int accepted = 0;
    for (qsizetype i = 0; i < pack.size(); ++i) {
        QByteArray corrupt = pack;
        corrupt[i] = char(corrupt[i] ^ 0xff);
        ui::AssetLibrary library;
        if (library.addPack(corrupt).isEmpty()) {
            ++accepted;
            readEveryResource(builtIn);
        }
    }
    // Flips inside file contents are harmless and accepted; flips of offsets are not.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, pack.size());
}

TEST(ResourcePack, PacksAreUnregisteredWithTheirLibrary)
{
    {
        ui::AssetLibrary library;
        ASSERT_EQ(library.addPack(readPack("vector")), QString());
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/vector/user.svg")));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/vector/user.svg")));
    EXPECT_EQ(ui::AssetLibrary::resourcePath(QStringLiteral("png.comp.textinput")), ":/comp/textinput.png");
    for (const char* bad : {"", "png", "png.comp", "png..x", ".comp.x", "png.comp."})
        EXPECT_EQ(ui::AssetLibrary::resourcePath(QString::fromLatin1(bad)), QString()) << bad;
}

} // namespace
