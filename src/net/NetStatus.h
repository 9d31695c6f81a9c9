#pragma once

#include "rtmp/AmfValue.h"

#include <string>
#include <string_view>

namespace net {

// One status report of a NetConnection or NetStream: the info record of an onStatus call or
// of a connect reply, or one the layer raises itself ("NetConnection.Connect.Failed",
// "NetStream.Buffer.Full"). `code` decides what it means; `level` is "status", "warning" or
// "error"; `info` is the whole record, with whatever else the server put in it.
struct NetStatus {
    std::string code;
    std::string level;
    std::string description;
    rtmp::AmfValue info;

    // A report raised by this layer; `info` holds the same three members.
    static NetStatus make(std::string_view level, std::string_view code, std::string_view description);
    // A report the server sent. Where the record lacks a code or level, the fallbacks stand in,
    // so that a listener always has a code to decide on.
    static NetStatus fromInfo(const rtmp::AmfValue& info, std::string_view fallbackLevel = "status",
        std::string_view fallbackCode = {});
};

} // namespace net
