/*
 * Builds, searches and compares AMF0 values. One class holds a field for each kind of payload, and
 * m_type tells which of them count. The factories start from a default value, set the type and
 * fill the fields it uses, so the others keep their defaults and the accessors can return them
 * without checking the type. Members are held in a plain vector, which makes lookup linear but
 * keeps their order.
 */
#include "rtmp/AmfValue.h"

#include <utility>

namespace rtmp {

AmfValue::AmfValue() = default;
AmfValue::~AmfValue() = default;
AmfValue::AmfValue(const AmfValue& other) = default;
// Being noexcept lets std::vector move elements when it grows; otherwise it would copy whole
// subtrees. A moved-from value keeps its m_type, though its contents are gone.
AmfValue::AmfValue(AmfValue&& other) noexcept = default;
AmfValue& AmfValue::operator=(const AmfValue& other) = default;
AmfValue& AmfValue::operator=(AmfValue&& other) noexcept = default;

AmfValue AmfValue::number(double value)
{
    AmfValue v;
    v.m_type = Type::Number;
    v.m_number = value;
    return v;
}

AmfValue AmfValue::boolean(bool value)
{
    AmfValue v;
    v.m_type = Type::Boolean;
    v.m_bool = value;
    return v;
}

AmfValue AmfValue::string(std::string value)
{
    AmfValue v;
    v.m_type = Type::String;
    v.m_string = std::move(value);
    return v;
}

AmfValue AmfValue::object()
{
    return object(std::vector<AmfProperty>());
}

AmfValue AmfValue::object(std::vector<AmfProperty> properties)
{
    AmfValue v;
    v.m_type = Type::Object;
    v.m_properties = std::move(properties);
    return v;
}

AmfValue AmfValue::null()
{
    AmfValue v;
    v.m_type = Type::Null;
    return v;
}

// A default-constructed value already has this type.
AmfValue AmfValue::undefined()
{
    return AmfValue();
}

AmfValue AmfValue::reference(uint16_t index)
{
    AmfValue v;
    v.m_type = Type::Reference;
    v.m_reference = index;
    return v;
}

AmfValue AmfValue::ecmaArray()
{
    return ecmaArray(std::vector<AmfProperty>());
}

AmfValue AmfValue::ecmaArray(std::vector<AmfProperty> properties)
{
    AmfValue v;
    v.m_type = Type::EcmaArray;
    v.m_properties = std::move(properties);
    return v;
}

AmfValue AmfValue::strictArray()
{
    return strictArray(std::vector<AmfValue>());
}

AmfValue AmfValue::strictArray(std::vector<AmfValue> elements)
{
    AmfValue v;
    v.m_type = Type::StrictArray;
    v.m_elements = std::move(elements);
    return v;
}

// Shares m_number with Number, so asNumber() serves both; m_type keeps the two apart in
// comparisons.
AmfValue AmfValue::date(double milliseconds, int16_t timezone)
{
    AmfValue v;
    v.m_type = Type::Date;
    v.m_number = milliseconds;
    v.m_timezone = timezone;
    return v;
}

AmfValue AmfValue::typedObject(std::string className)
{
    return typedObject(std::move(className), std::vector<AmfProperty>());
}

AmfValue AmfValue::typedObject(std::string className, std::vector<AmfProperty> properties)
{
    AmfValue v;
    v.m_type = Type::TypedObject;
    v.m_className = std::move(className);
    v.m_properties = std::move(properties);
    return v;
}

bool AmfValue::hasProperties() const
{
    return m_type == Type::Object || m_type == Type::EcmaArray || m_type == Type::TypedObject;
}

// The pointer leads into m_properties, so a set() that appends a member may leave it dangling.
// Types without members have an empty list and give nullptr.
const AmfValue* AmfValue::find(std::string_view name) const
{
    for (const AmfProperty& property : m_properties) {
        if (property.name == name)
            return &property.value;
    }
    return nullptr;
}

// Replacing keeps the member's place in the order, and later members of the same name stay as they
// are. `value` is taken by value, so a member of this same object can be passed: it is copied
// before the vector grows.
void AmfValue::set(std::string_view name, AmfValue value)
{
    for (AmfProperty& property : m_properties) {
        if (property.name == name) {
            property.value = std::move(value);
            return;
        }
    }
    m_properties.push_back({std::string(name), std::move(value)});
}

// The view points into the member's own text, so it must not outlive that member or a change to
// it. A missing member, one of another type and an empty string all give the same empty result.
std::string_view AmfValue::stringAt(std::string_view name) const
{
    const AmfValue* value = find(name);
    return value && value->isString() ? std::string_view(value->m_string) : std::string_view();
}

// Compares the type first, so an object and an ECMA array with equal members differ, as do Null
// and Undefined.
bool AmfValue::operator==(const AmfValue& other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Number:
        // Plain floating-point comparison: a NaN is unequal even to itself, while 0.0 equals -0.0.
        return m_number == other.m_number;
    case Type::Boolean:
        return m_bool == other.m_bool;
    case Type::String:
        return m_string == other.m_string;
    case Type::Null:
    case Type::Undefined:
        return true;
    case Type::Reference:
        // References compare by index alone; what they point to is not looked up.
        return m_reference == other.m_reference;
    case Type::Object:
    case Type::EcmaArray:
        // Compares member by member in order, so the same names and values in a different order
        // are unequal.
        return m_properties == other.m_properties;
    case Type::TypedObject:
        return m_className == other.m_className && m_properties == other.m_properties;
    case Type::StrictArray:
        return m_elements == other.m_elements;
    case Type::Date:
        return m_number == other.m_number && m_timezone == other.m_timezone;
    }
    // Reached only if m_type holds something outside the enum.
    return false;
}

bool AmfProperty::operator==(const AmfProperty& other) const
{
    return name == other.name && value == other.value;
}

} // namespace rtmp
