#pragma once

#include <string_view>

namespace server {

// Writes one line to stderr: "zendra-server: HH:MM:SS.mmm text". The server's only log.
void logLine(std::string_view text);

} // namespace server
