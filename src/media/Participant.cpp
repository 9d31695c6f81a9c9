/*
 * Stores what the roster says of one member and settles at construction, from self, whether
 * video() gives a surface or null.
 */
#include "media/Participant.h"

#include "av/VideoSurface.h"
#include "net/NetConnection.h"

namespace {
// The surface a member's own stream would be shown on.
constexpr QSize MemberVideoSize {640, 480};
} // namespace

Participant::Participant(net::NetConnection* netConnection, QString id, QString userName, QString protocol,
    bool self, QString role, QString status, QString playname)
    : _protocol(std::move(protocol))
    , _userName(std::move(userName))
    , _id(std::move(id))
    , _role(std::move(role))
    , _status(std::move(status))
    , _playname(std::move(playname))
    , _netConnection(netConnection)
    , _video(self ? nullptr : std::make_unique<av::VideoSurface>(MemberVideoSize))
    , _self(self)
{ }

// Defined here, where VideoSurface is complete: unique_ptr needs the full type to delete it.
Participant::~Participant() = default;
