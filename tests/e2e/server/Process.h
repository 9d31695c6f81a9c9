#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace server::test {

// A child process of a test, with stdout and stderr in one log file. It is stopped by its
// own pid: SIGTERM by stop(), SIGKILL by the destructor if it still runs.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& logPath);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool isStarted() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number);
    // The exit status (a negative signal number when killed), once it ends within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within `grace`.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    std::string log() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_logPath;
};

// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

// A fresh directory for one test's files under the build tree's temporary folder.
std::string testDirectory(const std::string& name);

} // namespace server::test
