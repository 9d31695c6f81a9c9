#pragma once

#include "display/Container.h"

namespace display {

// A container with numbered frames (1-based), like a drawn two-state control or a spinner animation.
// Each frame has its own content container, drawn beneath the clip's children; only the current frame's
// content is drawn and hit. Named children belong to the clip and persist across frames, so dotted
// lookup finds them whatever the frame. While playing, the stage advances the clip one frame per tick
// (wrapping from the last frame to 1); a clip off stage does not advance.
class Clip : public Container {
public:
    Clip();
    ~Clip() override;

    Clip* asClip() override { return this; }

    // Appends a frame and returns its content container (owned by the clip).
    Container& addFrame();
    Container* frame(int number) const; // null outside 1..totalFrames
    int totalFrames() const { return int(m_frames.size()); }
    int currentFrame() const { return m_current; }

    // Out-of-range numbers are clamped to 1..totalFrames.
    void gotoAndStop(int number);
    void gotoAndPlay(int number);
    void play();
    void stop();
    bool isPlaying() const { return m_playing; }

    // One frame forward while playing; the stage calls it on every tick.
    void advanceFrame();

    QRectF localBounds() const override;

protected:
    void paintChildren(QPainter& painter) override;
    QRect collectChildren(const QTransform& device, bool forced, detail::DirtyGrid& dirty) override;
    bool hitDrawing(const QPointF& local) const override;

private:
    friend class Stage;
    friend class DisplayObject;

    int clampFrame(int number) const;
    void show(int number, bool playing);

    std::vector<std::unique_ptr<Container>> m_frames;
    int m_current = 1;
    bool m_playing = false;
};

} // namespace display
