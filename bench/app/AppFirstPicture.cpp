/*
 * Plays the part of the window host for a single join and times it. A repeating timer steps and
 * paints the stage; its handler first waits for the main view, then sends the link, then looks for
 * a picture, and the times noted so far tell it which phase it is in. A local event loop runs
 * until a picture is painted or the deadline fires, and the application leaves the stage before
 * the result is judged.
 */
#include "AppFirstPicture.h"

#include "Config.h"
#include "Main.h"
#include "Runtime.h"
#include "av/VideoSurface.h"
#include "display/OffscreenHost.h"
#include "media/VideoPlayback.h"
#include "mymain.h"
#include "ui/Kit.h"
#include "ui/StartupParameters.h"
#include "widgets/VideoPlayer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace appbench {

namespace {

// The client's window size (src/main.cpp).
constexpr QSize s_stageSize {1280, 720};
// Time the connections get to close after the application is taken down, before the next run.
constexpr int s_settleMs = 300;

// What the next paint of the stage shows of the player's video surface: a decoded picture, or not.
bool showsPicture(const Main& app)
{
    if (!app.ui())
        return false;
    const auto* surface = app.ui()->player()->find<av::VideoSurface>(widgets::skin::ScreenVideo);
    return surface && surface->hasPicture() && surface->isShownOnStage() && surface->concatenatedAlpha() > 0;
}

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

std::optional<AppTimes> measureAppFirstPicture(
    const QString& link, const QString& liveHost, const QString& packRoot, std::chrono::milliseconds timeout)
{
    display::OffscreenHost host(s_stageSize);
    host.stage().setBackgroundColor(QColor(0x14, 0x18, 0x22));
    ui::Kit kit(host.stage());
    Runtime runtime;
    const auto parameters = ui::StartupParameters::fromArguments({QStringLiteral("--resPath=") + packRoot,
        QStringLiteral("--liveHost=") + liveHost, QStringLiteral("--processorKind=x86")});
    Main* app = host.stage().addChild(std::make_unique<Main>(kit, runtime, parameters));
    VideoPlayback::setLiveHost(Config::liveHost);

    // The window's back buffer: every frame is really painted, as on screen.
    QImage frameBuffer(s_stageSize, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    std::optional<double> startedAt;
    std::optional<double> launchedAt;
    std::optional<double> shownAt;
    qint64 lastTickMs = 0;
    const auto nowMs = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
    QEventLoop loop;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    // At 60 frames a second this gives 17 ms. The lower bound keeps a very high rate from rounding
    // to 0, which would fire the timer on every pass of the event loop.
    frames.setInterval(std::max(1, int(std::lround(1000.0 / host.stage().frameRate()))));
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
        const qint64 tickMs = clock.elapsed();
        // The last tick is carried over in whole milliseconds, so rounding does not add up: ticks
        // at 17 and 50 advance the stage by 17 and then 33.
        host.advanceMs(tickMs - lastTickMs);
        lastTickMs = tickMs;
        host.advanceFrames(1);
        // Asked after the step and before the paint, so the answer describes the very state that
        // is painted below.
        const bool pictureThisFrame = launchedAt && showsPicture(*app);
        {
            QPainter painter(&frameBuffer);
            host.stage().render(painter);
        }
        const double paintedAt = nowMs();
        if (pictureThisFrame) {
            shownAt = paintedAt;
            loop.quit();
        } else if (!launchedAt && app->ui()) {
            // The main view is up: the link arrives now, between two frames, as a user's click would.
            startedAt = paintedAt;
            launchedAt = nowMs();
            // Restarting the single-shot timer gives the join a full timeout of its own, however
            // long start-up took.
            deadline.start(timeout);
            runtime.launch({link});
        }
    });
    clock.start();
    frames.start();
    app->start();
    deadline.start(timeout);
    loop.exec();
    // The tick uses app, so it has to stop before app is removed and runEventsFor() lets timers
    // fire again.
    frames.stop();

    host.stage().removeChild(app);
    runEventsFor(s_settleMs);

    if (!startedAt) {
        std::fprintf(stderr, "app: the main view did not come up within %lld ms\n",
            static_cast<long long>(timeout.count()));
        return std::nullopt;
    }
    if (!shownAt) {
        std::fprintf(stderr, "app: no picture on screen within %lld ms of the launch\n",
            static_cast<long long>(timeout.count()));
        return std::nullopt;
    }
    // shownAt is only set once launchedAt is, so both hold values here. A launch at 850 ms and a
    // paint ending at 1010 ms give 160 ms.
    return AppTimes {*startedAt, *shownAt - *launchedAt};
}

} // namespace appbench
