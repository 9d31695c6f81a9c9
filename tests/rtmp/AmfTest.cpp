/*
 * Checks the AMF0 encoder against hand-written bytes, then the decoder against the encoder's
 * output and against broken input. Most decoder tests build a byte buffer, decode one value and
 * look at the status, and on failure also at the error text. The limits on nesting and on the
 * number of values are tested with input that is well formed, so that nothing but the limit can
 * refuse it.
 */
#include "rtmp/AmfDecoder.h"
#include "rtmp/AmfEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using rtmp::AmfDecoder;
using rtmp::AmfLimits;
using rtmp::AmfValue;
using rtmp::Bytes;
using rtmp::DecodeStatus;

namespace {

// The encoder appends to its buffer, so starting with an empty one gives the bytes of this value
// alone.
Bytes encode(const AmfValue& value)
{
    Bytes out;
    rtmp::encodeAmf0(value, out);
    return out;
}

// Tests index these members by position: "a" is 0, "x" is 1 and "y" is 2.
AmfValue roomMessage()
{
    return AmfValue::object(
        {{"a", AmfValue::string("down")}, {"x", AmfValue::number(12.5)}, {"y", AmfValue::number(-3)}});
}

} // namespace

TEST(Amf0, EncodesTheWireBytesOfEachType)
{
    struct Case {
        const char* name;
        AmfValue value;
        Bytes bytes;
    };
    // Numbers are big-endian doubles, so 1.5 starts with 3F F8. A date is such a double followed
    // by a signed 16-bit zone, where -60 becomes FF C4. Objects and ECMA arrays close with an
    // empty name and 09, while a strict array ends by its count.
    const Case cases[] = {
        {"number", AmfValue::number(1.5), {0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"boolean", AmfValue::boolean(true), {0x01, 0x01}},
        {"string", AmfValue::string("ab"), {0x02, 0x00, 0x02, 'a', 'b'}},
        {"null", AmfValue::null(), {0x05}},
        {"undefined", AmfValue::undefined(), {0x06}},
        {"object", AmfValue::object({{"a", AmfValue::boolean(false)}}),
            {0x03, 0, 1, 'a', 0x01, 0x00, 0, 0, 0x09}},
        {"ecma array", AmfValue::ecmaArray({{"k", AmfValue::null()}}),
            {0x08, 0, 0, 0, 1, 0, 1, 'k', 0x05, 0, 0, 0x09}},
        {"strict array", AmfValue::strictArray({AmfValue::null(), AmfValue::undefined()}),
            {0x0A, 0, 0, 0, 2, 0x05, 0x06}},
        {"date", AmfValue::date(0, -60), {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4}},
        {"typed object", AmfValue::typedObject("C", {}), {0x10, 0, 1, 'C', 0, 0, 0x09}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode(c.value), c.bytes) << c.name;
}

TEST(Amf0, RoundTripsEveryTypeNestedInOrder)
{
    // A roster-like reply: a strict array of records, beside every other type.
    AmfValue member = AmfValue::object({
        {"userName", AmfValue::string("User-123456")},
        {"farID", AmfValue::string("f1")},
        {"status", AmfValue::string("pub")},
    });
    // The 70000-byte string does not fit a 16-bit length and so needs the long string form. The
    // reference to 1 is valid because the outer object and several nested values come before it.
    AmfValue all = AmfValue::object({
        {"zeta", AmfValue::number(-0.25)}, {"alpha", AmfValue::boolean(false)},
        {"text", AmfValue::string("聊天 text")}, {"long", AmfValue::string(std::string(70000, 'x'))},
        {"roster", AmfValue::strictArray({member, member})},
        {"map", AmfValue::ecmaArray({{"b", AmfValue::null()}, {"a", AmfValue::undefined()}})},
        {"when", AmfValue::date(1.7e12, 120)},
        {"typed", AmfValue::typedObject("flex.Point", {{"x", AmfValue::number(1)}})},
        {"again", AmfValue::reference(1)}, {"zeta", AmfValue::number(2)}, // a repeated name stays, in place
    });
    const Bytes bytes = encode(all);
    AmfDecoder decoder(bytes);
    AmfValue decoded;
    ASSERT_EQ(decoder.decode(decoded), DecodeStatus::Done) << decoder.error();
    EXPECT_TRUE(decoder.atEnd());
    EXPECT_EQ(decoded, all);
    // Both "zeta" members count towards the ten, and find() below returns the first of them, -0.25
    // and not 2.
    ASSERT_EQ(decoded.properties().size(), 10u);
    EXPECT_EQ(decoded.properties()[0].name, "zeta");
    EXPECT_EQ(decoded.properties()[1].name, "alpha");
    EXPECT_EQ(decoded.find("zeta")->asNumber(), -0.25);
    EXPECT_EQ(decoded.find("long")->asString().size(), 70000u);
    EXPECT_EQ(bytes[bytes.size() - 1], 0x09);
}

TEST(Amf0, LongStringFormDecodesToAString)
{
    // Marker 0C has a four-byte length. The result must equal an ordinary string, so callers
    // cannot tell which form was on the wire.
    const Bytes bytes = {0x0C, 0, 0, 0, 3, 'a', 'b', 'c'};
    AmfDecoder decoder(bytes);
    AmfValue value;
    ASSERT_EQ(decoder.decode(value), DecodeStatus::Done);
    EXPECT_EQ(value, AmfValue::string("abc"));
}

TEST(Amf0, EcmaArrayCountIsOnlyAHint)
{
    // Peers write 0 (or any number) and end the array with the end marker.
    const Bytes bytes = {
        0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 'w', 0x00, 0x40, 0x94, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
    AmfDecoder decoder(bytes);
    AmfValue value;
    ASSERT_EQ(decoder.decode(value), DecodeStatus::Done) << decoder.error();
    // 40 94 followed by zeros is 1.25 times 2 to the 10th, which is 1280. Reaching it shows that
    // the count of FFFFFFFF was not held against the input.
    EXPECT_EQ(value.find("w")->asNumber(), 1280);
}

TEST(Amf0, EveryTruncationIsAnErrorNotACrash)
{
    AmfValue value = AmfValue::strictArray({roomMessage(), AmfValue::date(5), AmfValue::string("tail"),
        AmfValue::typedObject("T", {{"k", AmfValue::boolean(true)}})});
    const Bytes bytes = encode(value);
    // Each proper prefix is incomplete, the empty one included, because the outer array promises
    // four elements. The decoder reports Error for them and not InProgress: it expects the whole
    // value at once.
    for (size_t length = 0; length < bytes.size(); ++length) {
        AmfDecoder decoder(rtmp::ByteView(bytes.data(), length));
        AmfValue out;
        EXPECT_EQ(decoder.decode(out), DecodeStatus::Error) << "length " << length;
        EXPECT_FALSE(decoder.error().empty());
    }
}

TEST(Amf0, RejectsMalformedAndHostileInput)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason; // a part of the error text
    };
    // The expected texts quote the declared sizes: 40 00 is 16384 and marker 42 is 66. A strict
    // array element takes at least one byte, so a count above the bytes left can be refused before
    // anything is reserved. In "reference ahead" only the array itself has begun, so there is no
    // index 1 yet.
    const Case cases[] = {
        {"string longer than the input", {0x02, 0xFF, 0xFF, 'a'}, "string of 65535 bytes"},
        {"long string of 4 GiB", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, "string of 4294967295 bytes"},
        {"member name longer than the input", {0x03, 0x40, 0x00, 'a'}, "string of 16384 bytes"},
        {"strict array count beyond the input", {0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0x05}, "strict array of"},
        {"reference to nothing", {0x07, 0x00, 0x00}, "reference 0"},
        {"reference ahead", {0x0A, 0, 0, 0, 1, 0x07, 0x00, 0x01}, "reference 1"},
        {"object end alone", {0x09}, "object end"},
        {"empty member name", {0x03, 0, 0, 0x05}, "empty name"},
        {"AMF3 switch", {0x11, 0x01}, "AMF3"},
        {"movie clip", {0x04}, "unsupported type marker 4"},
        {"unknown marker", {0x42}, "unsupported type marker 66"},
        {"object without end", {0x03, 0, 1, 'a', 0x05}, "truncated"},
    };
    for (const Case& c : cases) {
        AmfDecoder decoder(c.bytes);
        AmfValue value;
        EXPECT_EQ(decoder.decode(value), DecodeStatus::Error) << c.name;
        // A part of the text is enough, so the wording around it can change without breaking the
        // row.
        EXPECT_NE(decoder.error().find(c.reason), std::string::npos) << c.name << ": " << decoder.error();
    }
}

TEST(Amf0, BoundsNestingDepth)
{
    // A nesting bomb: 10000 strict arrays of one element each.
    Bytes bomb;
    // Each level is the strict array marker and a count of 1, five bytes in all, so 50000 bytes
    // would recurse 10000 deep without a bound.
    for (int i = 0; i < 10000; ++i)
        bomb.insert(bomb.end(), {0x0A, 0, 0, 0, 1});
    bomb.push_back(0x05);
    AmfDecoder decoder(bomb);
    AmfValue value;
    EXPECT_EQ(decoder.decode(value), DecodeStatus::Error);
    EXPECT_NE(decoder.error().find("nesting deeper than 32"), std::string::npos) << decoder.error();

    // Objects count too, and exactly the limit is fine.
    AmfValue nested = AmfValue::null();
    // The innermost null adds no level: 32 objects around it decode, and the one wrapped around
    // them below makes 33 and fails.
    for (int i = 0; i < 32; ++i)
        nested = AmfValue::object({{"o", nested}});
    const Bytes ok = encode(nested);
    AmfDecoder okDecoder(ok);
    EXPECT_EQ(okDecoder.decode(value), DecodeStatus::Done) << okDecoder.error();
    const Bytes deeper = encode(AmfValue::object({{"o", nested}}));
    AmfDecoder deepDecoder(deeper);
    EXPECT_EQ(deepDecoder.decode(value), DecodeStatus::Error);
}

TEST(Amf0, BoundsTheNumberOfValues)
{
    // 1 MB of nulls would cost far more memory decoded than on the wire.
    Bytes many = {0x0A, 0x00, 0x0F, 0x42, 0x40}; // 1,000,000 elements
    // The new bytes are all 05, one null each, so the array really holds the million elements it
    // declares. The count check therefore passes, and the limit on values has to stop it.
    many.resize(many.size() + 1000000, 0x05);
    // The first limit is the nesting depth, the second the number of values.
    AmfDecoder decoder(many, AmfLimits {32, 1000});
    AmfValue value;
    EXPECT_EQ(decoder.decode(value), DecodeStatus::Error);
    EXPECT_NE(decoder.error().find("more than 1000 values"), std::string::npos) << decoder.error();
}

TEST(Amf0, DecodeAllReadsASequence)
{
    Bytes bytes;
    rtmp::encodeAmf0(AmfValue::string("onMetaData"), bytes);
    rtmp::encodeAmf0(roomMessage(), bytes);
    AmfDecoder decoder(bytes);
    // decodeAll() goes on to the end of the input, so the two values encoded back to back arrive
    // as two entries.
    std::vector<AmfValue> values;
    ASSERT_EQ(decoder.decodeAll(values), DecodeStatus::Done);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].stringAt("a"), "down");
    EXPECT_EQ(values[1].stringAt("x"), ""); // not a string
    EXPECT_EQ(values[1].find("missing"), nullptr);
}

TEST(Amf0, SetReplacesTheFirstMemberOrAppends)
{
    AmfValue record = roomMessage();
    record.set("x", AmfValue::number(7));
    record.set("from", AmfValue::string("User-1"));
    // Three members plus "from" make four: setting "x" changed it in place at index 1 and did not
    // add another.
    ASSERT_EQ(record.properties().size(), 4u);
    EXPECT_EQ(record.properties()[1].value.asNumber(), 7);
    EXPECT_EQ(record.properties()[3].name, "from");
}
