// Time from the launch link to the first picture on screen, on loopback through zendra-server's live
// relay (its keyframe cache hands a new player the current group of pictures at once), next to
// `ffplay -fflags nobuffer` reaching its first frame of the same stream in the same run.
// Target: at most 0.5× ffplay's time.
//
//   app_first_picture_bench [--host=127.0.88.1] [--runs=7]
//
// ffplay needs an X display: $DISPLAY, or `xvfb-run -a` (bench/app/run starts one when there is none).
// Starts zendra-server on the loopback address --host (room 1987, live 1937) and an ffmpeg publisher of a
// 720p30 H.264/AAC test stream with a keyframe every 2 s, then alternates joins of the application (in this
// process, on an offscreen stage driven by the real clock; see AppFirstPicture.h) with ffplay runs
// (FfplayFirstFrame.h), the runs spread evenly over the keyframe interval, and prints every run, both medians
// and their ratio. Exits non-zero when a run measured nothing.

#include "AppFirstPicture.h"
#include "FfplayFirstFrame.h"
#include "Peer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;

QString s_host = QStringLiteral("127.0.88.1");
constexpr quint16 s_roomPort = 1987;
constexpr quint16 s_livePort = 1937;
// Long enough for the first group of pictures to be complete and the relay's cache to hold one.
constexpr int s_publishWarmUpMs = 3000;
// The publisher's keyframe interval (-g 60 at 30 fps).
constexpr qint64 s_gopMs = 2000;
// At least this long between two measurements, so that the previous player's connections are closed.
constexpr qint64 s_pauseMs = 700;
constexpr auto s_timeout = 10s;
constexpr double s_target = 0.5;

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits at least s_pauseMs, then until `phaseMs` into a keyframe interval of the stream (counted from the
// publisher's start; its own start-up shifts every phase alike).
void waitForPhase(const QElapsedTimer& stream, qint64 phaseMs)
{
    const qint64 earliest = stream.elapsed() + s_pauseMs;
    const qint64 start = earliest + ((phaseMs - earliest) % s_gopMs + s_gopMs) % s_gopMs;
    runEventsFor(int(start - stream.elapsed()));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QStringList publisherArguments(const QString& url)
{
    return QStringLiteral(
               "-hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc2=size=1280x720:rate=30 "
               "-f lavfi -i sine=frequency=440:sample_rate=22050 -c:v libx264 -profile:v main "
               "-tune zerolatency -g 60 -c:a aac -ar 22050 -f flv")
               .split(u' ')
        << url;
}

struct Figures {
    std::vector<double> app;
    std::vector<double> appStartup;
    std::vector<double> ffplay;
    std::vector<double> ffplayConnected;
    int failures = 0;
};

void measureApp(Figures& figures, const QString& link, const QString& packRoot)
{
    if (const auto times = appbench::measureAppFirstPicture(link, s_host, packRoot, s_timeout)) {
        figures.app.push_back(times->firstPictureMs);
        figures.appStartup.push_back(times->startupMs);
        std::printf("  zendraview  %7.1f ms from the launch link to the first picture (start-up before it: "
                    "%.0f ms)\n",
            times->firstPictureMs, times->startupMs);
    } else {
        ++figures.failures;
        std::printf("  zendraview  no picture\n");
    }
}

void measureFfplay(Figures& figures, const QString& url)
{
    if (const auto times = appbench::measureFfplayFirstFrame(url, s_timeout)) {
        figures.ffplay.push_back(times->firstFrameMs);
        figures.ffplayConnected.push_back(times->connectedMs);
        std::printf("  ffplay      %7.1f ms from its start to its first frame (connected after %.0f ms)\n",
            times->firstFrameMs, times->connectedMs);
    } else {
        ++figures.failures;
        std::printf("  ffplay      no frame\n");
    }
}

void printSummary(const Figures& figures)
{
    if (figures.app.empty() || figures.ffplay.empty())
        return;
    const double app = median(figures.app);
    const double ffplay = median(figures.ffplay);
    const double ffplayConnected = median(figures.ffplayConnected);
    std::printf("\nmedians (zendraview over %zu runs, ffplay over %zu):\n", figures.app.size(),
        figures.ffplay.size());
    std::printf("  zendraview, launch link to first picture on screen:  %7.1f ms (start-up before the link: "
                "%.0f ms)\n",
        app, median(figures.appStartup));
    std::printf("  ffplay -fflags nobuffer, start to first frame:        %7.1f ms (%.0f ms of it before it "
                "connected)\n",
        ffplay, ffplayConnected);
    std::printf("  ratio zendraview / ffplay: %.3f (target at most %.1f: %s)\n", app / ffplay, s_target,
        app / ffplay <= s_target ? "met" : "MISSED");
    std::printf(
        "  ratio against ffplay from its connection on only: %.3f\n", app / (ffplay - ffplayConnected));
}

} // namespace

int main(int argc, char** argv)
{
    // This process is the client's host, offscreen; the X display is ffplay's.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0 && std::atoi(argv[i] + 7) > 0) {
            runs = std::atoi(argv[i] + 7);
        } else if (std::strncmp(argv[i], "--host=", 7) == 0 && std::strncmp(argv[i] + 7, "127.", 4) == 0) {
            s_host = QString::fromLatin1(argv[i] + 7);
        } else {
            std::fprintf(stderr, "usage: %s [--host=127.x.y.z] [--runs=N]   (with an X display)\n", argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "ffplay needs an X display: set DISPLAY or run this under xvfb-run -a\n");
        return 2;
    }

    QTemporaryDir logs(QDir::tempPath() + QStringLiteral("/zendra-first-picture.XXXXXX"));
    logs.setAutoRemove(false);
    const QString liveUrl = QStringLiteral("rtmp://%1:%2/hls/meeting").arg(s_host).arg(s_livePort);
    const QString link = QStringLiteral("zendraview://mediaServer=%1:%2").arg(s_host).arg(s_roomPort);
    const QString packRoot = QStringLiteral(ZV_PACK_DIR).chopped(int(std::strlen("assets")));

    appbench::Peer server(QStringLiteral("zendra-server"), logs.filePath(QStringLiteral("server.log")));
    appbench::Peer publisher(QStringLiteral("publisher"), logs.filePath(QStringLiteral("publisher.log")));
    if (!server.start(QStringLiteral(ZENDRA_SERVER_BINARY),
            {QStringLiteral("--room=%1:%2").arg(s_host).arg(s_roomPort),
                QStringLiteral("--live=%1:%2").arg(s_host).arg(s_livePort)}))
        return 1;
    if (!appbench::waitForListener(s_host, s_roomPort, 5000)
        || !appbench::waitForListener(s_host, s_livePort, 5000)) {
        std::fprintf(stderr, "zendra-server does not listen on %s; see %s\n", qPrintable(s_host),
            qPrintable(server.logPath()));
        return 1;
    }
    QElapsedTimer stream;
    stream.start();
    if (!publisher.start(QStringLiteral("ffmpeg"), publisherArguments(liveUrl)))
        return 1;
    runEventsFor(s_publishWarmUpMs);

    std::printf("first picture of %s: zendraview joined by %s, next to ffplay -fflags nobuffer\n",
        qPrintable(liveUrl), qPrintable(link));
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        // How much the relay's cache holds for a new player depends on where in the keyframe interval it
        // joins: the runs sweep the interval, and both players of a run join at the same point.
        const qint64 phaseMs = run * s_gopMs / runs;
        std::printf("run %d of %d, joining %lld ms into a keyframe interval\n", run + 1, runs,
            static_cast<long long>(phaseMs));
        // Alternating which goes first, so that neither always follows the other's disconnect.
        for (int turn = 0; turn < 2; ++turn) {
            waitForPhase(stream, phaseMs);
            if (!server.isRunning() || !publisher.isRunning()) {
                std::fprintf(stderr, "the %s stopped; logs in %s\n",
                    qPrintable(server.isRunning() ? publisher.name() : server.name()),
                    qPrintable(logs.path()));
                return 1;
            }
            if ((run + turn) % 2 == 0)
                measureApp(figures, link, packRoot);
            else
                measureFfplay(figures, liveUrl);
            std::fflush(stdout);
        }
    }
    publisher.stop();
    server.stop();

    printSummary(figures);
    if (figures.failures) {
        std::printf(
            "%d measurement(s) without a picture; logs in %s\n", figures.failures, qPrintable(logs.path()));
        return 1;
    }
    logs.remove();
    return 0;
}
