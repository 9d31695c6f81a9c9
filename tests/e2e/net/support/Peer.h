#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace net::e2e {

// A program nobody here wrote (nginx, ffmpeg, ffprobe), started by the test and stopped by its pid:
// SIGTERM first, SIGKILL if it does not go. Never waits with the event loop stopped, since the
// client under test runs on it.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    bool start(const QString& program, const QStringList& arguments);
    void stop();
    // Runs the event loop until the program has ended, at most `timeoutMs`.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QByteArray output() { return m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// The path of a program on PATH, or empty when it is not installed.
QString findProgram(const QString& name);

} // namespace net::e2e
