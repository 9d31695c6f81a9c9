/*
 * Starts ffplay as a child process and times it from outside by reading its log. Each complete
 * line of standard error is stamped against a clock started just before the process; one line
 * marks the connection, another the picture. A local event loop ends at the picture line, at the
 * process's exit, at a failed start or at the timeout, and the process is then stopped in every
 * case.
 */
#include "FfplayFirstFrame.h"

#include "Peer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace appbench {

namespace {

// Kept for the report when no picture comes.
constexpr qsizetype s_keptLines = 20;

} // namespace

std::optional<FfplayTimes> measureFfplayFirstFrame(const QString& url, std::chrono::milliseconds timeout)
{
    QProcess ffplay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a sound card SDL fails to open audio and ffplay falls back to the external clock; a dummy
    // device keeps its usual audio-driven path, as on a desktop.
    if (!environment.contains(QStringLiteral("SDL_AUDIODRIVER")))
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    ffplay.setProcessEnvironment(environment);
    ffplay.setStandardInputFile(QProcess::nullDevice());
    ffplay.setStandardOutputFile(QProcess::nullDevice());
    // canReadLine() and readLine() work on the current read channel, which is standard output
    // unless changed.
    ffplay.setReadChannel(QProcess::StandardError);

    QElapsedTimer clock;
    std::optional<double> connectedAt;
    std::optional<double> shownAt;
    QStringList lastLines;
    QEventLoop loop;
    QObject::connect(&ffplay, &QProcess::readyReadStandardError, &loop, [&] {
        while (ffplay.canReadLine()) {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            const QString line = QString::fromUtf8(ffplay.readLine()).trimmed();
            if (!connectedAt && line.contains(QLatin1String("Successfully connected to")))
                connectedAt = now;
            // The picture size stands between the two fragments, as in "Created 1280x720 texture
            // with", so they are matched separately.
            if (line.startsWith(QLatin1String("Created "))
                && line.contains(QLatin1String(" texture with "))) {
                shownAt = now;
                loop.quit();
                return;
            }
            lastLines << line;
            if (lastLines.size() > s_keptLines)
                lastLines.removeFirst();
        }
    });
    QObject::connect(&ffplay, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that never started emits no finished(), so without this the loop would wait out
    // the whole timeout.
    QObject::connect(&ffplay, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);

    clock.start();
    ffplay.start(QStringLiteral("ffplay"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
            QStringLiteral("verbose"), QStringLiteral("-fflags"), QStringLiteral("nobuffer"),
            QStringLiteral("-autoexit"), url});
    loop.exec();
    // Read before stopByPid(), whose terminate and wait calls can replace the process's error with
    // a later one.
    const QString failure = ffplay.error() == QProcess::FailedToStart ? ffplay.errorString() : QString();
    stopByPid(ffplay);

    if (!shownAt) {
        std::fprintf(stderr, "ffplay: no picture within %lld ms%s%s; its last lines:\n%s\n",
            static_cast<long long>(timeout.count()), failure.isEmpty() ? "" : ": ", qPrintable(failure),
            qPrintable(lastLines.join(u'\n')));
        return std::nullopt;
    }
    // A connection time of 0 means that its log line was not seen.
    return FfplayTimes {connectedAt.value_or(0), *shownAt};
}

} // namespace appbench
