// The client's entry point: the start-up parameters, the hand-over to a running instance,
// the window, and the application object on its stage.
#include "Main.h"

#include "BringForward.h"
#include "CommandLine.h"
#include "Config.h"
#include "LaunchRelay.h"
#include "Runtime.h"
#include "av/LatencyTrace.h"
#include "display/FrameTrace.h"
#include "display/Screenshot.h"
#include "display/Stage.h"
#include "display/WindowHost.h"
#include "ui/Kit.h"
#include "ui/StartupParameters.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A dark, cool backdrop against which the white connecting text reads well.
const QColor s_background(0x14, 0x18, 0x22);

} // namespace

int main(int argc, char** argv)
{
    // Help and version need no display: they are answered before Qt opens one.
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    if (const CommandLine early = CommandLine::parse(raw);
        early.action() == CommandLine::Action::Help || early.action() == CommandLine::Action::Version) {
        const QString text = early.action() == CommandLine::Action::Help
            ? CommandLine::usage()
            : CommandLine::version() + QLatin1Char('\n');
        std::fputs(qPrintable(text), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zendraview"));

    // Qt has taken its own options (-platform, -display) out of the arguments by now.
    const CommandLine line = CommandLine::parse(app.arguments().mid(1));
    if (line.action() == CommandLine::Action::Error) {
        std::fprintf(stderr, "zendraview: %s\n", qPrintable(line.error()));
        return 2;
    }
    // The settings file first, so that the command line wins.
    const ui::StartupParameters parameters =
        ui::StartupParameters::fromArguments(Config::settingsFileArguments() + line.parameters());
    const QStringList launch = line.launch().mid(0, 1);

    // A run that records itself or ends by itself (scripts, tests, bug reports) keeps its own launch: it
    // never hands it to a running instance.
    const std::optional<QString> screenshot = parameters.value(QStringLiteral("screenshot"));
    const std::optional<QString> quitAfter = parameters.value(QStringLiteral("quit-after"));
    const std::optional<QString> latencyTrace = parameters.value(QStringLiteral("trace-latency"));
    const std::optional<QString> frameTrace = parameters.value(QStringLiteral("trace-frames"));
    if (!screenshot && !quitAfter && !latencyTrace && !frameTrace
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

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zendraview.svg")));
    display::WindowHost host({1280, 720});
    host.setScaleMode(display::ScaleMode::ShowAll);
    host.setWindowTitle(QStringLiteral("zendraview"));
    // A link handed over from a later launch brings this window forward, also out of the task bar.
    QObject::connect(&relay, &LaunchRelay::launched, &host, [&host] { bringForward(host); });
    host.stage().setBackgroundColor(s_background);
    ui::Kit kit(host.stage());
    display::FrameTrace frames;
    if (frameTrace && !frames.start(*frameTrace, host)) {
        std::fprintf(stderr, "zendraview: cannot write the frame trace %s\n", qPrintable(*frameTrace));
        return 1;
    }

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
