#include "LaunchRelay.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcLaunchRelay, "zendraview.launch")

namespace {

// A launch link is short; anything near this is not one.
constexpr quint32 s_maxMessageBytes = 64 * 1024;
constexpr quint32 s_maxArguments = 64;
constexpr int s_timeoutMs = 1000;

QByteArray encode(const QStringList& arguments)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << arguments;
    QByteArray frame;
    QDataStream header(&frame, QIODevice::WriteOnly);
    header << quint32(body.size());
    return frame + body;
}

// Reads one message once it has fully arrived; closes the connection on a bad one.
void readMessage(QLocalSocket* socket, LaunchRelay* relay)
{
    if (socket->bytesAvailable() < 4)
        return;
    QDataStream peek(socket->peek(4));
    quint32 size = 0;
    peek >> size;
    if (size > s_maxMessageBytes) {
        qCWarning(lcLaunchRelay) << "launch message of" << size << "bytes refused";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + size))
        return;
    socket->read(4);
    QDataStream in(socket->read(size));
    in.setVersion(QDataStream::Qt_6_4);
    // The count is checked before the list is read: QDataStream reserves room for as many
    // items as the sender claims.
    quint32 count = 0;
    in >> count;
    QStringList arguments;
    for (quint32 k = 0; k < count && k < s_maxArguments && in.status() == QDataStream::Ok; ++k) {
        QString argument;
        in >> argument;
        arguments << argument;
    }
    if (in.status() != QDataStream::Ok || count > s_maxArguments) {
        qCWarning(lcLaunchRelay) << "malformed launch message refused";
        socket->abort();
        return;
    }
    socket->disconnectFromServer();
    emit relay->launched(arguments);
}

} // namespace

QString LaunchRelay::defaultName()
{
    // The runtime folder belongs to the user alone, so nobody else can stand in for the
    // running instance and receive its launch links.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/zendraview-%1.sock").arg(::getuid());
}

LaunchRelay::LaunchRelay(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
{ }

LaunchRelay::~LaunchRelay() = default;

bool LaunchRelay::handOver(const QString& name, const QStringList& arguments)
{
    // Where the runtime folder is missing the socket lies in the shared temporary folder: a
    // socket there that another user made is not our running instance, and the link may
    // carry a password.
    const QFileInfo socketFile(name);
    if (socketFile.exists() && socketFile.ownerId() != ::getuid()) {
        qCWarning(lcLaunchRelay) << "the launch socket" << name << "belongs to another user; not used";
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(s_timeoutMs))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(s_timeoutMs)) {
        qCWarning(lcLaunchRelay) << "the running instance did not take the launch:" << socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool LaunchRelay::listen()
{
    // Only a socket that nobody answers on is taken over: a running instance keeps
    // receiving its launches. (Qt replaces an existing socket file without asking.)
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(s_timeoutMs)) {
        probe.abort();
        qCWarning(lcLaunchRelay) << "another instance receives the launches";
        return false;
    }
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LaunchRelay::acceptConnections);
    if (!m_server->listen(m_name)) {
        qCWarning(lcLaunchRelay) << "cannot receive later launches:" << m_server->errorString();
        return false;
    }
    return true;
}

void LaunchRelay::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [socket, this] { readMessage(socket, this); });
        readMessage(socket, this);
    }
}
