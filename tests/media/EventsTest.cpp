/*
 * Pins down the media events: the text behind each type constant, the default flags, and what an
 * event carries. Listeners are registered by these texts, so a changed one would cut off code that
 * spells it out.
 */
#include "media/Participant.h"
#include "media/ParticipantEvent.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"
#include "media/support/PlaybackLog.h"

#include <gtest/gtest.h>

TEST(MediaEvents, TypeTexts)
{
    // The texts are written out by hand instead of taken from the constants, so that a change to a
    // constant fails here.
    const std::pair<QString, const char*> types[] = {
        {VideoPlaybackEvent::VOLUME_CHANGE, "volumeChange"},
        {VideoPlaybackEvent::META_DATA, "metaData"},
        {VideoPlaybackEvent::CUE_POINT, "cuePoint"},
        {VideoPlaybackEvent::BUFFER_EMPTY, "bufferEmpty"},
        {VideoPlaybackEvent::BUFFER_FULL, "bufferFull"},
        {VideoPlaybackEvent::BUFFER_FLUSH, "bufferFlush"},
        {VideoPlaybackEvent::PLAY, "play"},
        {VideoPlaybackEvent::START, "start"},
        {VideoPlaybackEvent::STOP, "stop"},
        {VideoPlaybackEvent::PAUSE, "pause"},
        {VideoPlaybackEvent::SEEK, "seek"},
        {VideoPlaybackEvent::COMPLETE, "complete"},
        {VideoPlaybackEvent::CLOSE, "close"},
        {VideoPlaybackErrorEvent::ERROR, "error"},
        {ShowMessageEvent::TXTMESSAGE, "txtmessage"},
        {ShowMessageEvent::WBMESSAGE, "wbmessage"},
        {ShowMessageEvent::TMMESSAGE, "tmmessage"},
        {ParticipantEvent::ADD, "add"},
        {ParticipantEvent::REMOVE, "remove"},
        {ParticipantEvent::CHANGE, "change"},
    };
    for (const auto& [constant, text] : types)
        EXPECT_EQ(constant, QString::fromLatin1(text));
}

TEST(MediaEvents, FlagsTextAndParticipant)
{
    const VideoPlaybackEvent plain(VideoPlaybackEvent::PLAY);
    EXPECT_FALSE(plain.bubbles());
    EXPECT_FALSE(plain.cancelable());

    const VideoPlaybackErrorEvent error(VideoPlaybackErrorEvent::ERROR, false, false, "IO Error");
    EXPECT_EQ(error.text(), "IO Error");
    // Without a text argument the error reads as an empty string.
    EXPECT_EQ(VideoPlaybackErrorEvent(VideoPlaybackErrorEvent::ERROR).text(), "");

    auto member = std::make_shared<Participant>(nullptr, "id", "User-1", "rtmp", false, "2", "pub", "User-1");
    const ParticipantEvent added(ParticipantEvent::ADD, member);
    // The copy must point to the same Participant, not to a duplicate, which is why the check
    // below compares addresses.
    const ParticipantEvent copy = added; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.type(), "add");
    EXPECT_EQ(copy.participant().get(), member.get());
}
