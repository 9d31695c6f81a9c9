/*
 * Joins one RTMP message stream to either a media sink or a media source. The connection delivers
 * the stream id, statuses, data and media through the on... methods, while commands and tags leave
 * through its session, followed by flushOutput(). A play() or publish() made before the id arrives
 * sets m_commandPending, and onCreated() sends it. Source tags pass through onSourceTag(), which
 * holds them until Publish.Start; sendHeld() then empties the store and later tags go out
 * directly. Entry points test m_state and m_mode first, since calls and callbacks can come before
 * opening or after closing.
 */
#include "net/NetStream.h"

#include "av/Player.h"
#include "net/Log.h"
#include "net/NetConnection.h"
#include "rtmp/Commands.h"
#include "rtmp/Session.h"

#include <algorithm>
#include <cmath>

namespace net {

namespace {

// In an FLV video body the low nibble of the first byte is the codec, 7 for AVC, and the second
// byte is 0 for a sequence header: 17 00 (hex) matches, 17 01 is an ordinary frame.
bool isVideoSequenceHeader(std::span<const uint8_t> body)
{
    return body.size() >= 2 && (body[0] & 0x0f) == 7 && body[1] == 0;
}

// The audio counterpart: the high nibble is the sound format, 10 for AAC, so AF 00 (hex) matches
// and AF 01 does not.
bool isAudioSequenceHeader(std::span<const uint8_t> body)
{
    return body.size() >= 2 && (body[0] >> 4) == 10 && body[1] == 0;
}

// The high nibble of an FLV video body is the frame type: 17 (hex) gives 1, a keyframe, and 27
// gives 2, an inter frame.
bool isKeyframe(std::span<const uint8_t> body)
{
    return !body.empty() && (body[0] >> 4) == 1;
}

uint32_t milliseconds(double seconds)
{
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // values.
    if (!(seconds > 0))
        return 0;
    // The cap comes before the cast because converting an out-of-range double to uint32_t is
    // undefined; 2.5 gives 2500, and infinity gives 4294967295.
    return static_cast<uint32_t>(std::min(std::round(seconds * 1000), 4294967295.0));
}

rtmp::AmfValue toAmf(const av::Metadata& metadata)
{
    std::vector<rtmp::AmfProperty> properties;
    properties.reserve(metadata.size());
    for (const av::MetadataField& field : metadata) {
        rtmp::AmfValue value = std::visit(
            [](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Whatever is neither a double nor a bool takes the string branch, so a new
                // alternative in the variant must be convertible there or get its own branch.
                if constexpr (std::is_same_v<T, double>)
                    return rtmp::AmfValue::number(v);
                else if constexpr (std::is_same_v<T, bool>)
                    return rtmp::AmfValue::boolean(v);
                else
                    return rtmp::AmfValue::string(v);
            },
            field.value);
        properties.push_back({field.name, std::move(value)});
    }
    return rtmp::AmfValue::ecmaArray(std::move(properties));
}

} // namespace

NetStream::NetStream(NetConnection* connection, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
{
    // A null connection skips the request. The failure is reported later because nobody can have
    // connected to ioError while the constructor is still running.
    if (!connection || !connection->requestStream(this))
        failLater(QStringLiteral("the connection is not connected"));
}

NetStream::~NetStream()
{
    close();
}

// ---- playing

void NetStream::setMediaSink(std::unique_ptr<av::MediaSink> sink)
{
    installSink(std::move(sink));
}

av::Player* NetStream::player() const
{
    return dynamic_cast<av::Player*>(m_sink.get());
}

void NetStream::installSink(std::unique_ptr<av::MediaSink> sink)
{
    // The previous sink is destroyed here. The new one is then given the stored buffer time and
    // volume, which the setters merely remember while there is no sink.
    m_sink = std::move(sink);
    if (!m_sink)
        return;
    m_sink->setBufferTime(m_bufferTime);
    m_sink->setVolume(m_volume);
    // The sink calls this from its own timer, never from inside a call of ours.
    m_sink->setBufferStatusHandler([this](av::BufferStatus status) { onBufferStatus(status); });
}

void NetStream::play(std::string name)
{
    // A stream still being created passes this test, and so does one already playing, which then
    // switches to the new name.
    if (m_state == State::Closed || m_mode == Mode::Publish) {
        qCWarning(lcNet) << "play() on a closed or publishing stream ignored";
        return;
    }
    m_mode = Mode::Play;
    m_name = std::move(name);
    // A sink already in place may hold media of the previous name, so it is emptied before the new
    // play command goes out.
    if (m_sink)
        m_sink->flush();
    else
        installSink(std::make_unique<av::Player>());
    // Before the stream has its id only the name and the flag are kept, so of several early play()
    // calls just the last name is sent.
    if (m_state == State::Open)
        sendPlay();
    else
        m_commandPending = true;
}

void NetStream::sendPlay()
{
    rtmp::Session* session = m_connection->session();
    // Set Buffer Length precedes play, so the server knows the client's buffer before it starts
    // sending.
    session->setBufferLength(m_streamId, milliseconds(m_bufferTime));
    session->play(m_streamId, m_name);
    m_connection->flushOutput();
}

void NetStream::sendBufferLength()
{
    m_connection->session()->setBufferLength(m_streamId, milliseconds(m_bufferTime));
    m_connection->flushOutput();
}

void NetStream::pause()
{
    if (m_mode != Mode::Play || !canSend())
        return;
    if (m_sink)
        m_sink->pause();
    // The position is in milliseconds, rounded: 12.3456 seconds goes out as 12346. Without a sink
    // it is 0.
    m_connection->session()->pause(m_streamId, rtmp::Session::Pausing::Pause, std::round(time() * 1000));
    m_connection->flushOutput();
}

void NetStream::resume()
{
    if (m_mode != Mode::Play || !canSend())
        return;
    if (m_sink)
        m_sink->resume();
    m_connection->session()->pause(m_streamId, rtmp::Session::Pausing::Resume, std::round(time() * 1000));
    m_connection->flushOutput();
}

void NetStream::seek(double seconds)
{
    if (m_mode != Mode::Play || !canSend())
        return;
    // Emptied before the request is sent, so that media from the old position does not play on
    // ahead of the new.
    if (m_sink)
        m_sink->flush();
    m_connection->session()->seek(m_streamId, milliseconds(seconds));
    m_connection->flushOutput();
}

void NetStream::setBufferTime(double seconds)
{
    // Negative values and NaN both become 0.
    m_bufferTime = seconds > 0 ? seconds : 0;
    if (m_sink)
        m_sink->setBufferTime(m_bufferTime);
    // Before the stream is open the value is only stored; sendPlay() sends it together with the
    // play command.
    if (m_mode == Mode::Play && canSend())
        sendBufferLength();
}

void NetStream::setVolume(double volume)
{
    m_volume = volume;
    if (m_sink)
        m_sink->setVolume(volume);
}

double NetStream::time() const
{
    return m_sink ? m_sink->time() : 0;
}

double NetStream::bufferLength() const
{
    return m_sink ? m_sink->bufferLength() : 0;
}

double NetStream::currentFPS() const
{
    return m_sink ? m_sink->currentFps() : 0;
}

void NetStream::onBufferStatus(av::BufferStatus status)
{
    // The sink reports from its own timer, so a report can still come after close(), when nothing
    // more may be raised.
    if (m_state == State::Closed || m_mode != Mode::Play)
        return;
    const char* code = av::bufferStatusCode(status);
    emit netStatus(NetStatus::make("status", code,
        status == av::BufferStatus::Full ? "Buffer full, playing." : "Buffer empty, waiting for data."));
}

// ---- publishing

void NetStream::attachSource(std::unique_ptr<av::MediaSource> source)
{
    if (m_source)
        m_source->stop();
    // Metadata, sequence headers and held frames all describe the old source. Left in place, they
    // would open a publication of the new source with the wrong decoder setup.
    m_source = std::move(source);
    m_metadata.reset();
    m_videoHeader.reset();
    m_audioHeader.reset();
    m_held.clear();
    m_heldBytes = 0;
    if (!m_source)
        return;
    // The source calls these from queued calls on the main thread, never from start() or stop().
    m_source->setMetadataHandler([this](const av::Metadata& metadata) { onSourceMetadata(metadata); });
    m_source->setTagHandler([this](av::TagType type, std::span<const uint8_t> body, uint32_t timestamp) {
        onSourceTag(type, body, timestamp);
    });
    // Covers a source attached after publish(), which had nothing to start at the time.
    if (m_mode == Mode::Publish && m_state != State::Closed)
        m_source->start();
}

void NetStream::publish(std::string name, std::string type)
{
    // Publishing needs an unused stream: an earlier play() or publish() rules it out, whereas
    // play() may be repeated.
    if (m_state == State::Closed || m_mode != Mode::None) {
        qCWarning(lcNet) << "publish() on a closed or used stream ignored";
        return;
    }
    m_mode = Mode::Publish;
    m_name = std::move(name);
    m_publishType = std::move(type);
    // Started before the server has agreed; until Publish.Start its tags end up in holdTag().
    if (m_source)
        m_source->start();
    if (m_state == State::Open)
        sendPublish();
    else
        m_commandPending = true;
}

void NetStream::sendPublish()
{
    m_connection->session()->publish(m_streamId, m_name, m_publishType);
    m_connection->flushOutput();
}

void NetStream::onSourceMetadata(const av::Metadata& metadata)
{
    if (m_state == State::Closed)
        return;
    // Stored even when it is sent at once, so that a later Publish.Start can send it again.
    m_metadata = toAmf(metadata);
    if (m_published && canSend()) {
        sendMetadata();
        m_connection->flushOutput();
    }
}

void NetStream::onSourceTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp)
{
    if (m_state == State::Closed || body.empty())
        return;
    const bool video = type == av::TagType::Video;
    // Tested ahead of the hold and backlog branches: a sequence header is thus neither dropped
    // under load nor cleared by the next keyframe, and without it the frames cannot be decoded.
    if (video ? isVideoSequenceHeader(body) : isAudioSequenceHeader(body)) {
        // Kept for the start of the publication, and sent at once when it runs.
        (video ? m_videoHeader : m_audioHeader) =
            HeldTag {type, timestamp, rtmp::Bytes(body.begin(), body.end())};
        if (m_published && canSend()) {
            sendTag(type, body, timestamp);
            m_connection->flushOutput();
        }
        return;
    }
    if (!m_published || !canSend()) {
        holdTag(type, body, timestamp);
        return;
    }
    // A live stream that cannot keep up drops frames rather than queue without bound; video
    // comes back at a keyframe, since frames after a gap cannot be decoded.
    if (m_connection->outputBacklog() > MaxBacklogBytes) {
        // Logs once per stretch of dropping, not once per frame.
        if (!m_dropping)
            qCWarning(lcNet).noquote() << "publishing" << QString::fromStdString(m_name)
                                       << "falls behind the connection: dropping frames";
        m_dropping = true;
        m_videoFlowing = false;
        return;
    }
    // Audio resumes with the first tag after the backlog has shrunk, while video stays off until
    // the keyframe test below turns it on.
    m_dropping = false;
    if (video) {
        if (isKeyframe(body))
            m_videoFlowing = true;
        if (!m_videoFlowing)
            return;
    }
    sendTag(type, body, timestamp);
    m_connection->flushOutput();
}

void NetStream::holdTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp)
{
    // Only the frames since the last keyframe are worth holding: they are what a player can start from.
    if (type == av::TagType::Video && isKeyframe(body)) {
        // Audio held before the keyframe goes as well, so the store starts at the keyframe.
        m_held.clear();
        m_heldBytes = 0;
    }
    // Going over the limit discards the whole store and this tag: with 8,000,000 bytes held, a
    // body of 500,000 exceeds 8,388,608 and the count returns to 0. Inter frames held after that
    // have no keyframe before them, and sendHeld() skips them.
    if (m_heldBytes + body.size() > MaxHeldBytes) {
        m_held.clear();
        m_heldBytes = 0;
        return;
    }
    m_heldBytes += body.size();
    m_held.push_back({type, timestamp, rtmp::Bytes(body.begin(), body.end())});
}

