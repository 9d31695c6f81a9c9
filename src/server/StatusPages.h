#pragma once

#include "server/HttpStatus.h"

#include <optional>
#include <string>
#include <string_view>

namespace server {

class Server;

// The pages of the HTTP status listener, read from the running server (its main thread
// only; the relay's threads are asked in turn):
// - /healthz: "ok" while the server runs.
// - /metrics: Prometheus text format 0.0.4: connections by application, rooms, members,
//   streams, publishers and players, queued bytes, and the counters of Metrics.
// - /stat: JSON in the spirit of nginx-rtmp's stat page: rooms with their members, streams
//   with their publisher and players.
// Names from peers appear only in /stat, escaped as JSON strings; metric labels carry only
// words of the server's own.
std::optional<HttpStatus::Page> statusPage(Server& server, std::string_view path);

// `text` as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

} // namespace server
