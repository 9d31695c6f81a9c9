#pragma once

// The table of every listener the player's load attaches, and the groups in which load attaches and
// dispose detaches them, so that a subscription cannot be added on one road and forgotten on the other.

#include <QString>

#include <span>

class VideoPlayer;
namespace display {
class EventDispatcher;
}

namespace widgets::detail {

enum class SubscriptionGroup : int {
    Controls, // the presenter and chat controls, for every role; they stay
    Transport, // taken back by dispose
    FullScreen, // stays
    Presenter, // roles below 4; they stay
    PointerMove, // taken back by dispose
    Media, // the media client's fifteen events and the room connection's two, taken back by dispose
};

// One listener that load attaches. load attaches the groups in turn at its steps; dispose detaches
// the groups it takes back. The source is a skin child by its path, else the widget itself, or the
// media client for the Media group.
struct Subscription {
    using Group = SubscriptionGroup;
    using Wire = void (*)(display::EventDispatcher& source, const QString& type, VideoPlayer& player);

    Group group;
    const QString* child;
    const QString* type;
    Wire attach;
    Wire detach;

    static std::span<const Subscription> all();

private:
    template<auto Handler> static Subscription make(Group group, const QString* child, const QString* type);
};

} // namespace widgets::detail
