#include "Layouts.h"

#include <QFile>

// The layouts live in a static library, whose resources are registered only when asked for.
static void initLayoutResources()
{
    Q_INIT_RESOURCE(layouts);
}

namespace {

QByteArray read(const char* path)
{
    static const bool registered = (initLayoutResources(), true);
    Q_UNUSED(registered);
    QFile file(QString::fromLatin1(path));
    // Compiled-in resources; failing to open one is a build fault, not a run-time condition.
    const bool opened = file.open(QIODevice::ReadOnly);
    Q_ASSERT(opened);
    return opened ? file.readAll() : QByteArray();
}

} // namespace

namespace layouts {

QByteArray mymainUI()
{
    return read(":/layouts/mymainUI.xml");
}

QByteArray userLoginUI()
{
    return read(":/layouts/userLoginUI.xml");
}

} // namespace layouts
