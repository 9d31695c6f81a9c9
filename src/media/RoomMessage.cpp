/*
 * Translates room messages between AMF records and typed fields. Outgoing messages are built by
 * chat() and at(), which take their action text from the same table that read() searches for
 * incoming ones, so both directions agree. read() never fails as a whole: each field is judged
 * alone, and one that is missing or of the wrong kind is left empty while the rest are kept.
 * stampSender() must run on a record before read() for its sender to be the server's word.
 */
#include "media/RoomMessage.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <utility>

using rtmp::AmfValue;

namespace {

using Action = RoomMessage::Action;

// Searched in both directions, so actions and texts must each stay unique. An action without a row
// would be sent with an empty text and read back as unknown.
constexpr std::array<std::pair<Action, std::string_view>, 9> WireTexts {{
    {Action::SendMsg, "onSendMsg"},
    {Action::Pen, "pen_btn"},
    {Action::Eraser, "ecan_btn"},
    {Action::Clear, "clear_btn"},
    {Action::NoTool, "cancle_btn"},
    {Action::Pointer, "jiao_btn"},
    {Action::Down, "down"},
    {Action::Move, "move"},
    {Action::PointerMove, "mouseMoveHandler"},
}};

AmfValue textValue(const QString& value)
{
    return AmfValue::string(value.toStdString());
}

// A number prints as the sender's scripting side prints it: shortest form, NaN, Infinity.
QString textOf(const AmfValue* value)
{
    if (!value)
        return {};
    if (value->isString()) {
        std::string_view text = value->asString();
        if (text.size() > RoomMessage::MaxTextBytes) {
            std::size_t cut = RoomMessage::MaxTextBytes;
            // text[cut] is the first byte dropped; while it is a continuation byte, its character
            // began earlier. A three-byte character starting at byte 4095 moves the cut from 4096
            // to 4095 and is left out whole.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut; // never inside a character's continuation bytes
            text = text.substr(0, cut);
        }
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    if (value->isBoolean())
        return value->asBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (!value->isNumber())
        return {};
    const double number = value->asNumber();
    if (std::isnan(number))
        return QStringLiteral("NaN");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// Numbers in text form are not converted: the string "12" gives no value.
std::optional<double> finiteNumber(const AmfValue* value)
{
    if (!value || !value->isNumber() || !std::isfinite(value->asNumber()))
        return std::nullopt;
    return value->asNumber();
}

} // namespace

std::string_view RoomMessage::wireText(Action action)
{
    for (const auto& [known, wire] : WireTexts)
        if (known == action)
            return wire;
    return {};
}

std::optional<RoomMessage::Action> RoomMessage::actionOf(std::string_view wire)
{
    for (const auto& [action, known] : WireTexts)
        if (known == wire)
            return action;
    return std::nullopt;
}

// The line goes out at full length; the cut to MaxTextBytes is made by textOf() on reading.
AmfValue RoomMessage::chat(const QString& line)
{
    return AmfValue::object(
        {{std::string(ActionKey), AmfValue::string(std::string(wireText(Action::SendMsg)))},
            {std::string(TextKey), textValue(line)}});
}

AmfValue RoomMessage::at(Action action, const QPointF& point)
{
    return AmfValue::object({{std::string(ActionKey), AmfValue::string(std::string(wireText(action)))},
        {std::string(XKey), AmfValue::number(point.x())}, {std::string(YKey), AmfValue::number(point.y())}});
}

void RoomMessage::stampSender(AmfValue& record, const QString& from)
{
    std::erase_if(
        record.properties(), [](const rtmp::AmfProperty& property) { return property.name == FromKey; });
    record.set(FromKey, textValue(from));
}

RoomMessage RoomMessage::read(const AmfValue& record)
{
    RoomMessage message;
    if (const AmfValue* a = record.find(ActionKey); a && a->isString())
        message.action = actionOf(a->asString());
    message.text = textOf(record.find(TextKey));
    const std::optional<double> x = finiteNumber(record.find(XKey));
    const std::optional<double> y = finiteNumber(record.find(YKey));
    // A point needs both halves: x = 3 with y = NaN leaves it absent rather than at (3, 0).
    if (x && y)
        message.point = QPointF(*x, *y);
    if (const AmfValue* from = record.find(FromKey); from && from->isString())
        message.from = QString::fromStdString(from->asString());
    return message;
}
