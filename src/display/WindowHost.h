#pragma once

#include "display/Stage.h"
#include "display/StageHost.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace display {

// A window that shows a stage and feeds it input. It owns the stage. A precise Qt timer (20 ms at 50 fps)
// advances the millisecond clock by the monotonic time elapsed, runs one frame tick and repaints what
// changed (Stage::takeChanges); a frame in which nothing changed paints nothing. The
// stage's size follows the widget's; the pointer stays grabbed while a button is held, so a release
// outside the window still reaches the stage.
class WindowHost : public QWidget, public StageHost {
    Q_OBJECT
public:
    explicit WindowHost(QSize size = {800, 600}, QWidget* parent = nullptr);
    ~WindowHost() override;

    Stage& stage() { return m_stage; }

    // StageHost
    void refreshNow() override;
    void cursorChanged() override;
    void displayStateChanged() override;
    void frameRateChanged() override;
    QWidget* nativeWidget() override { return this; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void tick();

    Stage m_stage;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
};

} // namespace display
