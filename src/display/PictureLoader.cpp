#include "display/PictureLoader.h"

#include "display/Log.h"
#include "display/detail/PictureFetch.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

namespace display {

namespace {

constexpr int MaxSide = 8192;

void dropFetch(std::unique_ptr<detail::PictureFetch>& fetch)
{
    if (!fetch)
        return;
    fetch->abort();
    // It may be the caller further up the stack (finish runs inside its slot).
    fetch.release()->deleteLater();
}

} // namespace

PictureLoader::PictureLoader() = default;

PictureLoader::~PictureLoader()
{
    dropFetch(m_fetch);
}

void PictureLoader::setOnComplete(std::function<void(std::shared_ptr<PixelImage>)> callback)
{
    m_onComplete = std::move(callback);
}

void PictureLoader::setOnFailure(std::function<void(const QString&)> callback)
{
    m_onFailure = std::move(callback);
}

void PictureLoader::load(const QString& address)
{
    dropFetch(m_fetch);
    m_address = address;
    m_state = State::Loading;
    m_fetch = std::make_unique<detail::PictureFetch>(address, MaxBytes,
        [this](QByteArray bytes, QString error) { finish(std::move(bytes), std::move(error)); });
}

void PictureLoader::cancel()
{
    dropFetch(m_fetch);
    if (m_state == State::Loading)
        m_state = State::Idle;
}

void PictureLoader::unload()
{
    m_picture.reset();
    if (m_state == State::Loaded)
        m_state = State::Idle;
}

void PictureLoader::finish(QByteArray bytes, QString error)
{
    dropFetch(m_fetch);
    QImage image;
    if (error.isEmpty()) {
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.width() > MaxSide || size.height() > MaxSide)
            error =
                QStringLiteral("picture of %1x%2 pixels is too large").arg(size.width()).arg(size.height());
        else if (!reader.read(&image))
            error = reader.errorString();
    }
    if (!error.isEmpty()) {
        m_state = State::Failed;
        qCWarning(lcDisplay) << "picture" << QUrl(m_address).toDisplayString(QUrl::RemoveUserInfo)
                             << "failed:" << error;
        // Copies: the callback may destroy this loader.
        if (auto callback = m_onFailure)
            callback(error);
        return;
    }
    m_picture = std::make_shared<PixelImage>(std::move(image));
    m_state = State::Loaded;
    if (auto callback = m_onComplete)
        callback(m_picture);
}

} // namespace display
