/*
 * Gives tests a small HTTP client over plain TCP and a reader for metrics text. Each request opens
 * its own connection, and httpGet builds on httpExchange, keeping only the body of a 200 answer.
 * metricSamples needs no network, so it can take such a body directly.
 */
#include "server/support/HttpGet.h"

#include <chrono>
#include <poll.h>
#include <sstream>

namespace server::test {

std::string httpExchange(const asio::ip::tcp::endpoint& server, std::string_view request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect(server, error);
    if (error)
        return {};
    asio::write(socket, asio::buffer(request), error);
    if (error)
        return {};
    std::string response;
    char buffer[16 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Set only after the connect and the write, which rely on blocking; from here a silent server
    // cannot hold the loop past its deadline.
    socket.non_blocking(true, error);
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t count = socket.read_some(asio::buffer(buffer), error);
        if (error == asio::error::would_block) {
            // Waits up to 50 ms for data, so the loop neither spins nor misses the deadline by
            // much.
            pollfd readable {socket.native_handle(), POLLIN, 0};
            ::poll(&readable, 1, 50);
            continue;
        }
        // The server closing the connection also arrives as an error, and what was read so far is
        // still returned.
        if (error)
            break;
        response.append(buffer, count);
    }
    return response;
}

std::string httpGet(const asio::ip::tcp::endpoint& server, std::string_view path)
{
    const std::string response =
        httpExchange(server, "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n\r\n");
    const size_t body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.1 200 ") || body == std::string::npos)
        return {};
    return response.substr(body + 4);
}

std::map<std::string, double> metricSamples(const std::string& text)
{
    std::map<std::string, double> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the last space because label values may hold spaces: a{b="x y"} 3 gives the
        // key a{b="x y"} and the value 3.
        const size_t space = line.rfind(' ');
        result[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return result;
}

} // namespace server::test
