/*
 * Starts an external program and ends it, waiting for its exit in a running event loop and
 * escalating from terminate to kill after three seconds.
 */
#include "e2e/net/support/Peer.h"

#include <QStandardPaths>
#include <QTest>

namespace net::e2e {

bool Peer::start(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
    return m_process.waitForStarted(5000);
}

void Peer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to its pid
    if (!waitForExit(3000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool Peer::waitForExit(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

QString findProgram(const QString& name)
{
    // Given a path list, Qt searches just these two directories, not PATH.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

} // namespace net::e2e
