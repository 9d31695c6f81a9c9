#pragma once

// The display object on which a played stream or the camera preview is drawn. It shows the newest
// picture its attached PictureSource handed over, stretched over its bounds, on the next stage frame;
// a picture the source says is due now has the stage paint what changed at once (Stage::refresh), so
// that it need not wait up to a frame interval: that repaints the surface's area, not the whole stage.
// While it is painted it tells the source the size it is shown at in device pixels, so that the source
// scales to exactly that size on its worker and painting only copies.
//
// videoWidth()/videoHeight() are the picture's own size before scaling (0 until a picture arrives).
// clear() drops the last picture; detaching keeps it (as a stopped stream keeps its last frame).

#include "av/PictureSource.h"
#include "display/Bitmap.h"
#include "display/DisplayObject.h"
#include "display/Event.h"

#include <QImage>
#include <QSize>

namespace av {

class VideoSurface : public display::DisplayObject {
public:
    // The surface's size in its own coordinates; width/height of DisplayObject scale it.
    explicit VideoSurface(QSize size = {320, 240});
    ~VideoSurface() override;

    // Shows `source` from its next picture on, in place of any source attached before.
    void attach(PictureSource& source);
    void detach();
    PictureSource* source() const { return m_source; }

    void clear();
    bool hasPicture() const { return !m_picture.isNull(); }
    // The picture as last painted, for tests and screenshots.
    const QImage& picture() const { return m_picture; }

    bool smoothing() const { return m_smoothing == display::Smoothing::On; }
    // On: bilinear scaling; off: nearest neighbour.
    void setSmoothing(bool smoothing);

    int videoWidth() const { return m_videoSize.width(); }
    int videoHeight() const { return m_videoSize.height(); }

protected:
    void paintContent(QPainter& painter) override;
    QRectF contentBounds() const override;
    QRectF opaqueArea() const override;

private:
    friend class PictureSource;
    void onEnterFrame(display::Event& event);
    void showPicture(const QImage& picture, QSize sourceSize, PictureSource::Paint paint);
    void sourceGone();

    QSize m_size;
    PictureSource* m_source = nullptr;
    QImage m_picture;
    QSize m_videoSize {0, 0};
    QSize m_displaySize {0, 0};
    display::Smoothing m_smoothing = display::Smoothing::Off;
};

} // namespace av
