#pragma once

// Programs a test starts as peers (servers, ffmpeg, rtmpdump, the client's own binaries). Free of Qt,
// so the server tests, which link none, share it with the Qt-based ones.

#include "support/TemporaryFolder.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// How a wait passes the time between looks: sleepFor, or runEventLoop (support/EventLoopPause.h) in
// a Qt test, whose client under test lives on the event loop and must keep running meanwhile.
using Pause = void (*)(std::chrono::milliseconds);
void sleepFor(std::chrono::milliseconds duration);

// A program started by a test and stopped by its own pid, never by name, so that tests running in
// parallel never touch each other's programs. Its stdout and stderr go to files rather than pipes:
// a chatty program never blocks on a full pipe, and what it wrote stays readable after it ended.
// The destructor stops it as stop() does.
class ChildProcess {
public:
    explicit ChildProcess(Pause pause = sleepFor);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up on PATH when it names no folder) with stdin on /dev/null; stdout and
    // stderr each go to a file of a private folder that goes with this object. False when it cannot
    // be started, or was started already.
    bool start(const std::vector<std::string>& argv);
    // The same with stdout and stderr together in one log at `logPath`, in the order written; the
    // log stays after the test.
    bool start(const std::vector<std::string>& argv, const std::string& logPath);

    // Sends the signal to its pid while it runs.
    void signal(int number);
    // Its exit status once it has ended, within `timeout`: the exit code, or minus the signal that
    // ended it.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within `grace`.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    std::optional<int> exitStatus() const { return m_status; }

    // What it wrote to stdout, and to stderr; with one log, each is the whole log.
    std::string output() const;
    std::string errors() const;
    // Both.
    std::string log() const;

private:
    bool spawn(const std::vector<std::string>& argv);
    // Collects its exit status once it has ended.
    bool isRunning();

    Pause m_pause;
    std::optional<TemporaryFolder> m_folder;
    std::string m_outputPath;
    std::string m_errorsPath;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The path of an installed program: on PATH, else in the sbin folders where servers such as nginx
// live; empty when it is not installed.
std::string findProgram(const std::string& name);

// Waits until something accepts TCP connections at address:port, the sign that a server started
// as a ChildProcess is ready.
bool waitForListener(const std::string& address, uint16_t port,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000), Pause pause = sleepFor);

} // namespace testsupport
