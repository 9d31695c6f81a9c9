/*
 * Turns AMF0 bytes into AmfValue trees by recursive descent. decode() starts decodeValue() at
 * depth 0; that reads a marker byte and then the payload the marker selects, and for objects it
 * goes through decodeProperties(), which calls back into decodeValue() for each member. The read
 * helpers check the bytes left before they move m_position, so it never passes the end of m_input.
 * The first failure is kept in m_error and turns later decode() calls into errors.
 */
#include "rtmp/AmfDecoder.h"

#include "rtmp/BigEndian.h"

#include <algorithm>
#include <utility>

namespace rtmp {

AmfDecoder::AmfDecoder(ByteView input, AmfLimits limits)
    : m_input(input)
    , m_limits(limits)
{ }

DecodeStatus AmfDecoder::decode(AmfValue& value)
{
    // A failed decode leaves m_position somewhere inside a value, so there is no boundary to
    // resume from and the decoder stays in error.
    if (!m_error.empty())
        return DecodeStatus::Error;
    return decodeValue(value, 0) ? DecodeStatus::Done : DecodeStatus::Error;
}

DecodeStatus AmfDecoder::decodeAll(std::vector<AmfValue>& values)
{
    // Each successful pass takes at least the marker byte, so the loop ends. Values decoded before
    // a failure stay in the vector.
    while (!atEnd()) {
        AmfValue value;
        if (decode(value) != DecodeStatus::Done)
            return DecodeStatus::Error;
        values.push_back(std::move(value));
    }
    // Empty input gives Done, unless an earlier decode() on this object failed at the very last
    // byte.
    return m_error.empty() ? DecodeStatus::Done : DecodeStatus::Error;
}

// `value` is assigned just before each successful return, so a failure leaves the caller's value
// as it was.
bool AmfDecoder::decodeValue(AmfValue& value, size_t depth)
{
    // The count runs across nested values and across decode() calls. With the default limit the
    // 100000th value passes and the 100001st fails.
    if (++m_values > m_limits.maxValues)
        return fail("AMF0: more than " + std::to_string(m_limits.maxValues) + " values");
    uint8_t marker = 0;
    if (!readU8(marker))
        return false;
    switch (marker) {
    case 0x00: { // number
        double number = 0;
        if (!readDouble(number))
            return false;
        value = AmfValue::number(number);
        return true;
    }
    case 0x01: { // boolean
        uint8_t flag = 0;
        if (!readU8(flag))
            return false;
        value = AmfValue::boolean(flag != 0);
        return true;
    }
    case 0x02: // string
    case 0x0C: { // long string
        uint32_t length = 0;
        // The marker picks the width of the length, 2 or 4 bytes; the rest is the same for both
        // forms.
        if (marker == 0x02 ? !readU16(length) : !readU32(length))
            return false;
        std::string text;
        if (!readString(text, length))
            return false;
        value = AmfValue::string(std::move(text));
        return true;
    }
    case 0x03: // object
    case 0x08: // ECMA array
    case 0x10: { // typed object
        // Containers may stand at depths 0 to maxDepth - 1: with a limit of 32, the 33rd one
        // inside another fails before recursing.
        if (depth >= m_limits.maxDepth)
            return fail("AMF0: nesting deeper than " + std::to_string(m_limits.maxDepth));
        // Counted before the members are read, so a member may refer to the object around it:
        // directly inside the first object, reference 0 passes and reference 1 fails until another
        // complex value has begun.
        ++m_complexValues;
        std::string className;
        if (marker == 0x08) {
            uint32_t countHint = 0; // a hint only: peers write 0 or a wrong count
            if (!readU32(countHint))
                return false;
        } else if (marker == 0x10) {
            uint32_t length = 0;
            if (!readU16(length) || !readString(className, length))
                return false;
        }
        std::vector<AmfProperty> properties;
        if (!decodeProperties(properties, depth + 1))
            return false;
        if (marker == 0x03)
            value = AmfValue::object(std::move(properties));
        else if (marker == 0x08)
            value = AmfValue::ecmaArray(std::move(properties));
        else
            value = AmfValue::typedObject(std::move(className), std::move(properties));
        return true;
    }
    case 0x05:
        value = AmfValue::null();
        return true;
    case 0x06:
        value = AmfValue::undefined();
        return true;
    case 0x07: { // reference
        uint32_t index = 0;
        if (!readU16(index))
            return false;
        if (index >= m_complexValues)
            return fail("AMF0: reference " + std::to_string(index) + " to an object not yet seen");
        value = AmfValue::reference(static_cast<uint16_t>(index));
        return true;
    }
    case 0x0A: { // strict array
        if (depth >= m_limits.maxDepth)
            return fail("AMF0: nesting deeper than " + std::to_string(m_limits.maxDepth));
        ++m_complexValues;
        uint32_t count = 0;
        if (!readU32(count))
            return false;
        // Every element takes at least one byte, so a count beyond the bytes left is a lie.
        if (count > m_input.size() - m_position)
            return fail("AMF0: strict array of " + std::to_string(count) + " elements in "
                + std::to_string(m_input.size() - m_position) + " bytes");
        std::vector<AmfValue> elements;
        // The check above bounds count by bytes, but an element takes far more than one byte in
        // memory, so the reservation is also held to maxValues.
        elements.reserve(std::min<size_t>(count, m_limits.maxValues));
        for (uint32_t i = 0; i < count; ++i) {
            AmfValue element;
            if (!decodeValue(element, depth + 1))
                return false;
            elements.push_back(std::move(element));
        }
        value = AmfValue::strictArray(std::move(elements));
        return true;
    }
    case 0x0B: { // date
        double milliseconds = 0;
        uint32_t timezone = 0;
        if (!readDouble(milliseconds) || !readU16(timezone))
            return false;
        // The cast restores the sign: 0xFFC4 is read as 65476 and becomes -60.
        value = AmfValue::date(milliseconds, static_cast<int16_t>(timezone));
        return true;
    }
    // decodeProperties() takes the end marker itself, so one that arrives here stands where a
    // value must begin.
    case 0x09:
        return fail("AMF0: object end outside an object");
    case 0x11:
        return fail("AMF0: AMF3 values are not supported");
    default:
        return fail("AMF0: unsupported type marker " + std::to_string(marker));
    }
}

// Reads name and value pairs until an empty name followed by 0x09. For 00 01 61 05 00 00 09 it
// reads length 1, the name "a" and a null, then length 0 and the end marker.
bool AmfDecoder::decodeProperties(std::vector<AmfProperty>& properties, size_t depth)
{
    for (;;) {
        uint32_t length = 0;
        if (!readU16(length))
            return false;
        if (length == 0) {
            uint8_t marker = 0;
            if (!readU8(marker))
                return false;
            if (marker != 0x09)
                return fail("AMF0: member with an empty name");
            return true;
        }
        AmfProperty property;
        if (!readString(property.name, length) || !decodeValue(property.value, depth))
            return false;
        properties.push_back(std::move(property));
    }
}

bool AmfDecoder::readU8(uint8_t& value)
{
    // m_position is at most the input size, so the unsigned subtraction cannot wrap.
    if (m_input.size() - m_position < 1)
        return fail("AMF0: truncated");
    value = m_input[m_position++];
    return true;
}

// Widens to 32 bits so that a caller can use one length variable for the 2-byte and the 4-byte
// forms.
bool AmfDecoder::readU16(uint32_t& value)
{
    if (m_input.size() - m_position < 2)
        return fail("AMF0: truncated");
    value = detail::getU16(m_input.data() + m_position);
    m_position += 2;
    return true;
}

bool AmfDecoder::readU32(uint32_t& value)
{
    if (m_input.size() - m_position < 4)
        return fail("AMF0: truncated");
    value = detail::getU32(m_input.data() + m_position);
    m_position += 4;
    return true;
}

bool AmfDecoder::readDouble(double& value)
{
    if (m_input.size() - m_position < 8)
        return fail("AMF0: truncated");
    value = detail::getDouble(m_input.data() + m_position);
    m_position += 8;
    return true;
}

bool AmfDecoder::readString(std::string& text, size_t length)
{
    // Comparing with the bytes left cannot overflow, as adding length to m_position could. It
    // comes before the copy, so a false length never sizes the text buffer.
    if (length > m_input.size() - m_position)
        return fail("AMF0: string of " + std::to_string(length) + " bytes with "
            + std::to_string(m_input.size() - m_position) + " left");
    text.assign(reinterpret_cast<const char*>(m_input.data() + m_position), length);
    m_position += length;
    return true;
}

// Keeps the first reason and returns false, so that a caller can record the error and leave in one
// statement.
bool AmfDecoder::fail(std::string reason)
{
    if (m_error.empty())
        m_error = std::move(reason);
    return false;
}

} // namespace rtmp
