#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// Where the room nodes' shared Redis is: "redis://[[USER]:PASSWORD@]HOST:PORT". The
// password never appears in a log line; text() leaves it out.
struct RedisAddress {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;

    // "HOST:PORT", for log lines.
    std::string text() const;
};

// Reads a redis:// URL into `address`; otherwise returns what is wrong with it.
std::string parseRedisUrl(std::string_view text, RedisAddress& address);

} // namespace server
