#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace mediatest {

// A server or peer program the e2e test starts (nginx, zendra-server, ffmpeg) and stops by its own
// pid: SIGTERM, then SIGKILL if it is still there after a second. Waiting runs the event loop, since
// the client under test runs on it.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    bool start(const QString& program, const QStringList& arguments);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Everything the program wrote so far, both channels.
    QString output();

private:
    QProcess m_process;
    QString m_output;
};

// The path of an installed program, or empty.
QString findProgram(const QString& name);

// Runs the event loop until something accepts TCP connections at address:port.
bool waitForListener(const QString& address, quint16 port, int timeoutMs = 5000);

// nginx with its RTMP module, in a prefix of its own, serving the live application "hls" on
// address:1937. Why it cannot run here is given by missing().
class NginxLive {
public:
    enum class Plays { Wait, NotFound }; // a play of an unpublished name waits, or is refused

    static QString missing();
    bool start(const QString& address, Plays plays);

private:
    QTemporaryDir m_prefix;
    Program m_program;
};

} // namespace mediatest
