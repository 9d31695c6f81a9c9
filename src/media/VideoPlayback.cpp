#include "media/VideoPlayback.h"

#include "av/Player.h"
#include "av/Publisher.h"
#include "av/VideoSurface.h"
#include "media/Log.h"
#include "media/Participant.h"
#include "media/ParticipantEvent.h"
#include "media/RoomMessage.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"
#include "net/NetConnection.h"
#include "net/NetStatus.h"
#include "net/NetStream.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <utility>

using rtmp::AmfValue;

namespace {

QString& liveHostSetting()
{
    static QString host;
    return host;
}

bool& autoReconnectSetting()
{
    static bool on = false;
    return on;
}

// The host of a server address "host:port" as written, so that an IPv6 "[::1]:1987" keeps its
// brackets; an address without a port is all host.
QString hostOf(const QString& address)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    bool isPort = false;
    if (colon >= 0 && !address.endsWith(QLatin1Char(']')))
        address.mid(colon + 1).toUShort(&isPort);
    return isPort ? address.left(colon) : address;
}

// The codes with which a connection ends: it failed to connect, was refused, or closed.
bool endsConnection(const std::string& code)
{
    return code == "NetConnection.Connect.Failed" || code == "NetConnection.Connect.Rejected"
        || code == "NetConnection.Connect.Closed";
}

av::CaptureSettings& captureSetting()
{
    static av::CaptureSettings devices;
    return devices;
}

AmfValue text(const QString& value)
{
    return AmfValue::string(value.toStdString());
}

QString textAt(const AmfValue& record, std::string_view field)
{
    return QString::fromStdString(std::string(record.stringAt(field)));
}

// The first argument of a call or data message when it is a keyed record.
const AmfValue* recordArgument(const std::vector<AmfValue>& arguments, size_t index = 0)
{
    if (arguments.size() <= index || !arguments[index].hasProperties())
        return nullptr;
    return &arguments[index];
}

const QString Pub = QStringLiteral("pub");

} // namespace

VideoPlayback::VideoPlayback(
    QString url, av::VideoSurface* video, QString username, QString meeting, int role, double bufferTime)
    : _url(std::move(url))
    , _video(video)
    , _bufferTime(bufferTime)
    , _metaData(AmfValue::object())
    , _cuePoint(AmfValue::object())
    , _username(std::move(username))
    , _meeting(std::move(meeting))
{
    Q_UNUSED(role); // the room connection sends the fixed "2"; the role is the player's business
    popenNetConnection();
}

// Streams go before the connections that carry them; nothing is raised.
VideoPlayback::~VideoPlayback() = default;

void VideoPlayback::setLiveHost(QString host)
{
    liveHostSetting() = std::move(host);
}

const QString& VideoPlayback::liveHost()
{
    return liveHostSetting();
}

void VideoPlayback::setAutoReconnect(bool on)
{
    autoReconnectSetting() = on;
}

bool VideoPlayback::autoReconnect()
{
    return autoReconnectSetting();
}

void VideoPlayback::setCaptureSettings(av::CaptureSettings devices)
{
    captureSetting() = std::move(devices);
}

const av::CaptureSettings& VideoPlayback::captureSettings()
{
    return captureSetting();
}

// ---- connections

void VideoPlayback::popenNetConnection()
{
    if (_pnetConnection)
        QObject::disconnect(_pnetConnection.get(), nullptr, nullptr, nullptr);
    _pnetConnection = std::make_unique<net::NetConnection>();
    QObject::connect(_pnetConnection.get(), &net::NetConnection::netStatus, _pnetConnection.get(),
        [this](const net::NetStatus& status) { roomStatus(status); });
    net::ClientObject& client = _pnetConnection->client();
    client.setMethod("onMessage", [this](const std::vector<AmfValue>& arguments) {
        if (arguments.size() < 2 || !arguments[0].isString() || !arguments[1].hasProperties()) {
            qCWarning(lcMedia) << "onMessage without a sender and a record dropped";
            return;
        }
        onMessage(QString::fromStdString(arguments[0].asString()), arguments[1]);
    });
    client.setMethod("onBWDone", [this](const std::vector<AmfValue>&) { onBWDone(); });
    client.setMethod("participantChanged", [this](const std::vector<AmfValue>&) { participantChanged(); });
    _pnetConnection->connect(QStringLiteral("rtmp://") + _url + QStringLiteral("/zendra/"),
        {text(_username), text(_meeting), AmfValue::string("2")});
}

