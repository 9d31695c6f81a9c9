#include "display/WindowHost.h"

#include "display/KeyEvent.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace display {

namespace {
// After a stall (a debugger, a suspended laptop) timers catch up at most this much at once.
constexpr qint64 MaxCatchUpMs = 250;

// Each rectangle of the region through the transform, grown by a pixel: a scaled picture is smoothed,
// so a changed pixel also touches its neighbours.
QRegion mapRegion(const QTransform& transform, const QRegion& region)
{
    if (transform.isIdentity())
        return region;
    QRegion mapped;
    for (const QRect& rect : region)
        mapped += transform.mapRect(QRectF(rect)).toAlignedRect().adjusted(-1, -1, 1, 1);
    return mapped;
}
} // namespace

WindowHost::WindowHost(QSize size, QWidget* parent)
    : QWidget(parent)
    , m_stage(size)
{
    resize(size);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_stage.setHost(this);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &WindowHost::tick);
    frameRateChanged();
    m_clock.start();
    m_frameTimer.start();
}

WindowHost::~WindowHost()
{
    m_frameTimer.stop();
    m_stage.setHost(nullptr);
}

void WindowHost::tick()
{
    const qint64 now = m_clock.elapsed();
    m_stage.advanceMs(std::min(now - m_lastMs, MaxCatchUpMs));
    m_lastMs = now;
    m_stage.advanceFrames(1);
    placeNativeChildren();
    if (const QRegion changes = m_stage.takeChanges(); !changes.isEmpty())
        update(mapRegion(m_toWindow, changes));
}

void WindowHost::placeNativeChildren()
{
    const qreal scale = m_toWindow.m11();
    QHash<QWidget*, Placed> placed;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const auto found = m_placed.constFind(child);
        Placed place = found != m_placed.cend() ? *found : Placed {QRect(), QRect(), QFont(), child->font()};
        // Whatever differs from what was set here last was set by the owner, in stage terms.
        if (child->font() != place.font)
            place.original = child->font();
        if (child->geometry() != place.rect)
            place.stage = child->geometry();
        place.rect = m_toWindow.mapRect(QRectF(place.stage)).toAlignedRect();
        place.font = place.original;
        if (place.font.pixelSize() > 0)
            place.font.setPixelSize(std::max(1, int(std::lround(place.font.pixelSize() * scale))));
        else
            place.font.setPointSizeF(place.font.pointSizeF() * scale);
        if (child->geometry() != place.rect)
            child->setGeometry(place.rect);
        if (child->font() != place.font)
            child->setFont(place.font);
        placed.insert(child, place);
    }
    m_placed = std::move(placed);
}

void WindowHost::refreshNow()
{
    if (const QRegion changes = m_stage.takeChanges(); !changes.isEmpty())
        repaint(mapRegion(m_toWindow, changes));
}

void WindowHost::setScaleMode(ScaleMode mode)
{
    if (mode == m_scaleMode)
        return;
    m_scaleMode = mode;
    fitStage();
}

void WindowHost::fitStage()
{
    if (m_scaleMode == ScaleMode::NoScale) {
        m_toWindow = m_toStage = QTransform();
        m_stage.setSize(size());
    } else {
        const QSizeF stage(m_stage.size().expandedTo(QSize(1, 1)));
        const qreal scale = std::min(width() / stage.width(), height() / stage.height());
        m_toWindow = QTransform::fromTranslate(
            (width() - stage.width() * scale) / 2, (height() - stage.height() * scale) / 2)
                         .scale(scale, scale);
        m_toStage = m_toWindow.inverted();
        update();
    }
}

void WindowHost::cursorChanged()
{
    setCursor(m_stage.cursorShape());
}

void WindowHost::displayStateChanged()
{
    if (m_stage.displayState() == DisplayState::FullScreen)
        window()->showFullScreen();
    else
        window()->showNormal();
}

void WindowHost::frameRateChanged()
{
    m_frameTimer.setInterval(std::max(1, int(std::lround(1000.0 / m_stage.frameRate()))));
}

void WindowHost::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    // The window keeps its picture between paints; what changed since the last frame is painted on the
    // next one, together with what the system asks for (a first show, an uncovered part).
    const QRegion pending = mapRegion(m_toWindow, m_stage.takeChanges()).subtracted(event->region());
    if (!pending.isEmpty())
        update(pending);
    QPainter painter(this);
    if (m_toWindow.isIdentity()) {
        m_stage.render(painter, event->region());
        return;
    }
    // The letterbox first; the stage's own background then covers its part.
    for (const QRect& rect : event->region())
        painter.fillRect(rect, Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(m_toWindow);
    m_stage.render(painter, mapRegion(m_toStage, event->region()));
}

void WindowHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitStage();
}

void WindowHost::mouseMoveEvent(QMouseEvent* event)
{
    m_stage.pointerMove(toStage(event->position()));
}

void WindowHost::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    grabMouse(); // a release outside the window must still arrive
    m_stage.pointerPress(toStage(event->position()));
}

void WindowHost::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    releaseMouse();
    m_stage.pointerRelease(toStage(event->position()));
}

void WindowHost::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!m_stage.isPrimaryButtonDown())
        m_stage.pointerLeave();
}

void WindowHost::keyPressEvent(QKeyEvent* event)
{
    m_stage.keyDown(KeyEvent::keyCodeFromQt(event->key()), event->text());
}

void WindowHost::keyReleaseEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat())
        m_stage.keyUp(KeyEvent::keyCodeFromQt(event->key()), event->text());
}

} // namespace display
