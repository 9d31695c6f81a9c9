#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// Hands the launches of later processes to the first running instance of the same user,
// so that a launch link opened while the app runs reaches that app.
//
// The channel is a local socket in the user's runtime folder (only the user can reach
// it); a message is one length-prefixed list of arguments, bounded in size. A client that
// sends more, or garbage, is disconnected with a log line.
class LaunchRelay : public QObject {
    Q_OBJECT
public:
    // The socket of this user's running instance.
    static QString defaultName();

    explicit LaunchRelay(QString name = defaultName(), QObject* parent = nullptr);
    ~LaunchRelay() override;

    // Gives the arguments to a running instance. True when one took them: this process has
    // nothing more to do. Blocks for at most a second, before the app starts.
    static bool handOver(const QString& name, const QStringList& arguments);

    // Becomes the running instance, taking over a socket that nobody answers on. False (with
    // a log line) when another instance answers or the socket cannot be made; the app then
    // runs without receiving later launches.
    bool listen();

signals:
    void launched(const QStringList& arguments);

private:
    void acceptConnections();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