// Order matters to the receiver: metadata, then the sequence headers that set up the decoders,
// then the frames in the order they were produced.
void NetStream::sendHeld()
{
    if (m_metadata)
        sendMetadata();
    // The headers stay stored after sending, ready for another Publish.Start following an
    // unpublish.
    for (const std::optional<HeldTag>* header : {&m_videoHeader, &m_audioHeader}) {
        if (*header)
            sendTag((*header)->type, (*header)->body, (*header)->timestamp);
    }
    for (const HeldTag& tag : m_held) {
        // A held keyframe also opens the way for the live frames that follow in onSourceTag(); if
        // none was held, video waits for the next one and audio goes out alone.
        if (tag.type == av::TagType::Video && isKeyframe(tag.body))
            m_videoFlowing = true;
        if (tag.type == av::TagType::Video && !m_videoFlowing)
            continue;
        sendTag(tag.type, tag.body, tag.timestamp);
    }
    m_held.clear();
    m_heldBytes = 0;
    m_connection->flushOutput();
}

// Requires m_metadata to be set, which both callers ensure, as well as an open session.
void NetStream::sendMetadata()
{
    m_connection->session()->sendData(
        m_streamId, "@setDataFrame", {rtmp::AmfValue::string("onMetaData"), *m_metadata});
}

