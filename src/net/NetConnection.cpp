/*
 * Runs one RTMP connection by moving bytes between a QTcpSocket and an rtmp::Session. Input goes
 * from the socket through readInput() into the session, whose events processEvents() passes to the
 * handle() overloads, which raise signals or call the stream concerned. Output gathers in the
 * session until flushOutput() writes it. Whatever ends or replaces a connection goes through
 * shutdown(), which raises m_generation; a Guard made earlier then turns dead, and code holding
 * one must check it after running a listener and before touching members again.
 */
#include "net/NetConnection.h"

#include "net/Log.h"
#include "net/NetStream.h"
#include "rtmp/Commands.h"
#include "rtmp/Session.h"

#include <QTcpSocket>
#include <QTimer>

namespace net {

namespace {

// Reads at most this much before the session's events are handled, so one burst of input never
// turns into an unbounded queue of events; and lets the socket buffer at most this much more.
constexpr qint64 ReadChunk = 64 * 1024;
// Once this much is unread, Qt stops taking bytes from the system, and TCP flow control then slows
// the server down.
constexpr qint64 SocketReadBuffer = 1024 * 1024;
// A closing socket gets this long to hand its last bytes (closeStream, deleteStream) to the system.
constexpr int LingerMs = 5000;

} // namespace

// Notes the generation at this moment, so a guard meant to cover a new connection, or reports
// raised after a shutdown(), has to be made after that shutdown().
NetConnection::Guard::Guard(NetConnection* connection)
    : m_connection(connection)
    , m_generation(connection->m_generation)
{ }

bool NetConnection::Guard::alive() const
{
    // The QPointer is tested first: it is null once the connection is destroyed, and the
    // generation could not be read then.
    return m_connection && m_connection->m_generation == m_generation;
}

NetConnection::NetConnection(QObject* parent)
    : QObject(parent)
{ }

NetConnection::~NetConnection()
{
    shutdown(Closing::Graceful);
}

void NetConnection::connect(const QString& url, std::vector<rtmp::AmfValue> arguments)
{
    // Comes before everything else, so the guards made below carry the new generation while
    // notifications still queued for the earlier socket are dropped.
    shutdown(Closing::Graceful);
    m_uri = url;
    const RtmpUrl address = RtmpUrl::parse(url);
    if (address.status() == RtmpUrl::Status::EncryptionAsked) {
        qCWarning(lcNet) << "refusing to connect to" << url << ":" << address.error();
        // Queued so the signal is raised after connect() has returned. A close() or another
        // connect() before then kills the guard and the report is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, guard = Guard(this), text = address.error()] {
                if (guard.alive())
                    emit securityError(text);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!address.isValid()) {
        qCWarning(lcNet) << "cannot connect to" << url << ":" << address.error();
        reportLater(NetStatus::make("error", "NetConnection.Connect.Failed", address.error().toStdString()));
        return;
    }

    m_state = State::Connecting;
    m_session = std::make_unique<rtmp::Session>(rtmp::Role::Client);
    // The connect call is prepared before there is a socket. Its bytes wait in the session until
    // onSocketConnected() flushes them.
    m_session->connect(rtmp::makeConnectObject(address.app(), address.tcUrl()), std::move(arguments));

    // Socket notifications are queued so that reports never run inside QTcpSocket's own emission:
    // a listener may then destroy this object. The guard drops notifications of an older socket.
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(SocketReadBuffer);
    QTcpSocket* socket = m_socket;
    const Guard guard(this);
    QObject::connect(
        socket, &QTcpSocket::connected, this,
        [this, guard] {
            if (guard.alive())
                onSocketConnected();
        },
        Qt::QueuedConnection);
    QObject::connect(
        socket, &QTcpSocket::readyRead, this,
        [this, guard] {
            if (guard.alive())
                onSocketReadable();
        },
        Qt::QueuedConnection);
    // When the server hangs up, Qt raises this signal and disconnected as well. The first to be
    // delivered ends in shutdown(), which kills the guard of the second, so the end is reported
    // once. A live guard also means that `socket` is still the current one, so its error string
    // can be read.
    QObject::connect(
        socket, &QTcpSocket::errorOccurred, this,
        [this, guard, socket](QAbstractSocket::SocketError error) {
            if (guard.alive())
                onSocketEnded(socket->errorString(),
                    error == QAbstractSocket::RemoteHostClosedError ? SocketEnd::ServerClosed
                                                                    : SocketEnd::Failed);
        },
        Qt::QueuedConnection);
    QObject::connect(
        socket, &QTcpSocket::disconnected, this,
        [this, guard] {
            if (guard.alive())
                onSocketEnded(QStringLiteral("the server closed the connection"), SocketEnd::ServerClosed);
        },
        Qt::QueuedConnection);
    m_socket->connectToHost(address.host(), address.port());
}

void NetConnection::close()
{
    shutdown(Closing::Graceful);
}

void NetConnection::call(std::string_view name, std::vector<rtmp::AmfValue> arguments, Responder responder)
{
    switch (m_state) {
    case State::Connected:
        sendCall(name, std::move(arguments), std::move(responder));
        return;
    case State::Connecting:
        if (m_heldCalls.size() >= MaxHeldCalls) {
            qCWarning(lcNet) << "call" << QString::fromStdString(std::string(name))
                             << "dropped: too many calls wait for the connection";
            return;
        }
        // Kept in order and sent when the connect call is accepted; shutdown() discards them.
        m_heldCalls.push_back({std::string(name), std::move(arguments), std::move(responder)});
        return;
    case State::Closed:
        qCWarning(lcNet) << "call" << QString::fromStdString(std::string(name)) << "dropped: not connected";
        return;
    }
}

void NetConnection::sendCall(
    std::string_view name, std::vector<rtmp::AmfValue> arguments, Responder responder)
{
    // Asked before the responder is moved into the map, after which it could no longer tell.
    const bool expectsReply = responder.expectsReply();
    const double transaction = m_session->call(name, std::move(arguments),
        expectsReply ? rtmp::Session::Reply::Expected : rtmp::Session::Reply::None);
    if (expectsReply) {
        // The session forgets the oldest of too many unanswered calls; so does this map.
        if (m_pendingReplies.size() >= rtmp::SessionLimits {}.maxPendingCalls)
            m_pendingReplies.erase(m_pendingReplies.begin());
        m_pendingReplies.emplace(transaction, std::move(responder));
    }
    flushOutput();
}

bool NetConnection::requestStream(NetStream* stream)
{
    switch (m_state) {
    case State::Connected:
        // Noted under the transaction id, by which handle(StreamCreated) later finds the stream
        // that asked.
        m_creating.emplace(m_session->createStream(), stream);
        flushOutput();
        return true;
    case State::Connecting:
        m_heldStreams.emplace_back(stream);
        return true;
    case State::Closed:
        return false;
    }
    return false;
}

// Removes the stream from all three places that can hold it: open, being created and waiting for
// the connection.
void NetConnection::forgetStream(NetStream* stream)
{
    std::erase_if(m_streams, [stream](const auto& entry) { return entry.second == stream; });
    // A createStream in flight stays noted, so the id the server gives is handed back.
    for (auto& [transaction, creating] : m_creating) {
        if (creating == stream)
            creating = nullptr;
    }
    std::erase(m_heldStreams, stream);
}

rtmp::Session* NetConnection::session() const
{
    // Null while connecting too, although a session exists by then, so a stream cannot send before
    // the server has accepted the connection.
    return m_state == State::Connected ? m_session.get() : nullptr;
}

void NetConnection::flushOutput()
{
    // Outside the connected state the bytes stay in the session, so calling this too early loses
    // nothing.
    if (!m_session || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState
        || !m_session->hasOutput())
        return;
    const rtmp::Bytes bytes = m_session->takeOutputBytes();
    m_socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

int64_t NetConnection::outputBacklog() const
{
    // Counts what write() accepted and the system has not yet taken; output still inside the
    // session is not included.
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void NetConnection::onSocketConnected()
{
    // Small writes (handshake, commands) must not wait for delayed acknowledgements.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    flushOutput();
}

void NetConnection::onSocketReadable()
{
    const Guard guard(this);
    readInput(guard);
}

// Feeds what the socket holds to the session and handles its events; false when the connection
// was closed, replaced or destroyed meanwhile.
bool NetConnection::readInput(const Guard& guard)
{
    m_readBuffer.resize(ReadChunk);
    // m_socket and m_session are used again on each round. That holds because processEvents()
    // returning false leaves the loop: a shutdown() in a handler has set both to null, or this
    // object is gone.
    while (m_socket->bytesAvailable() > 0) {
        const qint64 count = m_socket->read(reinterpret_cast<char*>(m_readBuffer.data()), ReadChunk);
        if (count <= 0)
            break;
        const auto status =
            m_session->receive(rtmp::ByteView(m_readBuffer.data(), static_cast<size_t>(count)));
        flushOutput(); // acknowledgements and ping responses
        // What arrived intact before a violation is still delivered.
        if (!processEvents(guard))
            return false;
        if (status == rtmp::Session::ReceiveStatus::Failed) {
            failInput(QString::fromStdString(m_session->failureReason()));
            return false;
        }
    }
    return true;
}

bool NetConnection::processEvents(const Guard& guard)
{
    // The guard is checked after each event, before the session is polled again, because a handler
    // may have reset the session or destroyed this object. The event itself is a local, so it
    // outlives both.
    while (auto event = m_session->pollEvent()) {
        // Picks the handle() overload by event type; types without one of their own fall to the
        // empty template in the header.
        std::visit([this](auto& e) { handle(e); }, *event);
        if (!guard.alive())
            return false;
    }
    return true;
}

void NetConnection::onSocketEnded(const QString& reason, SocketEnd end)
{
    const Guard guard(this);
    // Bytes that came before the end are still read.
    if (m_socket->bytesAvailable() > 0 && !readInput(guard))
        return;
    // Read after the remaining input, which may have held the server's answer to connect, and
    // before shutdown() resets the state.
    const bool wasConnected = m_state == State::Connected;
    // Has to be asked while the session exists, since shutdown() destroys it. A message cut short
    // counts as bad input even if the server closed the socket in an orderly way.
    if (inputCutOff()) {
        failInput(QStringLiteral("the server closed the connection in the middle of a message"));
        return;
    }
    // Before the connect call is accepted, a socket failure skips ioError and is reported below as
    // Connect.Failed.
    if (wasConnected && end == SocketEnd::Failed) {
        failInput(QStringLiteral("socket error: %1").arg(reason));
        return;
    }
    shutdown(Closing::Abort);
    if (wasConnected) {
        qCInfo(lcNet).noquote() << m_uri << "closed:" << reason;
        emit netStatus(NetStatus::make("status", "NetConnection.Connect.Closed", reason.toStdString()));
    } else {
        qCWarning(lcNet).noquote() << m_uri << "failed:" << reason;
        emit netStatus(NetStatus::make("error", "NetConnection.Connect.Failed", reason.toStdString()));
    }
}

bool NetConnection::inputCutOff() const
{
    return m_session && m_session->hasPartialInput();
}

void NetConnection::failInput(const QString& reason)
{
    qCWarning(lcNet).noquote() << m_uri << "closed on bad input:" << reason;
    const bool wasConnected = m_state == State::Connected;
    shutdown(Closing::Abort);
    // Made after shutdown(), which would have killed an earlier guard. It covers the ioError
    // listener: if that one connects again or destroys this object, the second report no longer
    // applies and is left out.
    const Guard guard(this);
    emit ioError(reason);
    if (!guard.alive())
        return;
    if (wasConnected)
        emit netStatus(NetStatus::make("status", "NetConnection.Connect.Closed", reason.toStdString()));
    else
        emit netStatus(NetStatus::make("error", "NetConnection.Connect.Failed", reason.toStdString()));
}

void NetConnection::handle(rtmp::ConnectResult& event)
{
    // A reply to connect counts once; any later one is ignored.
    if (m_state != State::Connecting)
        return;
    if (!event.accepted) {
        const NetStatus rejected = NetStatus::fromInfo(event.info, "error", "NetConnection.Connect.Rejected");
        qCWarning(lcNet).noquote() << m_uri << "rejected:" << QString::fromStdString(rejected.description);
        // Closed before reporting, so a listener may call connect() at once. If it does so on the
        // first report, the guard holds back the Closed report, which would otherwise seem to
        // concern the new connection.
        shutdown(Closing::Graceful);
        const Guard guard(this);
        emit netStatus(rejected);
        if (guard.alive())
            emit netStatus(
                NetStatus::make("status", "NetConnection.Connect.Closed", "rejected by the server"));
        return;
    }
    // The state changes and the held work goes out before Success is raised. Calls a listener
    // makes on Success are therefore sent directly and come after the held ones.
    m_state = State::Connected;
    for (HeldCall& held : std::exchange(m_heldCalls, {}))
        sendCall(held.name, std::move(held.arguments), std::move(held.responder));
    for (const QPointer<NetStream>& stream : std::exchange(m_heldStreams, {})) {
        // A held stream that was destroyed while waiting has a null pointer and is skipped.
        if (stream)
            m_creating.emplace(m_session->createStream(), stream);
    }
    flushOutput();
    emit netStatus(NetStatus::fromInfo(event.info, "status", "NetConnection.Connect.Success"));
}

void NetConnection::handle(rtmp::CallRequest& event)
{
    if (event.streamId != 0) {
        // A named call on a stream is a message for that stream's client object.
        if (NetStream* stream = streamOf(event.streamId))
            stream->onData(std::move(event.name), std::move(event.arguments));
        return;
    }
    // The method may close or destroy this connection, so the guard is checked before the session
    // is used for the reply. A transaction id of 0 means the server wants none.
    const Guard guard(this);
    if (m_client.invoke(event.name, event.arguments)) {
        if (guard.alive() && event.transactionId != 0) {
            m_session->replyResult(event.transactionId, {rtmp::AmfValue::null()});
            flushOutput();
        }
        return;
    }
    const QString name = QString::fromStdString(event.name);
    qCWarning(lcNet).noquote() << m_uri << "the server called" << name << ", which the client does not have";
    if (event.transactionId != 0) {
        m_session->replyError(event.transactionId,
            {rtmp::makeStatusInfo(
                "error", "NetConnection.Call.Failed", "Method not found (" + event.name + ").")});
        flushOutput();
    }
    // Comes last because a listener may destroy this object; processEvents() checks for that next.
    emit asyncError(QStringLiteral("the server called %1, which the client does not have").arg(name));
}

void NetConnection::handle(rtmp::CallReply& event)
{
    auto it = m_pendingReplies.find(event.transactionId);
    if (it == m_pendingReplies.end())
        return;
    // Taken out of the map before it runs. A handler that closes the connection clears
    // m_pendingReplies, and would otherwise destroy itself while running.
    const Responder responder = std::move(it->second);
    m_pendingReplies.erase(it);
    // Handlers get the first argument alone, or undefined when the reply carries none.
    const rtmp::AmfValue first =
        event.arguments.empty() ? rtmp::AmfValue::undefined() : event.arguments.front();
    if (event.isError) {
        if (responder.status)
            responder.status(first);
    } else if (responder.result) {
        responder.result(first);
    }
}

void NetConnection::handle(rtmp::StreamCreated& event)
{
    auto it = m_creating.find(event.transactionId);
    if (it == m_creating.end())
        return;
    // Copied before the erase, which destroys the map's own pointer.
    const QPointer<NetStream> stream = it->second;
    m_creating.erase(it);
    if (!stream) {
        // The stream went away while the server made it: give the id back.
        if (event.streamId != 0) {
            m_session->deleteStream(event.streamId);
            flushOutput();
        }
        return;
    }
    // An id of 0 marks a refusal. An id already in use stays with its first stream: if the server
    // gives 1 to two streams, the second gets onCreateFailed() and messages on 1 still go to the
    // first.
    if (event.streamId == 0 || m_streams.contains(event.streamId)) {
        const std::string_view why = event.info.stringAt("description");
        stream->onCreateFailed(event.streamId == 0
                ? QStringLiteral("the server refused to create a stream: %1")
                      .arg(QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size())))
                : QStringLiteral("the server gave stream id %1 twice").arg(event.streamId));
        return;
    }
    // Entered before onCreated() runs, so a stream that leaves from inside that call finds its
    // entry to remove.
    m_streams.emplace(event.streamId, stream);
    stream->onCreated(event.streamId);
}

void NetConnection::handle(rtmp::StatusReceived& event)
{
    // Stream id 0 is the connection itself, so its listeners get the status; other ids go to their
    // stream.
    if (event.streamId == 0) {
        emit netStatus(NetStatus::fromInfo(event.info));
        return;
    }
    if (NetStream* stream = streamOf(event.streamId))
        stream->onStatus(event.info);
}

void NetConnection::handle(rtmp::DataReceived& event)
{
    if (NetStream* stream = streamOf(event.streamId))
        stream->onData(std::move(event.name), std::move(event.arguments));
}

void NetConnection::handle(rtmp::MediaReceived& event)
{
    if (NetStream* stream = streamOf(event.streamId))
        stream->onMedia(event);
}

void NetConnection::handle(rtmp::UserControlReceived& event)
{
    if (NetStream* stream = streamOf(event.streamId))
        stream->onUserControl(event.event);
}

// Null for an id not in use and for a stream destroyed since; callers drop the message in both
// cases.
NetStream* NetConnection::streamOf(uint32_t streamId) const
{
    auto it = m_streams.find(streamId);
    return it == m_streams.end() ? nullptr : it->second.data();
}

void NetConnection::shutdown(Closing closing)
{
    // Raised before any stream is told, so that whatever runs from here on already finds the older
    // guards dead and the connection closed.
    ++m_generation;
    m_state = State::Closed;
    m_heldCalls.clear();
    // Waiting responders are destroyed without being called.
    m_pendingReplies.clear();
    // The streams are gathered first and the containers emptied, because onConnectionEnded() may
    // lead back into forgetStream(). QPointers are kept since ending one stream may destroy
    // another.
    std::vector<QPointer<NetStream>> streams;
    for (auto& [id, stream] : m_streams)
        streams.push_back(stream);
    for (auto& [id, stream] : m_creating)
        streams.push_back(stream);
    for (auto& stream : m_heldStreams)
        streams.push_back(stream);
    m_streams.clear();
    m_creating.clear();
    m_heldStreams.clear();
    for (const QPointer<NetStream>& stream : streams) {
        if (stream)
            stream->onConnectionEnded();
    }
    if (m_socket) {
        // Needs both the socket and the session, which is why the session is reset at the very
        // end.
        flushOutput();
        QTcpSocket* socket = std::exchange(m_socket, nullptr);
        // Stops further notifications to this object; those already queued are stopped by their
        // guards.
        socket->disconnect(this);
        // A socket that is still connecting has nothing it could deliver, so it is aborted even on
        // a graceful close.
        if (closing == Closing::Graceful && socket->state() == QAbstractSocket::ConnectedState) {
            // Hands what is queued to the system now, in case this object is being destroyed.
            socket->flush();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Whichever comes first deletes the socket, the disconnect or the time limit. The
            // timer has the socket as its context, so it does nothing once the socket is gone.
            QTimer::singleShot(LingerMs, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    m_session.reset();
}

void NetConnection::reportLater(NetStatus status)
{
    // The guard is made now, not on delivery, so a close() or connect() in between cancels the
    // report.
    QMetaObject::invokeMethod(
        this,
        [this, guard = Guard(this), status = std::move(status)] {
            if (guard.alive())
                emit netStatus(status);
        },
        Qt::QueuedConnection);
}

} // namespace net
