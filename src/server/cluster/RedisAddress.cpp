#include "server/cluster/RedisAddress.h"

#include "server/CommandLine.h"

#include <algorithm>

namespace server {

std::string RedisAddress::text() const
{
    return endpointText(host, port);
}

std::string parseRedisUrl(std::string_view text, RedisAddress& address)
{
    constexpr std::string_view Scheme = "redis://";
    if (!text.starts_with(Scheme))
        return "it must start with redis://";
    std::string_view rest = text.substr(Scheme.size());
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    RedisAddress parsed;
    // The password may hold '@' and ':'; the host part cannot hold '@'.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        // The first colon ends the user, so "app:p@s:1@cache:6379" gives user "app" and password
        // "p@s:1".
        const size_t colon = credentials.find(':');
        if (colon == std::string_view::npos)
            return "the part before '@' must be [USER]:PASSWORD";
        parsed.user = std::string(credentials.substr(0, colon));
        parsed.password = std::string(credentials.substr(colon + 1));
        // RedisClient takes an empty password as "send no AUTH", so "app:@cache:6379" is refused
        // here.
        if (parsed.password.empty())
            return "the password after ':' is empty";
        rest = rest.substr(at + 1);
    }
    Endpoint where;
    if (!parseEndpoint(rest, where) || where.port == 0)
        return "it needs a host and a port from 1 to 65535";
    if (!std::all_of(
            where.host.begin(), where.host.end(), [](char c) { return c > ' ' && c != 0x7f && c != '/'; }))
        return "the host has spaces, slashes or control characters";
    parsed.host = where.host;
    parsed.port = where.port;
    address = std::move(parsed);
    return {};
}

} // namespace server