void NetStream::sendTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp)
{
    rtmp::Session* session = m_connection->session();
    if (type == av::TagType::Video)
        session->sendVideo(m_streamId, timestamp, body);
    else
        session->sendAudio(m_streamId, timestamp, body);
}

// ---- both

void NetStream::close()
{
    m_failurePending = false; // the owner has let go: nothing more is raised
    if (m_state == State::Closed)
        return;
    // Must be read before the state changes, because canSend() is false once the stream is Closed.
    const bool open = canSend();
    // Set before anything is called, so that a nested close() returns at the test above.
    m_state = State::Closed;
    if (m_source)
        m_source->stop();
    if (m_sink)
        m_sink->flush();
    m_held.clear();
    m_heldBytes = 0;
    if (!m_connection)
        return;
    // A stream that never opened has no id to close, so the server is told nothing.
    if (open) {
        rtmp::Session* session = m_connection->session();
        session->closeStream(m_streamId);
        session->deleteStream(m_streamId);
        m_connection->flushOutput();
    }
    // Runs even when nothing was sent, so that the connection drops its reference to this stream.
    m_connection->forgetStream(this);
}

bool NetStream::canSend() const
{
    // m_connection is a QPointer and turns null when the connection is destroyed, hence the test
    // before session().
    return m_state == State::Open && m_connection && m_connection->session();
}

