/*
 * Runs a helper process with its output in a log file, stops it at the latest on destruction, and
 * polls a port until something accepts connections there, blocking the caller in each case.
 */
#include "Peer.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

namespace appbench {

Peer::Peer(QString name, QString logPath)
    : m_name(std::move(name))
    , m_logPath(std::move(logPath))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_logPath);
    m_process.setStandardInputFile(QProcess::nullDevice());
}

Peer::~Peer()
{
    stop();
}

bool Peer::start(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
    if (m_process.waitForStarted(5000))
        return true;
    std::fprintf(stderr, "cannot start %s (%s): %s\n", qPrintable(m_name), qPrintable(program),
        qPrintable(m_process.errorString()));
    return false;
}

void Peer::stop()
{
    stopByPid(m_process);
}

void stopByPid(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // SIGTERM to its pid
    // The process gets up to 3 s for an orderly exit, then a forced kill and 1 s more, so a call
    // can block for about 4 s.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

bool waitForListener(const QString& host, quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(host, port);
        if (socket.waitForConnected(200))
            return true;
        // A refused connection fails at once, so the pause keeps the loop from spinning.
        QThread::msleep(50);
    }
    return false;
}

} // namespace appbench
