#pragma once

#include <QPointer>
#include <QString>

#include <memory>

namespace av {
class VideoSurface;
}
namespace net {
class NetConnection;
}

// One member of the room, as the room server's roster reply describes it. The user name is the key
// and never changes; id, protocol and role are taken when the member first appears; status and play
// name follow later replies. Members other than oneself get a 640 x 480 surface of their own for a
// stream of theirs (nothing plays on it yet).
class Participant {
public:
    Participant(net::NetConnection* netConnection, QString id, QString userName, QString protocol, bool self,
        QString role, QString status, QString playname);
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

    const QString& userName() const { return _userName; }
    const QString& id() const { return _id; }
    const QString& protocol() const { return _protocol; }
    const QString& role() const { return _role; }
    bool self() const { return _self; }
    // Null for oneself.
    av::VideoSurface* video() const { return _video.get(); }

    const QString& status() const { return _status; }
    void setStatus(QString status) { _status = std::move(status); }
    const QString& playname() const { return _playname; }
    void setPlayname(QString playname) { _playname = std::move(playname); }

private:
    QString _protocol;
    QString _userName;
    QString _id;
    QString _role;
    QString _status;
    QString _playname;
    QPointer<net::NetConnection> _netConnection; // the room connection; not owned
    std::unique_ptr<av::VideoSurface> _video;
    bool _self;
};