void NetStream::failLater(const QString& reason)
{
    m_state = State::Closed;
    m_failurePending = true;
    qCWarning(lcNet).noquote() << "stream not opened:" << reason;
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            // The flag is cleared before the signal, and close() clears it too, which cancels a
            // report still queued. Qt discards the queued call if the stream is destroyed first.
            if (std::exchange(m_failurePending, false))
                emit ioError(reason);
        },
        Qt::QueuedConnection);
}

// ---- from the connection

void NetStream::onCreated(uint32_t streamId)
{
    m_streamId = streamId;
    m_state = State::Open;
    // Clearing the flag as it is read sends the waiting command once. With nothing waiting, a
    // later play() or publish() finds the stream Open and sends directly.
    if (!std::exchange(m_commandPending, false))
        return;
    if (m_mode == Mode::Play)
        sendPlay();
    else if (m_mode == Mode::Publish)
        sendPublish();
}

void NetStream::onCreateFailed(const QString& reason)
{
    if (m_connection)
        m_connection->forgetStream(this);
    m_state = State::Closed;
    if (m_source)
        m_source->stop();
    qCWarning(lcNet).noquote() << "stream not opened:" << reason;
    // Emitted last, with the state already Closed, because a listener may destroy the stream here.
    emit ioError(reason);
}

