#pragma once

#include "rtmp/AmfDecoder.h"
#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/DecodeStatus.h"

#include <string>
#include <string_view>
#include <vector>

namespace rtmp {

// The body of a command message: a method name, a transaction id (0 when no reply is
// asked for), a command object (null for most calls) and the call's arguments.
struct Command {
    std::string name;
    double transactionId = 0;
    AmfValue commandObject = AmfValue::null();
    std::vector<AmfValue> arguments;
};

Bytes encodeCommand(const Command& command);

// Decodes an AMF0 command body. Error when the name is missing or not a string, the
// transaction id not a number, or a value breaks the AMF0 format or `limits`; `error`
// says why. A missing transaction id or command object reads as 0 and null.
DecodeStatus decodeCommand(ByteView payload, const AmfLimits& limits, Command& command, std::string& error);

// A data message body: a name ("onMetaData", "@setDataFrame", …) and its values.
Bytes encodeDataMessage(std::string_view name, const std::vector<AmfValue>& arguments);
DecodeStatus decodeDataMessage(ByteView payload, const AmfLimits& limits, std::string& name,
    std::vector<AmfValue>& arguments, std::string& error);

// The info record of onStatus, _result and _error: an object with level ("status",
// "warning" or "error"), code ("NetStream.Play.Start") and description, in that order.
AmfValue makeStatusInfo(std::string_view level, std::string_view code, std::string_view description);

} // namespace rtmp
