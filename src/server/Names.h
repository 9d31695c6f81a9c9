#pragma once

#include <string>
#include <string_view>

namespace server {

// The application name of a connect call without a query and trailing slashes: clients
// given "rtmp://host/zendra/" send "zendra/" or "zendra".
std::string appName(std::string_view app);

// A stream name without its query ("meeting?token=…" plays "meeting"), as nginx-rtmp does.
std::string streamName(std::string_view name);

// A name a member may go by: 1 to maxLength bytes and no control characters, so that it
// can appear in a log line and a roster without surprises.
bool isAcceptableName(std::string_view name, size_t maxLength);

// Calls that publishers and players make around their streams (releaseStream, FCPublish,
// FCSubscribe, getStreamLength, …), which a live server answers with an empty _result.
bool isStreamHousekeepingCall(std::string_view method);

} // namespace server
