#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace display::detail {

// Fetches the bytes of one address (file or http(s)), at most maxBytes, and hands them (or an error) to
// done, always from the event loop and at most once. abort() silences it.
class PictureFetch : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(QByteArray bytes, QString error)>;

    PictureFetch(const QString& address, qint64 maxBytes, Done done);
    ~PictureFetch() override;

    void abort();

private:
    void startFile(const QString& path);
    void startNetwork(const QString& url);
    void finish(QByteArray bytes, QString error);

    qint64 m_maxBytes;
    Done m_done;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_received;
};

} // namespace display::detail
