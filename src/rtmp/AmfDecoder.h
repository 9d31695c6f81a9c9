#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/DecodeStatus.h"

#include <cstddef>
#include <string>
#include <vector>

namespace rtmp {

// Bounds on what one decoder accepts. Every string length and element count read from
// the wire is checked against the bytes that remain before anything is allocated; these
// limits bound what the bytes alone do not: recursion depth and the number of values,
// each of which costs far more memory than the one byte a null takes on the wire.
struct AmfLimits {
    size_t maxDepth = 32;
    size_t maxValues = 100000;
};

// Decodes AMF0 values from one whole message body (the chunk layer has assembled it), so
// running out of bytes is an error here, never InProgress. Supports every AMF0 type but
// the reserved movie clip and record set markers, the XML document, "unsupported" and
// the AMF3 switch; those are errors. References are checked against the complex values
// (objects, arrays, typed objects) seen so far by this decoder.
class AmfDecoder {
public:
    explicit AmfDecoder(ByteView input, AmfLimits limits = {});

    // Decodes the next value: Done or Error.
    DecodeStatus decode(AmfValue& value);
    // Decodes values until the input ends: Done, or Error at the first bad value.
    DecodeStatus decodeAll(std::vector<AmfValue>& values);

    bool atEnd() const { return m_position == m_input.size(); }
    size_t position() const { return m_position; }
    const std::string& error() const { return m_error; }

private:
    bool decodeValue(AmfValue& value, size_t depth);
    bool decodeProperties(std::vector<AmfProperty>& properties, size_t depth);
    bool readU8(uint8_t& value);
    bool readU16(uint32_t& value);
    bool readU32(uint32_t& value);
    bool readDouble(double& value);
    bool readString(std::string& text, size_t length);
    bool fail(std::string reason);

    ByteView m_input;
    AmfLimits m_limits;
    size_t m_position = 0;
    size_t m_values = 0;
    size_t m_complexValues = 0;
    std::string m_error;
};

} // namespace rtmp
