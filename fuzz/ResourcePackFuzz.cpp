// Asset packs: the input is a pack as it comes from a file or the network. What the library
// accepts is registered with Qt, and every file and folder of it is listed and read in full,
// as skins would be. A read outside the bytes, or a pack that makes Qt hold more than its
// bounds allow, ends the run.
#include "QtApplication.h"
#include "ui/AssetLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

// The resources the program itself carries (Qt's own among them), listed before any pack.
const QStringList& builtIn()
{
    static const QStringList entries =
        QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return entries;
}

void read(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    builtIn();
    ui::AssetLibrary library;
    if (!library.addPack(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))).isEmpty())
        return 0;
    for (const QString& top : QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (builtIn().contains(top))
            continue;
        QDirIterator it(QStringLiteral(":/") + top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            read(it.next());
        read(QStringLiteral(":/") + top);
    }
    return 0;
}
