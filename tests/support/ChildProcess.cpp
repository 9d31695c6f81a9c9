/*
 * Starts a program with its output sent to files, follows it by its pid and reads those files back
 * on request. Both forms of start choose the file paths and then share spawn. From then on
 * isRunning is the one place that collects the exit status, and signal, wait and stop all go
 * through it. A positive m_pid with an empty m_status means the program has not been seen to end.
 * The free functions at the end find an installed program and wait until a server accepts
 * connections.
 */
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; the child inherits the test's
// environment through it.
extern char** environ;

namespace testsupport {

namespace {

constexpr std::chrono::milliseconds s_pollInterval(10);

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool isExecutable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// One attempt, bounded so that a listener that never answers cannot hold the wait.
bool accepts(const sockaddr_in& where)
{
    // Close-on-exec keeps this socket from leaking into a program spawned by another thread
    // meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // That is 100,000 microseconds, a tenth of a second; on Linux the send time-out also bounds
    // connect.
    const timeval limit {0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The connection is closed right away, so the server being probed sees a client that comes and
    // goes without sending anything.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return connected;
}

} // namespace

void sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

ChildProcess::ChildProcess(Pause pause)
    : m_pause(pause)
{ }

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    // The pid stays set after the program has ended, so one object runs one program; after a
    // failed spawn it is -1 and another start is possible.
    if (m_pid > 0)
        return false;
    m_folder.emplace();
    if (m_folder->path().empty())
        return false;
    m_outputPath = m_folder->path() + "/stdout";
    m_errorsPath = m_folder->path() + "/stderr";
    return spawn(argv);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPath)
{
    if (m_pid > 0)
        return false;
    m_outputPath = logPath;
    m_errorsPath = logPath;
    return spawn(argv);
}

bool ChildProcess::spawn(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // For a shared log, stderr duplicates the already opened stdout, so both write at one common
    // file offset. Opening the path twice would give two offsets, and the streams would overwrite
    // each other.
    if (m_errorsPath == m_outputPath)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(
            &actions, 2, m_errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program starts as from a shell: default SIGPIPE and nothing blocked, whatever the test's
    // process set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec, so the default has to be asked for.
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    // Without these flags the mask and the default set above would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The list must end in a null pointer. Its entries point into `argv`, which outlives the call.
    args.push_back(nullptr);
    // The error number is the return value; errno is not used for it.
    const int error = posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        std::cerr << "cannot start " << argv[0] << ": " << std::strerror(error) << '\n';
        return false;
    }
    return true;
}

bool ChildProcess::isRunning()
{
    // Once the status is collected the system may give the pid to another process, so it must not
    // be waited for or signalled again.
    if (m_pid <= 0 || m_status)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    // An exit with code 3 is stored as 3, an end by SIGKILL as -9.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

void ChildProcess::signal(int number)
{
    // A child that ends just after this check keeps its pid until it is collected, so the signal
    // cannot reach a stranger.
    if (isRunning())
        ::kill(m_pid, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The program is looked at before the clock, so even a zero time-out reports one that has
    // already ended. One that was never started gives an empty result at once.
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        m_pause(s_pollInterval);
    }
    return m_status;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace)
{
    // For a program that has already ended this sends nothing, and the stored status comes back at
    // once.
    signal(SIGTERM);
    if (auto status = wait(grace))
        return status;
    signal(SIGKILL);
    return wait(std::chrono::milliseconds(2000));
}

std::string ChildProcess::output() const
{
    return m_outputPath.empty() ? std::string() : readFile(m_outputPath);
}

std::string ChildProcess::errors() const
{
    return m_errorsPath.empty() ? std::string() : readFile(m_errorsPath);
}

std::string ChildProcess::log() const
{
    return m_errorsPath == m_outputPath ? output() : output() + errors();
}

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // An unset PATH leaves an empty first entry, which the loop skips.
    std::stringstream folders(std::string(path ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && isExecutable(folder + "/" + name))
            return folder + "/" + name;
    }
    return {};
}

bool waitForListener(
    const std::string& address, uint16_t port, std::chrono::milliseconds timeout, Pause pause)
{
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    // Only a numeric IPv4 address passes; a host name such as "localhost" returns false without
    // waiting.
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The first attempt comes before the deadline check, so at least one is made whatever the
    // time-out.
    while (!accepts(where)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pause(s_pollInterval);
    }
    return true;
}

} // namespace testsupport
