#pragma once

#include "server/Config.h"

#include <span>
#include <string>
#include <string_view>

namespace server {

// The outcome of reading the command line: run with `config`, print the help text or the
// version and exit successfully, or print `error` and exit with a failure.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    ServerConfig config;
    std::string error;
};

CommandLine parseCommandLine(std::span<const std::string_view> arguments);
std::string helpText();

// Parses "HOST:PORT" ("[v6]:PORT" for IPv6). False when it is not of that form.
bool parseEndpoint(std::string_view text, Endpoint& endpoint);
// "HOST:PORT", the host in brackets when it is IPv6: what parseEndpoint reads.
std::string endpointText(std::string_view host, uint16_t port);

} // namespace server