void VideoPlayback::roomStatus(const net::NetStatus& status)
{
    if (status.code == "NetConnection.Connect.Success") {
        _roomBackoff.reset();
        if (std::exchange(_roomLost, false))
            raise(VideoPlaybackEvent::ROOM_CONNECT);
        return;
    }
    if (!endsConnection(status.code))
        return;
    qCWarning(lcMedia) << "room connection lost:" << status.code.c_str() << status.description.c_str();
    if (autoReconnect())
        retry(_roomRetry, _roomBackoff, &VideoPlayback::popenNetConnection);
    if (!std::exchange(_roomLost, true))
        raise(VideoPlaybackEvent::ROOM_CLOSE);
}

void VideoPlayback::liveLost()
{
    if (!autoReconnect()) {
        // One error for each connection: a refusal is followed by a close, a broken protocol by a
        // failure.
        if (!std::exchange(_liveErrorRaised, true))
            raiseError(QStringLiteral("IO Error"));
        return;
    }
    // The stream went with its connection; the one the retry opens takes its place.
    dropNetStream();
    _connected = false;
    retry(_liveRetry, _liveBackoff, &VideoPlayback::openNetConnection);
    raise(VideoPlaybackEvent::BUFFER_EMPTY);
}

void VideoPlayback::retry(std::unique_ptr<QTimer>& timer, Backoff& backoff, void (VideoPlayback::*reopen)())
{
    if (timer && timer->isActive())
        return; // a refusal is followed by a close: one wait for both
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, reopen] { (this->*reopen)(); });
    }
    timer->start(backoff.next());
}

void VideoPlayback::openNetConnection()
{
    if (_liveRetry)
        _liveRetry->stop();
    dropNetConnection();
    _liveErrorRaised = false;
    _netConnection = std::make_unique<net::NetConnection>();
    listen(*_netConnection);
    _liveConnecting = true;
    // Without a setting the live-stream server is where the room server is, so that a link to any
    // room server plays without editing a settings file.
    const QString host = liveHost().isEmpty() ? hostOf(_url) : liveHost();
    _netConnection->connect(QStringLiteral("rtmp://") + host + QStringLiteral(":1937/hls/"));
}

void VideoPlayback::listen(net::NetConnection& connection)
{
    QObject::connect(
        &connection, &net::NetConnection::netStatus, &connection, [this](const net::NetStatus& status) {
            if (status.code.starts_with("NetConnection.Connect."))
                _liveConnecting = false;
            if (status.code == "NetConnection.Connect.Success")
                _liveBackoff.reset();
            if (endsConnection(status.code)) {
                qCWarning(lcMedia) << "live connection lost:" << status.code.c_str()
                                   << status.description.c_str();
                liveLost();
                return;
            }
            netStatusHandler(status);
        });
    QObject::connect(&connection, &net::NetConnection::ioError, &connection, [this] {
        _liveErrorRaised = true;
        raiseError(QStringLiteral("IO Error"));
    });
    QObject::connect(&connection, &net::NetConnection::securityError, &connection, [this] {
        _liveErrorRaised = true;
        raiseError(QStringLiteral("Security Violation"));
    });
}

void VideoPlayback::listen(net::NetStream& stream)
{
    QObject::connect(&stream, &net::NetStream::netStatus, &stream,
        [this](const net::NetStatus& status) { netStatusHandler(status); });
    QObject::connect(
        &stream, &net::NetStream::ioError, &stream, [this] { raiseError(QStringLiteral("IO Error")); });
    // Its asyncError (a data message nobody takes, such as "|RtmpSampleAccess") is ignored.
    net::ClientObject& client = stream.client();
    client.setMethod("onMetaData", [this](const std::vector<AmfValue>& arguments) {
        if (const AmfValue* info = recordArgument(arguments))
            onMetaData(*info);
        else
            qCWarning(lcMedia) << "onMetaData without a record ignored";
    });
    client.setMethod("onCuePoint", [this](const std::vector<AmfValue>& arguments) {
        if (const AmfValue* info = recordArgument(arguments))
            onCuePoint(*info);
        else
            qCWarning(lcMedia) << "onCuePoint without a record ignored";
    });
    client.setMethod("onPlayStatus", [this](const std::vector<AmfValue>& arguments) {
        onPlayStatus(arguments.empty() ? AmfValue::object() : arguments.front());
    });
}

void VideoPlayback::dropNetConnection()
{
    _liveConnecting = false;
    if (!_netConnection)
        return;
    QObject::disconnect(_netConnection.get(), nullptr, nullptr, nullptr);
    _netConnection->close();
}

