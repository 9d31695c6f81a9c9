#pragma once

// The record that carries one room message: a chat line, a tool choice, a stroke point or a pointer
// move. On the wire it is an anonymous AMF object with the keys below; this type is only the
// vocabulary, the builders of what the client sends and the one reader of what it receives.
//
// Reading: a key that occurs twice in a record is read from its first occurrence, as AmfValue::find
// reads every record in the system. The sender is never ambiguous: stampSender removes every `from`
// a record arrived with before it appends the room server's word, so the first is the only one.
// Nothing else is checked: an unknown or missing action, a point that is not two finite numbers, a
// missing text all read as absent.

#include "rtmp/AmfValue.h"

#include <QPointF>
#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

class RoomMessage {
public:
    // The nine actions. Tool choices carry the name of the clicked button, the others the name of
    // the handler that sends them; wireText gives the exact text.
    enum class Action {
        SendMsg, // "onSendMsg": a chat line in `txt`
        Pen, // "pen_btn"
        Eraser, // "ecan_btn"
        Clear, // "clear_btn"
        NoTool, // "cancle_btn"
        Pointer, // "jiao_btn": pointer mode
        Down, // "down": a stroke starts at the point
        Move, // "move": the stroke goes on to the point
        PointerMove, // "mouseMoveHandler": the shared pointer moves to the point
    };

    static constexpr std::string_view ActionKey = "a";
    static constexpr std::string_view TextKey = "txt";
    static constexpr std::string_view XKey = "x";
    static constexpr std::string_view YKey = "y";
    static constexpr std::string_view FromKey = "from";
    // No reader shows more of a chat text than this; a huge record is not converted whole.
    static constexpr std::size_t MaxTextBytes = 4096;

    static std::string_view wireText(Action action);
    static std::optional<Action> actionOf(std::string_view text);

    // ---- building what the client sends

    // A chat line: `a` and `txt`.
    static rtmp::AmfValue chat(const QString& text);
    // Every other action: `a`, `x` and `y`.
    static rtmp::AmfValue at(Action action, const QPointF& point);

    // Replaces every `from` of a received record with the sender the room server names.
    static void stampSender(rtmp::AmfValue& record, const QString& from);

    // ---- reading what the client receives

    static RoomMessage read(const rtmp::AmfValue& record);

    std::optional<Action> action;
    // `txt` in its text form: a text as it is (its first MaxTextBytes at most, cut between characters),
    // a number or a flag as it prints; empty when absent or of another kind.
    QString text;
    // `x` and `y` when both are finite numbers.
    std::optional<QPointF> point;
    QString from;
};
