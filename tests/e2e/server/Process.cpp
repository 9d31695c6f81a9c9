/*
 * Runs a program as a child process with its output in a log file, and finds programs and
 * directories for tests. The constructor spawns; signal(), wait() and stop() then work on the
 * stored pid until wait() has collected the exit status. From then on that status is kept and the
 * pid is no longer signalled or waited for, because the system may give the number to another
 * process.
 */
#include "Process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace server::test {

Process::Process(const std::vector<std::string>& argv, const std::string& logPath)
    : m_logPath(logPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: stdout must be the log before stderr is duplicated from it.
    // Sharing one open file, the two append to each other and do not overwrite.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; the list has to end
    // with a null pointer.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        wait(std::chrono::milliseconds(2000));
    }
}

void Process::signal(int number)
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, number);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    // A collected child cannot be waited for twice, so later calls return the stored status. A
    // child that never started gives no value.
    if (m_pid <= 0 || m_status)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit with 2 gives 2; a death by SIGKILL, signal 9, gives -9, so the two cases
            // cannot be confused.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return m_status;
        }
        // The deadline is checked after the poll, so even a timeout of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> Process::stop(std::chrono::milliseconds grace)
{
    signal(SIGTERM);
    if (auto status = wait(grace))
        return status;
    signal(SIGKILL);
    return wait(std::chrono::milliseconds(2000));
}

std::string Process::log() const
{
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool haveProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string testDirectory(const std::string& name)
{
    const auto dir = std::filesystem::path(E2E_WORK_DIR) / name;
    // Files of an earlier run must not satisfy this run's checks. Two tests that share a name
    // would delete each other's files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace server::test