void VideoPlayback::dropNetStream()
{
    if (!_netStream)
        return;
    QObject::disconnect(_netStream.get(), nullptr, nullptr, nullptr);
    _netStream->close();
}

// Decides by the live connection, so that there is never a second live connection beside one that
// is open or opening: connected, the stream opens now; still connecting, it opens on Success; none
// (or closed, failed, refused), a new live connection is opened and the stream follows on Success.
void VideoPlayback::openNetStream()
{
    if (!_netConnection || !_netConnection->isConnected()) {
        if (!_liveConnecting)
            openNetConnection();
        return;
    }
    // A further stream replaces the last one: an older stream left playing could no longer be
    // paused or muted, and its sound would run beside the new one's.
    dropNetStream();
    auto stream = std::make_unique<net::NetStream>(_netConnection.get());
    listen(*stream);
    auto player = std::make_unique<av::Player>();
    av::Player& picture = *player;
    stream->setMediaSink(std::move(player));
    stream->setBufferTime(_bufferTime);
    stream->setVolume(_soundTransform.volume);
    if (av::VideoSurface* video = _video.get()) {
        video->attach(picture);
        video->setVisible(true);
    }
    stream->play(_meeting.toStdString());
    _netStream = std::move(stream);
    _connected = true;
    _playing = true;
    _buffering = true;
    raise(VideoPlaybackEvent::PLAY);
}

void VideoPlayback::netStatusHandler(const net::NetStatus& status)
{
    const std::string& code = status.code;
    if (code == "NetConnection.Connect.Success") {
        // A broadcast started while the live connection was opening owns the surface: the presenter
        // does not watch the room's stream meanwhile.
        if (!_pnetStream)
            openNetStream();
    } else if (code == "NetStream.Buffer.Empty") {
        // Raised so that the player's spinner shows while the picture stalls; a paused stream that
        // runs dry is no stall.
        _buffering = false;
        if (_playing)
            raise(VideoPlaybackEvent::BUFFER_EMPTY);
    } else if (code == "NetStream.Buffer.Full") {
        _buffering = false;
        raise(VideoPlaybackEvent::BUFFER_FULL);
    } else if (code == "NetStream.Play.Start") {
        raise(VideoPlaybackEvent::START);
    } else if (code == "NetStream.Play.Stop") {
        const std::weak_ptr<void> life = lifeToken();
        stop();
        if (life.expired())
            return;
        _completed = true;
        raise(VideoPlaybackEvent::COMPLETE);
    } else if (code == "NetStream.Play.Failed") {
        raiseError(QStringLiteral("Play Failed"));
    } else if (code == "NetStream.Play.StreamNotFound") {
        raiseError(QStringLiteral("Stream Not Found"));
    }
    // Every other code (a failed, refused or closed live connection among them) changes nothing.
}

// ---- data messages of the playback stream

void VideoPlayback::onMetaData(const AmfValue& info)
{
    _metaData = info;
    raise(VideoPlaybackEvent::META_DATA);
}

void VideoPlayback::onCuePoint(const AmfValue& info)
{
    _cuePoint = info;
    raise(VideoPlaybackEvent::CUE_POINT);
}

void VideoPlayback::onPlayStatus(const AmfValue&)
{ }

// ---- transport

void VideoPlayback::play()
{
    if (_playing)
        return;
    if (!_connected) {
        openNetStream();
        return;
    }
    _netStream->resume();
    if (_completed) {
        _completed = false;
        if (!raise(VideoPlaybackEvent::START))
            return;
    }
    _playing = true;
    raise(VideoPlaybackEvent::PLAY);
}

void VideoPlayback::pause()
{
    if (!_playing)
        return;
    _netStream->pause();
    _playing = false;
    raise(VideoPlaybackEvent::PAUSE);
}

void VideoPlayback::stop()
{
    if (!_playing)
        return;
    _netStream->pause();
    _netStream->seek(0);
    _playing = false;
    raise(VideoPlaybackEvent::STOP);
}

void VideoPlayback::seek(double seconds)
{
    const double length = duration();
    if (!(length > 0 && seconds >= 0 && seconds < length))
        return;
    if (_netStream)
        _netStream->seek(seconds);
    raise(VideoPlaybackEvent::SEEK);
}

void VideoPlayback::close()
{
    if (_liveRetry)
        _liveRetry->stop();
    _connected = false;
    _playing = false;
    // A running broadcast is published on the live connection and stays open, so the connection
    // stays too; it goes with the broadcast's pubstop() and the next close().
    if (!_pnetStream)
        dropNetConnection();
    dropNetStream();
    clearVideo();
    raise(VideoPlaybackEvent::CLOSE);
}

