#pragma once

#include "display/Stage.h"
#include "display/StageHost.h"

#include <QImage>

#include <memory>

class QWidget;

namespace display {

// A stage without a window, for tests and scripts. Owns the stage. Nothing advances by itself: step the
// clocks and inject input by hand, then render() to an image. A hidden QWidget of the stage's size serves
// as nativeWidget() so native child widgets work headless.
class OffscreenHost : public StageHost {
public:
    explicit OffscreenHost(QSize size = {800, 600});
    ~OffscreenHost() override;

    Stage& stage() { return m_stage; }

    void advanceFrames(int count = 1) { m_stage.advanceFrames(count); }
    void advanceMs(std::int64_t ms) { m_stage.advanceMs(ms); }

    void pointerMove(const QPointF& position) { m_stage.pointerMove(position); }
    void pointerPress(const QPointF& position);
    void pointerRelease(const QPointF& position);
    // Move there, press and release.
    void click(const QPointF& position);
    void keyDown(int keyCode, const QString& text = {}) { m_stage.keyDown(keyCode, text); }

    QImage render() { return m_stage.renderToImage(); }

    // How often the stage asked for an immediate repaint, and what it asks the host to show.
    int refreshCount() const { return m_refreshes; }
    Qt::CursorShape cursorShape() const { return m_stage.cursorShape(); }

    // StageHost
    void refreshNow() override { ++m_refreshes; }
    void cursorChanged() override { }
    void displayStateChanged() override { }
    void frameRateChanged() override { }
    QWidget* nativeWidget() override;

private:
    Stage m_stage;
    std::unique_ptr<QWidget> m_native;
    int m_refreshes = 0;
};

} // namespace display
