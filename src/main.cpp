// The client's entry point: the start-up parameters, the hand-over to a running instance,
// the window, and the application object on its stage.
#include "Main.h"

#include "Config.h"
#include "LaunchRelay.h"
#include "Runtime.h"
#include "av/LatencyTrace.h"
#include "display/Screenshot.h"
#include "display/Stage.h"
#include "display/WindowHost.h"
#include "ui/Kit.h"
#include "ui/StartupParameters.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A dark, cool backdrop against which the white connecting text reads well.
const QColor s_background(0x14, 0x18, 0x22);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zendraview"));

    // The settings file first, so that the command line wins.
    const QStringList arguments = Config::settingsFileArguments() + app.arguments().mid(1);
    const ui::StartupParameters parameters = ui::StartupParameters::fromArguments(arguments);
    QStringList launch;
    for (const QString& argument : app.arguments().mid(1)) {
        if (!argument.startsWith(QLatin1String("--"))) {
            launch << argument;
            break;
        }
    }

    // A run that records itself or ends by itself (scripts, tests, bug reports) keeps its own launch: it
    // never hands it to a running instance.
    const std::optional<QString> screenshot = parameters.value(QStringLiteral("screenshot"));
    const std::optional<QString> quitAfter = parameters.value(QStringLiteral("quit-after"));
    const std::optional<QString> latencyTrace = parameters.value(QStringLiteral("trace-latency"));
    if (!screenshot && !quitAfter && !latencyTrace
        && LaunchRelay::handOver(LaunchRelay::defaultName(), launch))
        return 0;
    if (latencyTrace && !av::LatencyTrace::start(latencyTrace->toStdString())) {
        std::fprintf(stderr, "zendraview: cannot write the latency trace %s\n", qPrintable(*latencyTrace));
        return 1;
    }
    LaunchRelay relay;
    relay.listen();

    Runtime runtime;
    // Queued: quitting from inside a handler must not destroy the objects that run it.
    QObject::connect(&runtime, &Runtime::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&relay, &LaunchRelay::launched, &runtime, &Runtime::launch);

    display::WindowHost host({1280, 720});
    host.setWindowTitle(QStringLiteral("zendraview"));
    host.stage().setBackgroundColor(s_background);
    ui::Kit kit(host.stage());

    Main* application = host.stage().addChild(std::make_unique<Main>(kit, runtime, parameters));
    application->start();
    runtime.launch(launch);
    host.show();

    if (screenshot)
        display::screenshotAndQuitAfter(
            host.stage(), *screenshot, quitAfter.value_or(QStringLiteral("3000")).toInt());
    else if (quitAfter)
        QTimer::singleShot(std::max(0, quitAfter->toInt()), &app, &QCoreApplication::quit);
    const int status = QApplication::exec();
    // The application object listens to the runtime and the kit: it goes before them.
    host.stage().removeChild(application);
    return status;
}
