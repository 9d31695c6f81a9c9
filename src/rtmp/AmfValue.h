#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtmp {

struct AmfProperty;

// One AMF0 value, as the command, data and shared records of RTMP carry them.
//
// Objects, ECMA arrays and typed objects keep their members in wire order; a name may
// occur twice on the wire and both are kept (find() returns the first). Strings are UTF-8
// bytes as received, not validated: the AMF0 short and long string forms decode to the one
// String type, and the encoder picks the form by length. A Reference stays the index it
// was on the wire; it is never resolved into a copy, so a small message cannot expand into
// a large tree. The object-end marker belongs to the codec and is not a value.
class AmfValue {
public:
    enum class Type {
        Number,
        Boolean,
        String,
        Object,
        Null,
        Undefined,
        Reference,
        EcmaArray,
        StrictArray,
        Date,
        TypedObject,
    };

    AmfValue(); // Undefined
    // Defined where AmfProperty is complete.
    ~AmfValue();
    AmfValue(const AmfValue& other);
    AmfValue(AmfValue&& other) noexcept;
    AmfValue& operator=(const AmfValue& other);
    AmfValue& operator=(AmfValue&& other) noexcept;

    static AmfValue number(double value);
    static AmfValue boolean(bool value);
    static AmfValue string(std::string value);
    // (No default arguments of these vector types: AmfProperty is incomplete here.)
    static AmfValue object();
    static AmfValue object(std::vector<AmfProperty> properties);
    static AmfValue null();
    static AmfValue undefined();
    static AmfValue reference(uint16_t index);
    static AmfValue ecmaArray();
    static AmfValue ecmaArray(std::vector<AmfProperty> properties);
    static AmfValue strictArray();
    static AmfValue strictArray(std::vector<AmfValue> elements);
    // Milliseconds since 1970-01-01 UTC; the time zone field is carried but, as in every
    // AMF0 peer, has no meaning.
    static AmfValue date(double milliseconds, int16_t timezone = 0);
    static AmfValue typedObject(std::string className);
    static AmfValue typedObject(std::string className, std::vector<AmfProperty> properties);

    Type type() const { return m_type; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isBoolean() const { return m_type == Type::Boolean; }
    bool isString() const { return m_type == Type::String; }
    bool isNull() const { return m_type == Type::Null; }
    bool isUndefined() const { return m_type == Type::Undefined; }
    bool isStrictArray() const { return m_type == Type::StrictArray; }
    // Object, ECMA array or typed object: a value with named members.
    bool hasProperties() const;

    // The value of a Number or a Date; 0 for every other type.
    double asNumber() const { return m_number; }
    // The value of a Boolean; false for every other type.
    bool asBool() const { return m_bool; }
    // The text of a String; empty for every other type.
    const std::string& asString() const { return m_string; }
    const std::string& className() const { return m_className; }
    uint16_t referenceIndex() const { return m_reference; }
    int16_t timezone() const { return m_timezone; }

    // Named members (empty unless hasProperties()).
    const std::vector<AmfProperty>& properties() const { return m_properties; }
    std::vector<AmfProperty>& properties() { return m_properties; }
    // The first member named `name`, or nullptr.
    const AmfValue* find(std::string_view name) const;
    // Replaces the first member named `name`, or appends one. Only for hasProperties().
    void set(std::string_view name, AmfValue value);
    // The text of the member `name` when it is a String; empty otherwise.
    std::string_view stringAt(std::string_view name) const;

    // Elements of a strict array (empty for every other type).
    const std::vector<AmfValue>& elements() const { return m_elements; }
    std::vector<AmfValue>& elements() { return m_elements; }

    bool operator==(const AmfValue& other) const;

private:
    Type m_type = Type::Undefined;
    bool m_bool = false;
    int16_t m_timezone = 0;
    uint16_t m_reference = 0;
    double m_number = 0;
    std::string m_string;
    std::string m_className;
    std::vector<AmfProperty> m_properties;
    std::vector<AmfValue> m_elements;
};

struct AmfProperty {
    std::string name;
    AmfValue value;

    bool operator==(const AmfProperty& other) const;
};

} // namespace rtmp
