#pragma once

#include "display/Stage.h"
#include "display/StageHost.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QTimer>
#include <QTransform>
#include <QWidget>

namespace display {

// How a stage meets a window of another size. NoScale: the stage is as large as the window, its
// origin at the top left. ShowAll: the stage keeps its size and its picture is scaled to fit the
// window with its aspect kept, centred, the rest of the window black; pointer input is mapped back
// into stage coordinates.
enum class ScaleMode { NoScale, ShowAll };

// A window that shows a stage and feeds it input. It owns the stage. A precise Qt timer (20 ms at 50 fps)
// advances the millisecond clock by the monotonic time elapsed, runs one frame tick and repaints what
// changed (Stage::takeChanges); a frame in which nothing changed paints nothing. The scale mode
// decides whether the stage's size follows the widget's (NoScale, the default) or its picture is
// scaled (ShowAll). The pointer stays grabbed while a button is held, so a release outside the
// window still reaches the stage. Native child widgets (nativeWidget) are placed in stage
// coordinates and fonts by their owners, each frame; under ShowAll the host then moves them to where
// the scaled stage shows that rectangle and scales their font.
class WindowHost : public QWidget, public StageHost {
    Q_OBJECT
public:
    explicit WindowHost(QSize size = {800, 600}, QWidget* parent = nullptr);
    ~WindowHost() override;

    Stage& stage() { return m_stage; }
    const Stage& stage() const { return m_stage; }
    // The window's paints so far: one a frame while something on the stage changes.
    std::int64_t paintCount() const { return m_paints; }

    ScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(ScaleMode mode);
    // Stage coordinates to the widget's: identity under NoScale.
    QTransform stageTransform() const { return m_toWindow; }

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
    void fitStage();
    void placeNativeChildren();
    QPointF toStage(const QPointF& position) const { return m_toStage.map(position); }

    Stage m_stage;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    std::int64_t m_paints = 0;
    qint64 m_lastMs = 0;
    ScaleMode m_scaleMode = ScaleMode::NoScale;
    QTransform m_toWindow;
    QTransform m_toStage;
    // What placeNativeChildren last set on each native child, and the owner's font: a child found
    // elsewhere, or with another font, was set anew by its owner, in stage terms.
    struct Placed {
        QRect stage;
        QRect rect;
        QFont font;
        QFont original;
    };
    QHash<QWidget*, Placed> m_placed;
};

} // namespace display