void VideoPlayback::netStreamClose()
{
    _connected = false;
    _playing = false;
    dropNetStream();
    clearVideo();
    raise(VideoPlaybackEvent::CLOSE);
}

void VideoPlayback::clearVideo()
{
    if (av::VideoSurface* video = _video.get())
        video->clear();
}

// ---- camera broadcast

void VideoPlayback::popenNetStream()
{
    if (!_pubvideo) {
        // Publishing the microphone alone, on the room connection, is not offered: the player always
        // sets the broadcast flag first.
        qCWarning(lcMedia) << "popenNetStream without the broadcast flag ignored";
        return;
    }
    // Two publications of one name: the server would refuse the second.
    _pnetStream.reset();
    // The publish stream needs the live connection; one still opening carries it once connected.
    if (!_liveConnecting && !(_netConnection && _netConnection->isConnected()))
        openNetConnection();

    av::PublishSettings settings;
    settings.devices = captureSettings();
    auto publisher = std::make_unique<av::Publisher>(settings);
    av::Publisher& preview = *publisher;
    auto stream = std::make_unique<net::NetStream>(_netConnection.get());
    stream->attachSource(std::move(publisher));
    _videoname = _meeting;
    if (av::VideoSurface* video = _video.get()) {
        video->attach(preview);
        video->setVisible(true);
    }
    // Its status reports are not listened to: a refused publication changes nothing here.
    stream->publish(_videoname.toStdString(), "live");
    _pnetStream = std::move(stream);
}

void VideoPlayback::pubstop()
{
    if (!_pnetStream)
        return;
    _pnetStream->close();
    if (av::VideoSurface* video = _pubvideo ? _video.get() : nullptr) {
        video->detach();
        video->clear();
        video->setVisible(false);
    }
    _pnetStream.reset();
}

// ---- room calls

void VideoPlayback::sendAmessage(const AmfValue& msg)
{
    _pnetConnection->call("sendMessage", {text(_meeting), text(_username), msg});
}

void VideoPlayback::onLiveClick(bool on)
{
    if (!_pnetConnection)
        return;
    _pnetConnection->call("setStatus",
        {text(_meeting), text(_username), AmfValue::string(on ? "pub" : "free"), AmfValue::string("NULL")});
}

void VideoPlayback::onMessage(const QString& from, const AmfValue& msg)
{
    // The room server hands every message to the whole room, the sender included.
    if (from == _username)
        return;
    if (!msg.hasProperties()) {
        qCWarning(lcMedia) << "room message that is not a record dropped";
        return;
    }
    auto record = std::make_shared<AmfValue>(msg);
    // The server's word on the sender replaces every `from` that came with the record: a second one
    // left behind would be a forged sender for any reader that takes the last member of a name.
    RoomMessage::stampSender(*record, from);
    ShowMessageEvent event(ShowMessageEvent::TMMESSAGE, std::move(record));
    dispatchEvent(event);
}

void VideoPlayback::onBWDone()
{ }

// ---- roster

void VideoPlayback::participantChanged()
{
    net::Responder responder;
    responder.result = [this](const AmfValue& list) { participantsReceived(list); };
    responder.status = [](const AmfValue&) {}; // an error reply leaves the roster as it is
    _pnetConnection->call("getParticipants", {text(_meeting)}, std::move(responder));
}

