/*
 * Converts command and data message bodies between structs and AMF0 bytes. Decoding reads the
 * whole body into a list of values first, checks the leading ones by position, and then moves the
 * rest into the caller's outputs. Both decoders finish their checks before writing those outputs,
 * so a failed call changes nothing but `error`.
 */
#include "rtmp/Commands.h"

#include "rtmp/AmfEncoder.h"

#include <utility>

namespace rtmp {

// The order is what decodeCommand() relies on, since it tells the fields apart by position alone.
Bytes encodeCommand(const Command& command)
{
    Bytes out;
    encodeAmf0(AmfValue::string(command.name), out);
    encodeAmf0(AmfValue::number(command.transactionId), out);
    encodeAmf0(command.commandObject, out);
    encodeAmf0(command.arguments, out);
    return out;
}

DecodeStatus decodeCommand(ByteView payload, const AmfLimits& limits, Command& command, std::string& error)
{
    AmfDecoder decoder(payload, limits);
    std::vector<AmfValue> values;
    // The payload is a complete message body, so running out of input inside a value is as final
    // as a format error: InProgress also becomes Error here.
    if (decoder.decodeAll(values) != DecodeStatus::Done) {
        error = decoder.error();
        return DecodeStatus::Error;
    }
    if (values.empty() || !values[0].isString()) {
        error = "command without a name";
        return DecodeStatus::Error;
    }
    if (values.size() > 1 && !values[1].isNumber()) {
        error = "command " + values[0].asString() + " with a transaction id that is not a number";
        return DecodeStatus::Error;
    }
    command.name = values[0].asString();
    command.transactionId = values.size() > 1 ? values[1].asNumber() : 0;
    // A body of "play", 0, null, "cam" gives a null command object and one argument; a body that
    // stops after the transaction id gets the null from here and no arguments.
    command.commandObject = values.size() > 2 ? std::move(values[2]) : AmfValue::null();
    // The caller may reuse a Command, so arguments of an earlier call have to go first.
    command.arguments.clear();
    for (size_t i = 3; i < values.size(); ++i)
        command.arguments.push_back(std::move(values[i]));
    return DecodeStatus::Done;
}

Bytes encodeDataMessage(std::string_view name, const std::vector<AmfValue>& arguments)
{
    Bytes out;
    encodeAmf0(AmfValue::string(std::string(name)), out);
    encodeAmf0(arguments, out);
    return out;
}

DecodeStatus decodeDataMessage(ByteView payload, const AmfLimits& limits, std::string& name,
    std::vector<AmfValue>& arguments, std::string& error)
{
    AmfDecoder decoder(payload, limits);
    std::vector<AmfValue> values;
    if (decoder.decodeAll(values) != DecodeStatus::Done) {
        error = decoder.error();
        return DecodeStatus::Error;
    }
    if (values.empty() || !values[0].isString()) {
        error = "data message without a name";
        return DecodeStatus::Error;
    }
    name = values[0].asString();
    // The check above guarantees at least one value, so begin() + 1 is valid; a body with just a
    // name leaves `arguments` empty.
    arguments.assign(std::make_move_iterator(values.begin() + 1), std::make_move_iterator(values.end()));
    return DecodeStatus::Done;
}

AmfValue makeStatusInfo(std::string_view level, std::string_view code, std::string_view description)
{
    return AmfValue::object({
        {"level", AmfValue::string(std::string(level))},
        {"code", AmfValue::string(std::string(code))},
        {"description", AmfValue::string(std::string(description))},
    });
}

} // namespace rtmp
