#pragma once

#include <asio.hpp>

#include <map>
#include <string>
#include <string_view>

namespace server::test {

// Sends `request` as given and returns everything the server writes until it closes (at
// most 3 s); empty when nothing could be sent.
std::string httpExchange(const asio::ip::tcp::endpoint& server, std::string_view request);
// The body of GET `path`, or empty unless the answer is 200.
std::string httpGet(const asio::ip::tcp::endpoint& server, std::string_view path);
// "name{labels}" → value, from a Prometheus text exposition.
std::map<std::string, double> metricSamples(const std::string& text);

} // namespace server::test
