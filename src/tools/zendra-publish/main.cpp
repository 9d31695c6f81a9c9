// zendra-publish: publishes a camera and a microphone (or the synthetic test sources) as a live
// stream to an rtmp:// address, until SIGINT or SIGTERM, or for --duration seconds.
//
//   zendra-publish [--camera=DEVICE] [--microphone=DEVICE] [--duration=SECONDS] [--fps=N]
//                  [--size=WIDTHxHEIGHT] [--stamp-capture-time] rtmp://HOST[:PORT]/APP/NAME
//
// DEVICE is "test" for the synthetic source, a device name, or empty for the system default. The last
// path segment of the address is the stream name; the rest is the application to connect to.
// --stamp-capture-time puts the time each picture was taken into it (an H.264 SEI message that players
// ignore; the client's --trace-latency reads it), for measuring glass-to-glass latency. Exits 0 after a
// requested stop, 1 when the connection or the publication fails or there is neither a camera nor a
// microphone to publish, 2 on bad arguments.
#include "MediaGuard.h"
#include "av/Publisher.h"
#include "net/NetConnection.h"
#include "net/NetStream.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int s_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop reads the byte.
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}

void say(const QString& text)
{
    std::fprintf(stderr, "zendra-publish: %s\n", qPrintable(text));
}

class Publication : public QObject {
public:
    Publication(QString appUrl, std::string name, av::PublishSettings settings)
        : m_appUrl(std::move(appUrl))
        , m_name(std::move(name))
        , m_settings(std::move(settings))
    {
        QObject::connect(&m_connection, &net::NetConnection::netStatus, this,
            [this](const net::NetStatus& status) { onConnectionStatus(status); });
        QObject::connect(&m_connection, &net::NetConnection::ioError, this,
            [this](const QString& text) { fail(QStringLiteral("bad input from the server: ") + text); });
        QObject::connect(&m_connection, &net::NetConnection::securityError, this,
            [this](const QString& text) { fail(text); });
    }

    void start() { m_connection.connect(m_appUrl); }

    // Unpublishes, closes the connection and quits once its last bytes had a moment to leave.
    void stop()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_stream)
            m_stream->close();
        m_connection.close();
        QTimer::singleShot(200, qApp, [this] { QCoreApplication::exit(m_exitCode); });
    }

