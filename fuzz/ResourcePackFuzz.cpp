// Asset packs: the input is a pack as it comes from a file or the network. What the library
// accepts is registered with Qt, and every file and folder of it is listed and read in full,
// as skins would be. A read outside the bytes, or a pack that makes Qt hold more than its
// bounds allow, ends the run.
#include "QtApplication.h"
#include "ui/AssetLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The resources the program itself carries (Qt's own among them), listed before any pack.
const QStringList& builtIn()
{
    static const QStringList entries =
        QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return entries;
}

// Reads a file, or lists a folder and walks into it. A hostile tree can list one folder under
// several names, or under an empty one (a path that names the folder itself): the walk is bounded
// by the paths it visits rather than by the tree's shape.
void walk(const QString& path, int& budget)
{
    if (--budget < 0)
        return;
    if (!QFileInfo(path).isDir()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
        return;
    }
    for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!name.isEmpty())
            walk(path + u'/' + name, budget);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    builtIn();
    ui::AssetLibrary library;
    if (!library.addPack(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))).isEmpty())
        return 0;
    // Far more paths than a pack of real skins has, far fewer than a run could afford to read.
    int budget = 2000;
    for (const QString& top : QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!builtIn().contains(top))
            walk(QStringLiteral(":/") + top, budget);
    }
    return 0;
}
