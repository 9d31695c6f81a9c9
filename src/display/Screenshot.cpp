#include "display/Screenshot.h"

#include "display/Log.h"
#include "display/Stage.h"

#include <QCoreApplication>
#include <QTimer>

namespace display {

void screenshotAndQuitAfter(Stage& stage, const QString& path, int ms)
{
    QTimer::singleShot(std::max(0, ms), QCoreApplication::instance(), [&stage, path] {
        const bool saved = stage.renderToImage().save(path, "PNG");
        if (!saved)
            qCWarning(lcDisplay) << "could not write the screenshot" << path;
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

} // namespace display