private:
    void onConnectionStatus(const net::NetStatus& status)
    {
        if (status.code == "NetConnection.Connect.Success") {
            m_stream = std::make_unique<net::NetStream>(&m_connection);
            QObject::connect(m_stream.get(), &net::NetStream::netStatus, this,
                [this](const net::NetStatus& s) { onStreamStatus(s); });
            QObject::connect(
                m_stream.get(), &net::NetStream::ioError, this, [this](const QString& text) { fail(text); });
            m_stream->attachSource(std::make_unique<MediaGuard>(std::make_unique<av::Publisher>(m_settings),
                [this] { fail(QStringLiteral("neither a camera nor a microphone to publish")); }));
            m_stream->publish(m_name, "live");
        } else if (status.level == "error" || status.code == "NetConnection.Connect.Closed") {
            fail(QStringLiteral("%1 (%2)").arg(
                QString::fromStdString(status.code), QString::fromStdString(status.description)));
        }
    }

    void onStreamStatus(const net::NetStatus& status)
    {
        if (status.code == "NetStream.Publish.Start")
            say(QStringLiteral("publishing %1 on %2").arg(QString::fromStdString(m_name), m_appUrl));
        else if (status.level == "error")
            fail(QStringLiteral("%1 (%2)").arg(
                QString::fromStdString(status.code), QString::fromStdString(status.description)));
    }

    void fail(const QString& why)
    {
        if (m_stopping)
            return;
        say(why);
        m_exitCode = 1;
        stop();
    }

    QString m_appUrl;
    std::string m_name;
    av::PublishSettings m_settings;
    net::NetConnection m_connection;
    std::unique_ptr<net::NetStream> m_stream;
    bool m_stopping = false;
    int m_exitCode = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // The synthetic camera draws with QPainter, which needs a GUI application but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zendra-publish"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Publishes a camera and a microphone as a live RTMP stream."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption camera(QStringLiteral("camera"),
        QStringLiteral("Camera: \"test\", a V4L2 device, or empty for the default."),
        QStringLiteral("device"));
    const QCommandLineOption microphone(QStringLiteral("microphone"),
        QStringLiteral("Microphone: \"test\", a device, or empty for the default."),
        QStringLiteral("device"));
    const QCommandLineOption duration(QStringLiteral("duration"),
        QStringLiteral("Stop after this many seconds (default: run until stopped)."),
        QStringLiteral("seconds"));
    const QCommandLineOption fps(QStringLiteral("fps"),
        QStringLiteral("Pictures a second asked of the camera (default: the broadcast's 15)."),
        QStringLiteral("count"));
    const QCommandLineOption size(QStringLiteral("size"),
        QStringLiteral("Picture size asked of the camera (default: the broadcast's 800x450)."),
        QStringLiteral("widthxheight"));
    const QCommandLineOption stamp(QStringLiteral("stamp-capture-time"),
        QStringLiteral("Stamp each picture with the time it was taken (H.264 SEI, for latency traces)."));
    parser.addOptions({camera, microphone, duration, fps, size, stamp});
    parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("rtmp://host[:port]/app/name"));
    // A bad argument is one line and exit code 2, like every other mistake here; process() would
    // exit with 1. Once parsed, it answers --help, --help-all and --version.
    if (!parser.parse(QCoreApplication::arguments())) {
        say(parser.errorText() + QStringLiteral(" (see --help)"));
        return 2;
    }
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QString address = positional.value(0);
    const qsizetype slash = address.lastIndexOf(u'/');
    if (positional.size() != 1 || !address.startsWith(QStringLiteral("rtmp://")) || slash < 7
        || slash == address.size() - 1) {
        say(QStringLiteral("give one address of the form rtmp://host[:port]/app/name"));
        return 2;
    }
    bool durationOk = true;
    const double seconds = parser.isSet(duration) ? parser.value(duration).toDouble(&durationOk) : 0;
    if (!durationOk || seconds < 0) {
        say(QStringLiteral("--duration takes a number of seconds"));
        return 2;
    }

    av::PublishSettings settings;
    bool fpsOk = true;
    if (parser.isSet(fps))
        settings.fps = parser.value(fps).toInt(&fpsOk);
    if (!fpsOk || settings.fps < 1 || settings.fps > 60) {
        say(QStringLiteral("--fps takes a number of pictures a second, 1 to 60"));
        return 2;
    }
    if (parser.isSet(size)) {
        const QStringList sides = parser.value(size).split(u'x');
        bool widthOk = false;
        bool heightOk = false;
        settings.width = sides.value(0).toInt(&widthOk);
        settings.height = sides.value(1).toInt(&heightOk);
        if (sides.size() != 2 || !widthOk || !heightOk || settings.width < 16 || settings.height < 16
            || settings.width > 3840 || settings.height > 2160) {
            say(QStringLiteral("--size takes WIDTHxHEIGHT, from 16x16 to 3840x2160"));
            return 2;
        }
    }
    settings.devices.camera = parser.value(camera).toStdString();
    settings.devices.microphone = parser.value(microphone).toStdString();
    settings.captureStamp = parser.isSet(stamp) ? av::CaptureStamp::On : av::CaptureStamp::Off;
    Publication publication(address.left(slash), address.mid(slash + 1).toStdString(), settings);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) != 0) {
        say(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    QSocketNotifier signalNotifier(s_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &publication, [&] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(s_signalPipe[0], &byte, 1);
        publication.stop();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (seconds > 0)
        QTimer::singleShot(static_cast<int>(seconds * 1000), &publication, [&] { publication.stop(); });
    publication.start();
    return app.exec();
}
