/*
 * Fetches a picture's bytes from a file or over HTTP and reports once through the callback. The
 * constructor picks the route by scheme; each route ends in finish(), which gives either bytes or
 * an error text. Work starts at construction but completes from a later event loop turn, so the
 * owner has the object in hand before done runs. abort() empties the callback, which silences
 * whatever is still pending.
 */
#include "display/detail/PictureFetch.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace display::detail {

namespace {
constexpr int TransferTimeoutMs = 30000;
}

PictureFetch::PictureFetch(const QString& address, qint64 maxBytes, Done done)
    : m_maxBytes(maxBytes)
    , m_done(std::move(done))
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        startNetwork(address);
    else if (scheme == u"file")
        startFile(url.toLocalFile());
    else if (scheme.size() <= 1) // none, or a drive letter
        startFile(address);
    else
        QTimer::singleShot(
            0, this, [this, scheme] { finish({}, QStringLiteral("unsupported scheme ") + scheme); });
}

PictureFetch::~PictureFetch()
{
    abort();
}

void PictureFetch::abort()
{
    // Cleared first: a file read already queued still runs, but its finish() then finds no
    // callback.
    m_done = nullptr;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void PictureFetch::startFile(const QString& path)
{
    // Read on the next turn of the event loop, so that completion never runs inside load().
    QTimer::singleShot(0, this, [this, path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return finish({}, file.errorString());
        if (file.size() > m_maxBytes)
            return finish({}, QStringLiteral("file larger than %1 bytes").arg(m_maxBytes));
        finish(file.read(m_maxBytes), {});
    });
}

void PictureFetch::startNetwork(const QString& url)
{
    m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request {QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_received += m_reply->readAll();
        if (m_received.size() > m_maxBytes) {
            // Disconnected before abort(), which emits finished itself; otherwise that handler
            // would report the cancellation instead of the size limit.
            m_reply->disconnect(this);
            m_reply->abort();
            finish({}, QStringLiteral("more than %1 bytes").arg(m_maxBytes));
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        m_received += m_reply->readAll();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() != QNetworkReply::NoError)
            return finish({}, m_reply->errorString());
        // Status 0 means the reply carried no HTTP status, and is let through.
        if (status != 0 && (status < 200 || status >= 300))
            return finish({}, QStringLiteral("HTTP status %1").arg(status));
        // Checked again because the readAll() above may have added bytes that readyRead never
        // counted.
        if (m_received.size() > m_maxBytes)
            return finish({}, QStringLiteral("more than %1 bytes").arg(m_maxBytes));
        finish(std::move(m_received), {});
    });
}

void PictureFetch::finish(QByteArray bytes, QString error)
{
    // Emptied before the call, so a second finish() does nothing.
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(bytes), std::move(error));
}

} // namespace display::detail
