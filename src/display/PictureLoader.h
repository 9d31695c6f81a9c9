#pragma once

#include "display/PixelImage.h"

#include <QString>

#include <functional>
#include <memory>

namespace display {

namespace detail {
class PictureFetch;
}

// Loads one picture (PNG, JPEG, GIF's first frame, and what else Qt reads) from a file path, a file://
// URL or an http(s) address.
//
// Callbacks never run inside load(): completion and failure come later from the event loop. Exactly one
// of them runs per load() unless it is cancelled or superseded by another load(). Input is bounded: at
// most maxBytes are accepted and decoded pictures at most 8192 pixels a side; a failure is logged once
// (qCWarning) and reported to onFailure with a short reason.
class PictureLoader {
public:
    enum class State { Idle, Loading, Loaded, Failed };
    static constexpr qint64 MaxBytes = 32 * 1024 * 1024;

    PictureLoader();
    ~PictureLoader(); // cancels
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    void setOnComplete(std::function<void(std::shared_ptr<PixelImage>)> callback);
    void setOnFailure(std::function<void(const QString& reason)> callback);

    // Starts loading; cancels a load still running.
    void load(const QString& address);
    // Stops a running load; no callback follows. State goes back to Idle.
    void cancel();
    // Forgets the loaded picture (objects already showing it keep their shared copy).
    void unload();

    State state() const { return m_state; }
    const std::shared_ptr<PixelImage>& picture() const { return m_picture; }
    const QString& address() const { return m_address; }

private:
    void finish(QByteArray bytes, QString error);

    std::function<void(std::shared_ptr<PixelImage>)> m_onComplete;
    std::function<void(const QString&)> m_onFailure;
    std::unique_ptr<detail::PictureFetch> m_fetch;
    std::shared_ptr<PixelImage> m_picture;
    QString m_address;
    State m_state = State::Idle;
};

} // namespace display
