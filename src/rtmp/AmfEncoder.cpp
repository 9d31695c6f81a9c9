/*
 * Writes AmfValue trees as AMF0 bytes at the end of a buffer. encodeAmf0() puts a marker chosen by
 * the value's type and then its payload; for types with named members it hands over to
 * putProperties(), which calls encodeAmf0() again for each member. The output is built in one
 * forward pass, with lengths and counts taken from the containers before their contents are
 * written.
 */
#include "rtmp/AmfEncoder.h"

#include "rtmp/BigEndian.h"

#include <cassert>

namespace rtmp {
namespace {

// These are the bytes that AmfDecoder::decodeValue() switches on, so the two must change together.
enum Marker : uint8_t {
    NumberMarker = 0x00,
    BooleanMarker = 0x01,
    StringMarker = 0x02,
    ObjectMarker = 0x03,
    NullMarker = 0x05,
    UndefinedMarker = 0x06,
    ReferenceMarker = 0x07,
    EcmaArrayMarker = 0x08,
    ObjectEndMarker = 0x09,
    StrictArrayMarker = 0x0A,
    DateMarker = 0x0B,
    LongStringMarker = 0x0C,
    TypedObjectMarker = 0x10,
};

void putShortString(Bytes& out, const std::string& text)
{
    assert(text.size() <= 0xFFFF && "AMF0 member and class names are at most 65535 bytes");
    // The cut length is used for both the prefix and the copy, so even a shortened name leaves
    // output that a reader can follow.
    const size_t length = text.size() <= 0xFFFF ? text.size() : 0xFFFF;
    detail::putU16(out, static_cast<uint32_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

void putProperties(Bytes& out, const std::vector<AmfProperty>& properties)
{
    for (const AmfProperty& property : properties) {
        putShortString(out, property.name);
        encodeAmf0(property.value, out);
    }
    // An empty name and the end marker close the list. An object with the member "a" set to true
    // becomes 03 00 01 61 01 01 00 00 09.
    detail::putU16(out, 0);
    detail::putU8(out, ObjectEndMarker);
}

} // namespace

void encodeAmf0(const AmfValue& value, Bytes& out)
{
    using Type = AmfValue::Type;
    switch (value.type()) {
    case Type::Number:
        detail::putU8(out, NumberMarker);
        detail::putDouble(out, value.asNumber());
        return;
    case Type::Boolean:
        detail::putU8(out, BooleanMarker);
        detail::putU8(out, value.asBool() ? 1 : 0);
        return;
    case Type::String: {
        const std::string& text = value.asString();
        // The short form's 16-bit length reaches 65535; a text of 65536 bytes is the first to take
        // the long form.
        if (text.size() <= 0xFFFF) {
            detail::putU8(out, StringMarker);
            detail::putU16(out, static_cast<uint32_t>(text.size()));
        } else {
            detail::putU8(out, LongStringMarker);
            detail::putU32(out, static_cast<uint32_t>(text.size()));
        }
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    case Type::Object:
        detail::putU8(out, ObjectMarker);
        putProperties(out, value.properties());
        return;
    case Type::Null:
        detail::putU8(out, NullMarker);
        return;
    case Type::Undefined:
        detail::putU8(out, UndefinedMarker);
        return;
    case Type::Reference:
        detail::putU8(out, ReferenceMarker);
        detail::putU16(out, value.referenceIndex());
        return;
    case Type::EcmaArray:
        detail::putU8(out, EcmaArrayMarker);
        // The count goes before the members, but the end marker still closes them; AmfDecoder
        // reads the count and does not rely on it.
        detail::putU32(out, static_cast<uint32_t>(value.properties().size()));
        putProperties(out, value.properties());
        return;
    case Type::StrictArray:
        detail::putU8(out, StrictArrayMarker);
        detail::putU32(out, static_cast<uint32_t>(value.elements().size()));
        // Elements have no names and no end marker, so the count before them alone tells a reader
        // where the array stops.
        for (const AmfValue& element : value.elements())
            encodeAmf0(element, out);
        return;
    case Type::Date:
        detail::putU8(out, DateMarker);
        detail::putDouble(out, value.asNumber());
        // A negative time zone goes out in two's complement: -60 becomes FF C4.
        detail::putU16(out, static_cast<uint16_t>(value.timezone()));
        return;
    case Type::TypedObject:
        detail::putU8(out, TypedObjectMarker);
        putShortString(out, value.className());
        putProperties(out, value.properties());
        return;
    }
}

// Writes the values back to back with no count or separator, the form that AmfDecoder::decodeAll()
// reads until its input ends.
void encodeAmf0(std::span<const AmfValue> values, Bytes& out)
{
    for (const AmfValue& value : values)
        encodeAmf0(value, out);
}

} // namespace rtmp
