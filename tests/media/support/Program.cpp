/*
 * Starts and stops helper programs as child processes and uses that to run nginx as a live RTMP
 * server from a generated configuration. A started process is not yet a listening server, so
 * NginxLive::start also probes the port before it reports success.
 */
#include "media/support/Program.h"

#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

namespace mediatest {

namespace {
const QString RtmpModule = QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so");
}

bool Program::start(const QString& program, const QStringList& arguments)
{
    // Has to be set before the start; it lets output() collect both channels with one read.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    return m_process.waitForStarted(5000);
}

void Program::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Waits in the event loop, and kills the process only if it outlasts the second it is given.
    if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 1000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString Program::output()
{
    // readAll empties the process buffer, so the text is accumulated to keep what earlier calls
    // returned.
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

QString findProgram(const QString& name)
{
    // The search path comes first; the sbin directories, often absent from a user's path, are the
    // fallback.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin"});
    return path;
}

bool waitForListener(const QString& address, quint16 port, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Each attempt uses a new socket, so a refused connection leaves no state for the
            // next.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress(address), port);
            return probe.waitForConnected(100);
        },
        timeoutMs);
}

QString NginxLive::missing()
{
    if (findProgram("nginx").isEmpty())
        return "nginx is not installed";
    if (!QFile::exists(RtmpModule))
        return "the RTMP module of nginx is not installed";
    return {};
}

bool NginxLive::start(const QString& address, Plays plays)
{
    const QString dir = m_prefix.path();
    const QString application = plays == Plays::NotFound
        ? QStringLiteral("application hls { live on; publish_notify on; idle_streams off; }")
        : QStringLiteral("application hls { live on; }");
    QFile conf(dir + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write(QStringLiteral("load_module %1;\n"
                              "daemon off;\n"
                              "worker_processes 1;\n"
                              "pid %2/nginx.pid;\n"
                              "error_log %2/error.log info;\n"
                              "events { worker_connections 64; }\n"
                              "rtmp { server { listen %3:1937; %4 } }\n")
                   .arg(RtmpModule, dir, address, application)
                   .toUtf8());
    // Closing writes out the buffered text, which must be on disk before nginx reads the file.
    conf.close();
    return m_program.start(
               findProgram("nginx"), {"-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"})
        && waitForListener(address, 1937);
}

} // namespace mediatest
