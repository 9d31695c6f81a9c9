/*
 * Keeps frame containers beside the inherited children and sends bounds, painting, collecting and
 * hit tests to the current frame first, then to Container. Frame changes go through show(), which
 * reports a change only when the number differs. Frames have the clip as parent but are not in
 * m_children, so lookup by name or index passes over them.
 */
#include "display/Clip.h"

#include <algorithm>

namespace display {

Clip::Clip() = default;
Clip::~Clip() = default;

Container& Clip::addFrame()
{
    auto content = std::make_unique<Container>();
    content->m_parent = this; // for coordinates and stage(); frames are not children
    content->markChanged();
    m_frames.push_back(std::move(content));
    return *m_frames.back();
}

Container* Clip::frame(int number) const
{
    if (number < 1 || number > totalFrames())
        return nullptr;
    return m_frames[number - 1].get();
}

int Clip::clampFrame(int number) const
{
    // Without frames the upper limit is still 1, as std::clamp needs a range that is not reversed;
    // frame(1) is then null.
    return std::clamp(number, 1, std::max(1, totalFrames()));
}

void Clip::show(int number, bool playing)
{
    m_playing = playing;
    if (number == m_current)
        return;
    m_current = number;
    changed();
}

void Clip::gotoAndStop(int number)
{
    show(clampFrame(number), false);
}

void Clip::gotoAndPlay(int number)
{
    show(clampFrame(number), true);
}

void Clip::play()
{
    m_playing = true;
}

void Clip::stop()
{
    m_playing = false;
}

void Clip::advanceFrame()
{
    // With three frames the ticks give 2, 3, 1, 2.
    if (m_playing && totalFrames() > 1)
        show(m_current >= totalFrames() ? 1 : m_current + 1, true);
}

QRectF Clip::localBounds() const
{
    QRectF total = Container::localBounds();
    if (Container* content = frame(m_current)) {
        const QRectF bounds = content->localBounds();
        if (!bounds.isNull())
            total = total.isNull() ? bounds : total.united(bounds);
    }
    return total;
}

void Clip::paintChildren(QPainter& painter)
{
    if (Container* content = frame(m_current))
        content->render(painter);
    Container::paintChildren(painter);
}

QRect Clip::collectChildren(const QTransform& device, bool forced, detail::DirtyGrid& dirty)
{
    QRect area;
    if (Container* content = frame(m_current)) {
        content->collect(device, forced, dirty);
        area = content->m_treeArea;
    }
    // Both parts must be in the result: render() skips the clip by the area built from it.
    return area.united(Container::collectChildren(device, forced, dirty));
}

bool Clip::hitDrawing(const QPointF& local) const
{
    if (Container::hitDrawing(local))
        return true;
    // hitTree() does not test the object's own visibility, so that happens here.
    Container* content = frame(m_current);
    return content && content->isVisible() && content->hitTree(local);
}

} // namespace display
