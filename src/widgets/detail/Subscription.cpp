/*
 * Holds the player's event wiring as data: each row joins a group, a source, an event type and a
 * pair of functions that add or remove one handler. The caller selects rows by group, finds the
 * source and passes it with the type and player to attach, and later to detach. Rows carry no
 * state about whether they are attached, so pairing the calls is up to the caller.
 */
#include "widgets/detail/Subscription.h"

#include "display/KeyEvent.h"
#include "display/PointerEvent.h"
#include "media/ParticipantEvent.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"
#include "widgets/VideoPlayer.h"
#include "widgets/videoPlayMC.h"

#include <array>

using display::Event;
using display::KeyEvent;
using display::PointerEvent;
namespace skin = widgets::skin;

namespace widgets::detail {

// The handler is a template argument, so the lambdas capture nothing and convert to plain function
// pointers. Both use the same handler, so a removal names exactly what was added. Being defined
// here, the template serves only this source file. The child and type are kept as addresses, so
// they must point to strings that outlive the table.
template<auto Handler> Subscription Subscription::make(Group group, const QString* child, const QString* type)
{
    return {group, child, type,
        [](display::EventDispatcher& source, const QString& t, VideoPlayer& player) {
            source.addEventListener(t, &player, Handler);
        },
        [](display::EventDispatcher& source, const QString& t, VideoPlayer& player) {
            source.removeEventListener(t, &player, Handler);
        }};
}

std::span<const Subscription> Subscription::all()
{
    using P = VideoPlayer;
    using G = Group;
    using VE = VideoPlaybackEvent;
    using PE = ParticipantEvent;
    using SE = ShowMessageEvent;
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    // The size must equal the number of rows: too small does not compile, while too large adds
    // zeroed rows that count as Controls (value 0) and have null functions to call. One handler
    // may serve several rows, as onPanClick does for five children and onshowMessage for three
    // event types. A null child in a Media row means the media client, elsewhere the widget, so
    // the group matters when finding the source.
    static const std::array<Subscription, 38> table {{
        make<&P::onPanClick>(G::Controls, &skin::Pen, &PointerEvent::Click),
        make<&P::onPanClick>(G::Controls, &skin::Ecan, &PointerEvent::Click),
        make<&P::onPanClick>(G::Controls, &skin::Clear, &PointerEvent::Click),
        make<&P::onPanClick>(G::Controls, &skin::Cancle, &PointerEvent::Click),
        make<&P::onSetpubVideo>(G::Controls, &skin::Savevideo, &PointerEvent::Click),
        make<&P::onSetmsgOpen>(G::Controls, &skin::Setmsg, &PointerEvent::Click),
        make<&P::onSetmsgClose>(G::Controls, &skin::WriteClose, &PointerEvent::Click),
        make<&P::onSendMsg>(G::Controls, &skin::WriteSend, &PointerEvent::Click),
        make<&P::onSetTian>(G::Controls, &skin::WriteTian, &PointerEvent::Click),
        make<&P::onTxtKey>(G::Controls, &skin::WriteText, &KeyEvent::Down),

        make<&P::controllerEnterFrameHandler>(G::Transport, nullptr, &Event::EnterFrame),
        make<&P::streamEnterFrameHandler>(G::Transport, nullptr, &Event::EnterFrame),
        make<&P::progressEnterFrameHandler>(G::Transport, nullptr, &Event::EnterFrame),
        make<&P::playClickHandler>(G::Transport, &skin::Play, &PointerEvent::Click),
        make<&P::streamMouseDownHandler>(G::Transport, &skin::Stream, &PointerEvent::Down),
        make<&P::volumeToggleClickHandler>(G::Transport, &skin::VolumeToggle, &PointerEvent::Click),
        make<&P::volumeTrackMouseDownHandler>(G::Transport, &skin::VolumeTrack, &PointerEvent::Down),
        make<&P::fullScreenClickHandler>(G::FullScreen, &skin::FullScreen, &PointerEvent::Click),

        make<&P::onSetAudioClick>(G::Presenter, &skin::AudioSelect, &PointerEvent::Up),
        make<&P::onPanClick>(G::Presenter, &skin::Jiao, &PointerEvent::Click),

        make<&P::mouseMoveHandler>(G::PointerMove, nullptr, &PointerEvent::Move),

        make<&P::videoPlayHandler>(G::Media, nullptr, &VE::PLAY),
        make<&P::videoPauseHandler>(G::Media, nullptr, &VE::PAUSE),
        make<&P::videoStartHandler>(G::Media, nullptr, &VE::START),
        make<&P::videoCompleteHandler>(G::Media, nullptr, &VE::COMPLETE),
        make<&P::videoBufferEmptyHandler>(G::Media, nullptr, &VE::BUFFER_EMPTY),
        make<&P::videoBufferFullHandler>(G::Media, nullptr, &VE::BUFFER_FULL),
        make<&P::videoVolumeChangeHandler>(G::Media, nullptr, &VE::VOLUME_CHANGE),
        make<&P::videoMetaDataHandler>(G::Media, nullptr, &VE::META_DATA),
        make<&P::videoErrorHandler>(G::Media, nullptr, &VideoPlaybackErrorEvent::ERROR),
        make<&P::roomCloseHandler>(G::Media, nullptr, &VE::ROOM_CLOSE),
        make<&P::roomConnectHandler>(G::Media, nullptr, &VE::ROOM_CONNECT),
        make<&P::participantAdd>(G::Media, nullptr, &PE::ADD),
        make<&P::participantRemove>(G::Media, nullptr, &PE::REMOVE),
        make<&P::participantChange>(G::Media, nullptr, &PE::CHANGE),
        make<&P::onshowMessage>(G::Media, nullptr, &SE::TXTMESSAGE),
        make<&P::onshowMessage>(G::Media, nullptr, &SE::WBMESSAGE),
        make<&P::onshowMessage>(G::Media, nullptr, &SE::TMMESSAGE),
    }};
    return table;
}

} // namespace widgets::detail
