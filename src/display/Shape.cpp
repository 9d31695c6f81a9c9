#include "display/Shape.h"

namespace display {

void Shape::paintContent(QPainter& painter)
{
    m_graphics.paint(painter);
}

QRectF Shape::contentBounds() const
{
    return m_graphics.bounds();
}

bool Shape::hitContent(const QPointF& local) const
{
    return m_graphics.contains(local);
}

} // namespace display
