/*
 * Cleans and checks the names that peers send, and recognises the stream calls that need no real
 * work.
 */
#include "server/Names.h"

#include <algorithm>

namespace server {

std::string appName(std::string_view app)
{
    // The query goes first, so that slashes in front of it become trailing: "zendra/?a=1" becomes
    // "zendra/", then "zendra". Without a '?', find() gives npos and substr() keeps everything.
    app = app.substr(0, app.find('?'));
    while (app.ends_with('/'))
        app.remove_suffix(1);
    return std::string(app);
}

std::string streamName(std::string_view name)
{
    return std::string(name.substr(0, name.find('?')));
}

bool isAcceptableName(std::string_view name, size_t maxLength)
{
    if (name.empty() || name.size() > maxLength)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool isStreamHousekeepingCall(std::string_view method)
{
    static constexpr std::string_view methods[] = {"releaseStream", "FCPublish", "FCUnpublish", "FCSubscribe",
        "FCUnsubscribe", "getStreamLength", "_checkbw"};
    return std::find(std::begin(methods), std::end(methods), method) != std::end(methods);
}

} // namespace server
