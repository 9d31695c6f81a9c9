/*
 * Runs a throwaway nginx as an RTMP server on the caller's address and waits until it answers.
 * start() writes a configuration into a temporary prefix, launches nginx through Peer and polls
 * the port; url() depends on the address stored there, and errorLog() reads the log nginx writes
 * into the same prefix. On destruction the process member goes first, so nginx is stopped before
 * its directory is removed.
 */
#include "e2e/net/support/Nginx.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace net::e2e {

namespace {
const QString Module = QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so");
}

QString Nginx::missing()
{
    if (findProgram(QStringLiteral("nginx")).isEmpty())
        return QStringLiteral("nginx is not installed (Debian package nginx)");
    if (!QFile::exists(Module))
        return QStringLiteral("the RTMP module of nginx is not installed (Debian package libnginx-mod-rtmp)");
    return {};
}

bool Nginx::start(const QString& address, Config config)
{
    m_address = address;
    const QString dir = m_prefix.path();
    const QString application = config == Config::Notify
        ? QStringLiteral("application hls { live on; publish_notify on; idle_streams off; }")
        : QStringLiteral("application hls { live on; }");
    QFile conf(dir + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    // With "daemon off" nginx stays in the foreground, so the pid that Peer holds is the running
    // master and not a parent that exits at once.
    conf.write(QStringLiteral("load_module %1;\n"
                              "daemon off;\n"
                              "worker_processes 1;\n"
                              "pid %2/nginx.pid;\n"
                              "error_log %2/error.log info;\n"
                              "events { worker_connections 64; }\n"
                              "rtmp { server { listen %3:1937; %4 } }\n")
                   .arg(Module, dir, address, application)
                   .toUtf8());
    conf.close();
    // The -e option covers messages from before the error_log line is read, so errorLog() can show
    // a rejected configuration too.
    if (!m_process.start(findProgram(QStringLiteral("nginx")),
            {"-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"}))
        return false;
    // Ready once it accepts connections.
    return QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress(address), 1937);
            return probe.waitForConnected(100);
        },
        5000);
}

QString Nginx::url(const QString& path) const
{
    return QStringLiteral("rtmp://%1:1937/%2").arg(m_address, path);
}

QString Nginx::errorLog() const
{
    QFile log(m_prefix.path() + "/error.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace net::e2e