void NetStream::onConnectionEnded()
{
    m_state = State::Closed;
    // With the pointer cleared and the state Closed, a later close() no longer reaches the
    // connection. The sink is not flushed, so it keeps what it has buffered.
    m_connection = nullptr;
    if (m_source)
        m_source->stop();
    m_held.clear();
    m_heldBytes = 0;
}

void NetStream::onStatus(const rtmp::AmfValue& info)
{
    NetStatus status = NetStatus::fromInfo(info);
    // Media buffered before the reset belongs to the earlier playback and is dropped before
    // listeners hear of it.
    if (m_mode == Mode::Play && status.code == "NetStream.Play.Reset" && m_sink)
        m_sink->flush();
    if (m_mode == Mode::Publish) {
        // The m_published test keeps a repeated Publish.Start from sending metadata and headers
        // twice.
        if (status.code == "NetStream.Publish.Start" && !m_published) {
            m_published = true;
            sendHeld();
        } else if (status.code == "NetStream.Unpublish.Success") {
            // The source keeps running, so its tags are held again from here on, and video will
            // need a new keyframe.
            m_published = false;
            m_videoFlowing = false;
        }
    }
    // Comes after the stream's own handling, since a listener may close or destroy the stream.
    emit netStatus(status);
}

void NetStream::onData(std::string name, std::vector<rtmp::AmfValue> arguments)
{
    // The session hands out decoded values; their encoding is the size they had on the wire.
    m_bytesLoaded += rtmp::encodeDataMessage(name, arguments).size();
    // For example, "@setDataFrame" with ("onMetaData", record) becomes "onMetaData" with (record).
    // The size was counted before this, wrapper included.
    if (name == "@setDataFrame" && !arguments.empty() && arguments.front().isString()) {
        name = arguments.front().asString();
        arguments.erase(arguments.begin());
    }
    if (m_client.invoke(name, arguments))
        return;
    emit asyncError(QStringLiteral("no handler for the data message %1").arg(QString::fromStdString(name)));
}

void NetStream::onMedia(const rtmp::MediaReceived& media)
{
    // Counted ahead of the tests, so media that no sink takes is included.
    m_bytesLoaded += media.payload->size();
    if (m_mode != Mode::Play || !m_sink)
        return;
    if (media.type == rtmp::MessageType::Video)
        m_sink->videoTag(*media.payload, media.timestamp);
    else if (media.type == rtmp::MessageType::Audio)
        m_sink->audioTag(*media.payload, media.timestamp);
}

void NetStream::onUserControl(rtmp::UserControlEvent event)
{
    if (m_mode != Mode::Play)
        return;
    switch (event) {
    case rtmp::UserControlEvent::StreamBegin:
        if (m_sink)
            m_sink->streamBegin();
        return;
    case rtmp::UserControlEvent::StreamEof:
        if (m_sink)
            m_sink->streamEof();
        // Raised even without a sink, and after streamEof(), so the sink already knows that no
        // more data is coming when listeners react.
        emit netStatus(
            NetStatus::make("status", "NetStream.Buffer.Flush", "The stream ended; the buffer plays out."));
        return;
    default:
        return;
    }
}

} // namespace net
