#pragma once

#include "display/DisplayObject.h"
#include "display/Graphics.h"

namespace display {

// A leaf display object drawn with vector graphics. Hit over its exact fills and strokes.
class Shape : public DisplayObject {
public:
    // Handing out the graphics for change marks the shape for repainting.
    Graphics& graphics()
    {
        changed();
        return m_graphics;
    }
    const Graphics& graphics() const { return m_graphics; }

protected:
    void paintContent(QPainter& painter) override;
    QRectF contentBounds() const override;
    bool hitContent(const QPointF& local) const override;

private:
    Graphics m_graphics;
};

} // namespace display
