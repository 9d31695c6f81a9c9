/*
 * Turns the bytes of a fuzz input into names, texts and AMF values. Choices come from the next
 * byte modulo the number of options, so the same input replays the same values. value() and
 * record() call each other, passing a depth that stops the nesting. An exhausted script ends the
 * recursion too: its zero bytes make value() the number 0 and record() an empty ECMA array.
 */
#include "Script.h"

#include "rtmp/AmfDecoder.h"

#include <algorithm>
#include <limits>

namespace fuzz {

using rtmp::AmfValue;

namespace {

// An exhausted script picks the first entry, the client's own name.
const char* const s_names[] = {OwnName, "bob", "", "amy", "x\xff\x00y"};
const char* const s_fields[] = {"a", "txt", "x", "y", "from", "userName", "status", "farID", "role",
    "playname", "protocol", "width", "height", "duration", "framerate", "code", "level"};
const char* const s_texts[] = {"pub", "free", "line", "down", "move", "clear", "NULL", "", "12", "-1e309",
    "onSendMsg", "pen_btn", "ecan_btn", "clear_btn", "cancle_btn", "jiao_btn", "mouseMoveHandler"};

} // namespace

rtmp::Bytes Script::bytes()
{
    // Read in its own statement because the operands of | have no set order: bytes 1 and 2 must
    // give 258, not 513.
    const size_t high = byte();
    return take(high << 8 | byte());
}

std::string Script::text()
{
    const rtmp::Bytes taken = take(byte());
    return std::string(taken.begin(), taken.end());
}

std::vector<AmfValue> Script::values()
{
    const rtmp::Bytes encoded = bytes();
    rtmp::AmfDecoder decoder(encoded);
    std::vector<AmfValue> out;
    decoder.decodeAll(out);
    return out;
}

rtmp::Bytes Script::take(size_t length)
{
    // Clamped to what is left, so the pointers below stay inside the input: 5 asked at offset 8 of
    // 10 gives 2.
    length = std::min(length, m_size - std::min(m_at, m_size));
    rtmp::Bytes out(m_data + m_at, m_data + m_at + length);
    m_at += length;
    return out;
}

std::string name(Script& script)
{
    return script.pick(s_names);
}

std::string textOf(Script& script)
{
    return script.byte() % 2 ? script.pick(s_texts) : script.text();
}

AmfValue record(Script& script, int depth)
{
    AmfValue out = script.byte() % 4 ? AmfValue::object() : AmfValue::ecmaArray();
    // Zero to six members.
    for (int n = script.byte() % 7; n > 0; --n) {
        std::string member = script.byte() % 4 ? script.pick(s_fields) : script.text();
        // AMF0 cannot carry an empty member name (it ends the object): peers never receive one.
        if (member.empty())
            member.push_back('_');
        // Appended rather than set, so that a name may come twice as a hostile peer sends it.
        out.properties().push_back({member, value(script, depth + 1)});
    }
    return out;
}

AmfValue value(Script& script, int depth)
{
    static constexpr double numbers[] = {0, 1, -1, 0.5, 720, 1e9, -0.0, 1e300,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    switch (script.byte() % 7) {
    case 0:
        return AmfValue::number(script.pick(numbers));
    case 1:
        return AmfValue::number(double(script.byte()) * 8);
    case 2:
        return AmfValue::string(name(script));
    case 3:
        return AmfValue::boolean(script.byte() % 2);
    case 4:
        // Members and elements are made at depth + 1, so containers open at depths 0, 1 and 2; at
        // 3 a record becomes null and an array stays empty.
        return depth < 3 ? record(script, depth) : AmfValue::null();
    case 5: {
        std::vector<AmfValue> elements;
        for (int n = depth < 3 ? script.byte() % 4 : 0; n > 0; --n)
            elements.push_back(value(script, depth + 1));
        return AmfValue::strictArray(std::move(elements));
    }
    default:
        return AmfValue::string(textOf(script));
    }
}

} // namespace fuzz
