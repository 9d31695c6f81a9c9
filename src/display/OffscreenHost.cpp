#include "display/OffscreenHost.h"

#include <QWidget>

namespace display {

OffscreenHost::OffscreenHost(QSize size)
    : m_stage(size)
{
    m_stage.setHost(this);
}

OffscreenHost::~OffscreenHost()
{
    m_stage.setHost(nullptr);
}

void OffscreenHost::pointerPress(const QPointF& position)
{
    m_stage.pointerPress(position);
}

void OffscreenHost::pointerRelease(const QPointF& position)
{
    m_stage.pointerRelease(position);
}

void OffscreenHost::click(const QPointF& position)
{
    m_stage.pointerMove(position);
    m_stage.pointerPress(position);
    m_stage.pointerRelease(position);
}

QWidget* OffscreenHost::nativeWidget()
{
    if (!m_native) {
        m_native = std::make_unique<QWidget>();
        m_native->setAttribute(Qt::WA_DontShowOnScreen);
    }
    m_native->resize(m_stage.size());
    return m_native.get();
}

} // namespace display
