#pragma once

// A program this harness runs beside itself (the server, the publisher): started with its output in a
// log file, and stopped by its own pid (SIGTERM, then SIGKILL after a grace period).

#include <QProcess>
#include <QString>
#include <QStringList>

namespace appbench {

class Peer {
public:
    Peer(QString name, QString logPath);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False, with the reason on stderr, when the program could not be started.
    bool start(const QString& program, const QStringList& arguments);
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void stop();

    const QString& name() const { return m_name; }
    const QString& logPath() const { return m_logPath; }

private:
    QString m_name;
    QString m_logPath;
    QProcess m_process;
};

// SIGTERM to the process's pid, then SIGKILL if it has not ended after a grace period.
void stopByPid(QProcess& process);

// Whether something accepts TCP connections at host:port within `timeoutMs`.
bool waitForListener(const QString& host, quint16 port, int timeoutMs);

} // namespace appbench
