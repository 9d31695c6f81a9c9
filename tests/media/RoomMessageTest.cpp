/*
 * Checks how RoomMessage turns actions, chat texts and points into AMF records and reads them
 * back. Records come from other members, so much of this is about odd input: repeated keys, wrong
 * types, numbers that are not finite and very long texts. Reading such a record gives absent or
 * shortened fields, not an error.
 */
#include "media/RoomMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using rtmp::AmfValue;
using Action = RoomMessage::Action;

AmfValue str(const char* text)
{
    return AmfValue::string(text);
}

TEST(RoomMessage, EveryActionReadsBackFromItsWireText)
{
    const std::pair<Action, const char*> actions[] = {
        {Action::SendMsg, "onSendMsg"},
        {Action::Pen, "pen_btn"},
        {Action::Eraser, "ecan_btn"},
        {Action::Clear, "clear_btn"},
        {Action::NoTool, "cancle_btn"},
        {Action::Pointer, "jiao_btn"},
        {Action::Down, "down"},
        {Action::Move, "move"},
        {Action::PointerMove, "mouseMoveHandler"},
    };
    // Each pair is checked in both directions, so two actions cannot share a wire text.
    for (const auto& [action, wire] : actions) {
        EXPECT_EQ(RoomMessage::wireText(action), wire);
        EXPECT_EQ(RoomMessage::actionOf(wire), action) << wire;
    }
    // The match is exact: another case, a trailing blank or an empty text gives no action.
    for (const char* unknown : {"", "Down", "move ", "onsendmsg"})
        EXPECT_FALSE(RoomMessage::actionOf(unknown)) << unknown;
}

TEST(RoomMessage, BuildersWriteTheKeysInWireOrder)
{
    EXPECT_EQ(RoomMessage::chat(QStringLiteral("hi 你好")),
        AmfValue::object({{"a", str("onSendMsg")}, {"txt", str("hi 你好")}}));
    EXPECT_EQ(RoomMessage::at(Action::Move, {12.5, -3}),
        AmfValue::object({{"a", str("move")}, {"x", AmfValue::number(12.5)}, {"y", AmfValue::number(-3)}}));
}

TEST(RoomMessage, ReaderTakesTheFirstOfADuplicatedKeyAndTheStampedSender)
{
    // An AMF object here is a list of properties, so a name can occur more than once. The first
    // "a" and the first "x" win, giving Down and the point (1, 2), not Clear and 99. Both "from"
    // entries, one at each end, must give way to the single stamped one.
    AmfValue record = AmfValue::object(
        {{"from", str("forged-1")}, {"a", str("down")}, {"a", str("clear_btn")}, {"x", AmfValue::number(1)},
            {"x", AmfValue::number(99)}, {"y", AmfValue::number(2)}, {"from", str("forged-2")}});
    RoomMessage::stampSender(record, QStringLiteral("User-9"));
    int senders = 0;
    for (const rtmp::AmfProperty& property : record.properties())
        senders += property.name == "from";
    EXPECT_EQ(senders, 1);

    const RoomMessage message = RoomMessage::read(record);
    EXPECT_EQ(message.action, Action::Down);
    EXPECT_EQ(message.point, QPointF(1, 2));
    EXPECT_EQ(message.from, "User-9");
}

TEST(RoomMessage, AHugeTextIsReadOnlyUpToItsBoundAndBetweenCharacters)
{
    const auto textOf = [](std::string txt) {
        return RoomMessage::read(AmfValue::object({{"txt", AmfValue::string(std::move(txt))}})).text;
    };
    EXPECT_EQ(textOf(std::string(1 << 20, 'a')), QString(RoomMessage::MaxTextBytes, u'a'));
    // "你" is three bytes: a bound that falls inside one leaves the whole character out.
    std::string cjk;
    // Runs at least 8 bytes past the bound, so that the text has to be cut.
    while (cjk.size() < RoomMessage::MaxTextBytes + 8)
        cjk += "你";
    const QString read = textOf(cjk);
    // The whole-number division drops the cut character: a bound of 100 bytes, say, would keep 33
    // characters, or 99 bytes.
    EXPECT_EQ(read, QString(int(RoomMessage::MaxTextBytes / 3), u'你'));
    EXPECT_EQ(textOf("short 你好"), QStringLiteral("short 你好"));
}

TEST(RoomMessage, UnusableFieldsReadAsAbsent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A point needs both coordinates as finite numbers, so one bad or missing coordinate discards
    // the good one as well. An action must be a string and one of the known words.
    const AmfValue cases[] = {
        AmfValue::object({{"a", AmfValue::number(1)}, {"x", str("1")}, {"y", AmfValue::number(2)}}),
        AmfValue::object({{"a", str("nine")}, {"x", AmfValue::number(nan)}, {"y", AmfValue::number(2)}}),
        AmfValue::object({{"x", AmfValue::number(1)}, {"y", AmfValue::number(inf)}}),
        AmfValue::object({{"x", AmfValue::number(1)}}),
        AmfValue::object(),
    };
    for (const AmfValue& record : cases) {
        const RoomMessage message = RoomMessage::read(record);
        EXPECT_FALSE(message.action);
        EXPECT_FALSE(message.point);
        EXPECT_TRUE(message.from.isEmpty());
    }
}

} // namespace
