// zendra-server: the room application and the live relay of zendraview in one process.

#include "server/CommandLine.h"
#include "server/Log.h"
#include "server/Server.h"

#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

// Every connection holds a descriptor: take what the system allows, and say so when that is
// less than the connection limit needs.
void raiseDescriptorLimit(size_t maxConnections)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr rlim_t Reserve = 32; // listeners, standard streams, the event loop
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < maxConnections + Reserve)
        server::logLine("warning: the descriptor limit (" + std::to_string(limit.rlim_cur)
            + ") is below what " + std::to_string(maxConnections)
            + " connections need; raise it (ulimit -n) or lower --max-connections");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const server::CommandLine commandLine = server::parseCommandLine(arguments);
    switch (commandLine.action) {
    case server::CommandLine::Action::Help:
        std::fputs(server::helpText().c_str(), stdout);
        return 0;
    case server::CommandLine::Action::Version:
        std::puts("zendra-server " ZV_VERSION);
        return 0;
    case server::CommandLine::Action::Error:
        std::fprintf(stderr, "zendra-server: %s\n", commandLine.error.c_str());
        return 2;
    case server::CommandLine::Action::Run:
        break;
    }

    // A peer that goes away mid-write must cost a write error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit(commandLine.config.connectionLimits.maxConnections);

    server::Server server(commandLine.config);
    // The handlers are in place before the ports open: whoever sees a port accept may signal at once.
    // There is no configuration file to reload; a hang-up (a closed terminal, an operator's
    // reload habit) must not end the service.
    asio::signal_set hangUps(server.io(), SIGHUP);
    std::function<void(const std::error_code&, int)> onHangUp = [&](const std::error_code& error, int) {
        if (error)
            return;
        server::logLine("signal SIGHUP received: ignored");
        hangUps.async_wait(onHangUp);
    };
    hangUps.async_wait(onHangUp);
    asio::signal_set signals(server.io(), SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code& error, int signal) {
        if (error)
            return;
        server::logLine(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " received");
        hangUps.cancel(); // its wait would keep the loop running
        server.stop();
    });
    if (server.listen())
        return 1; // the server has said which address failed
    server.run();
    server::logLine("stopped");
    return 0;
}