// Events: "change" for every status change of a known member; "add" and "remove" when a member other
// than oneself starts or stops broadcasting (arrives as "pub", turns "pub" or leaves it, or leaves the
// room while broadcasting), so that the player's speaker count is the number of others on the air.
// They are raised once the roster is reconciled.
void VideoPlayback::participantsReceived(const AmfValue& list)
{
    if (!list.isStrictArray()) {
        qCWarning(lcMedia) << "getParticipants answered with something other than a list; roster kept";
        return;
    }
    std::vector<std::pair<QString, std::shared_ptr<Participant>>> events;
    QHash<QString, std::shared_ptr<Participant>> known;
    for (const std::shared_ptr<Participant>& member : _participants)
        known.insert(member->userName(), member);
    QSet<QString> listed;
    size_t skipped = 0;
    for (const AmfValue& record : list.elements()) {
        const AmfValue* userName = record.hasProperties() ? record.find("userName") : nullptr;
        if (!userName || !userName->isString()) {
            ++skipped;
            continue;
        }
        const QString name = QString::fromStdString(userName->asString());
        const QString status = textAt(record, "status");
        listed.insert(name);
        if (const std::shared_ptr<Participant> member = known.value(name)) {
            if (member->status() == status)
                continue;
            const bool wasOnAir = member->status() == Pub;
            member->setStatus(status);
            member->setPlayname(textAt(record, "playname"));
            events.emplace_back(ParticipantEvent::CHANGE, member);
            if (!member->self() && wasOnAir != (status == Pub))
                events.emplace_back(wasOnAir ? ParticipantEvent::REMOVE : ParticipantEvent::ADD, member);
            continue;
        }
        auto member = std::make_shared<Participant>(_pnetConnection.get(), textAt(record, "farID"), name,
            textAt(record, "protocol"), name == _username, textAt(record, "role"), status, name);
        _participants.push_back(member);
        known.insert(name, member);
        if (!member->self() && status == Pub)
            events.emplace_back(ParticipantEvent::ADD, member);
    }
    if (skipped)
        qCWarning(lcMedia) << skipped << "roster records without a user name skipped";
    std::erase_if(_participants, [&](const std::shared_ptr<Participant>& member) {
        if (listed.contains(member->userName()))
            return false;
        if (!member->self() && member->status() == Pub)
            events.emplace_back(ParticipantEvent::REMOVE, member);
        return true;
    });

    const std::weak_ptr<void> life = lifeToken();
    for (auto& [type, member] : events) {
        ParticipantEvent event(type, member);
        dispatchEvent(event);
        if (life.expired())
            return;
    }
}

// ---- properties

bool VideoPlayback::smoothing() const
{
    const av::VideoSurface* video = _video.get();
    return video && video->smoothing();
}

void VideoPlayback::setSmoothing(bool smoothing)
{
    if (av::VideoSurface* video = _video.get())
        video->setSmoothing(smoothing);
}

int VideoPlayback::videoWidth() const
{
    const av::VideoSurface* video = _video.get();
    return video ? video->videoWidth() : 0;
}

int VideoPlayback::videoHeight() const
{
    const av::VideoSurface* video = _video.get();
    return video ? video->videoHeight() : 0;
}

double VideoPlayback::bufferLength() const
{
    return _netStream ? _netStream->bufferLength() : 0;
}

double VideoPlayback::bufferTime() const
{
    return _netStream ? _netStream->bufferTime() : 0;
}

double VideoPlayback::bytesLoaded() const
{
    return _netStream ? static_cast<double>(_netStream->bytesLoaded()) : 0;
}

double VideoPlayback::bytesTotal() const
{
    return _netStream ? static_cast<double>(_netStream->bytesTotal()) : 0;
}

double VideoPlayback::currentFPS() const
{
    return _netStream ? _netStream->currentFPS() : 0;
}

double VideoPlayback::time() const
{
    return _netStream ? _netStream->time() : 0;
}

double VideoPlayback::duration() const
{
    return metaNumber("duration");
}

double VideoPlayback::width() const
{
    return metaNumber("width");
}

double VideoPlayback::height() const
{
    return metaNumber("height");
}

double VideoPlayback::framerate() const
{
    return metaNumber("framerate");
}

// A number, or a text that holds one (surrounding blanks allowed); anything else, and a value that
// is not finite, reads 0.
double VideoPlayback::metaNumber(std::string_view field) const
{
    const AmfValue* value = _metaData.find(field);
    if (!value)
        return 0;
    double number = 0;
    if (value->isNumber()) {
        number = value->asNumber();
    } else if (value->isString()) {
        bool ok = false;
        number = QString::fromStdString(value->asString()).trimmed().toDouble(&ok);
        if (!ok)
            return 0;
    }
    return std::isfinite(number) ? number : 0;
}

void VideoPlayback::setVolume(double volume)
{
    _soundTransform.volume = volume;
    if (_netStream)
        _netStream->setVolume(volume);
    raise(VideoPlaybackEvent::VOLUME_CHANGE);
}

// ---- raising

bool VideoPlayback::raise(const QString& type)
{
    const std::weak_ptr<void> life = lifeToken();
    VideoPlaybackEvent event(type);
    dispatchEvent(event);
    return !life.expired();
}

bool VideoPlayback::raiseError(const QString& errorText)
{
    const std::weak_ptr<void> life = lifeToken();
    VideoPlaybackErrorEvent event(VideoPlaybackErrorEvent::ERROR, false, false, errorText);
    dispatchEvent(event);
    return !life.expired();
}
