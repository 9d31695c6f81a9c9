#pragma once

#include "rtmp/AmfValue.h"

#include <functional>

namespace net {

// Receives the reply to one NetConnection::call(). A call with a responder that has either
// handler asks the server for a reply; a call without one asks for none.
//  result: the server's _result; gets its first argument (undefined when it has none).
//  status: the server's _error; gets its first argument, normally an info record with level,
//          code and description.
// Neither runs when the connection closes first.
struct Responder {
    std::function<void(const rtmp::AmfValue& result)> result;
    std::function<void(const rtmp::AmfValue& info)> status;

    bool expectsReply() const { return result || status; }
};

} // namespace net
