#pragma once

#include "server/Server.h"

#include <future>
#include <thread>
#include <type_traits>

namespace server::test {

// A zendra-server on its own thread, both listeners on free ports of 127.0.0.1 unless the
// configuration names others, with time-outs short enough for tests and the live relay on
// three threads whatever the machine, so every relay test crosses threads. Destroying it
// stops it.
class TestServer {
public:
    static ServerConfig quickConfig()
    {
        ServerConfig config;
        config.room = {"127.0.0.1", 0};
        config.live = {"127.0.0.1", 0};
        config.tick = std::chrono::milliseconds(20);
        config.connectionLimits.probeAfter = std::chrono::milliseconds(200);
        config.connectionLimits.probeTimeout = std::chrono::milliseconds(400);
        config.relayThreads = 3;
        return config;
    }

    explicit TestServer(ServerConfig config = quickConfig())
        : m_server(std::move(config))
    {
        m_listening = !m_server.listen();
        m_thread = std::thread([this] { m_server.run(); });
    }
    ~TestServer()
    {
        m_server.stop();
        m_thread.join();
    }

    bool isListening() const { return m_listening; }
    asio::ip::tcp::endpoint room() const { return m_server.roomEndpoint(); }
    asio::ip::tcp::endpoint live() const { return m_server.liveEndpoint(); }

    // Runs `f(server)` on the server's main thread and returns its result.
    template<class F> auto onServer(F f) -> std::invoke_result_t<F, Server&>
    {
        using R = std::invoke_result_t<F, Server&>;
        std::promise<R> done;
        asio::post(m_server.io(), [&] {
            if constexpr (std::is_void_v<R>) {
                f(m_server);
                done.set_value();
            } else {
                done.set_value(f(m_server));
            }
        });
        return done.get_future().get();
    }

private:
    Server m_server;
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace server::test
