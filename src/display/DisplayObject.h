#pragma once

#include "display/EventDispatcher.h"
#include "display/GlowFilter.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QTransform>

#include <optional>
#include <vector>

class QPainter;

namespace display {

class Clip;
class Container;
class Stage;

namespace detail {
class DirtyGrid;
}

// A node of the display tree: a position, scale, opacity and visibility relative to its parent, and
// some content of its own that a subclass paints.
//
// Subclasses outside this module draw by overriding paintContent (the painter is already in the object's
// local coordinates, with the accumulated opacity set) and contentBounds (the area they draw, in local
// coordinates). Hit testing uses hitContent, which defaults to contentBounds.
//
// The parent owns the object (Container holds it in a std::unique_ptr); parent() is non-owning.
class DisplayObject : public EventDispatcher {
public:
    DisplayObject();
    ~DisplayObject() override;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    Container* parent() const { return m_parent; }
    // The stage this object is on, or null when it is not in a stage's tree.
    Stage* stage() const;

    qreal x() const { return m_x; }
    qreal y() const { return m_y; }
    void setX(qreal x) { setPosition(x, m_y); }
    void setY(qreal y) { setPosition(m_x, y); }
    void setPosition(qreal x, qreal y)
    {
        if (x != m_x || y != m_y)
            m_x = x, m_y = y, changed();
    }
    QPointF position() const { return {m_x, m_y}; }

    qreal scaleX() const { return m_scaleX; }
    qreal scaleY() const { return m_scaleY; }
    void setScaleX(qreal scale) { setScales(scale, m_scaleY); }
    void setScaleY(qreal scale) { setScales(m_scaleX, scale); }
    void setScale(qreal scale) { setScales(scale, scale); }

    // Size in the parent's coordinates: the local bounds times the scale. Setting one changes the scale so
    // that the size matches; an object with no extent on that axis keeps its scale.
    qreal width() const;
    qreal height() const;
    void setWidth(qreal width);
    void setHeight(qreal height);

    qreal alpha() const { return m_alpha; }
    void setAlpha(qreal alpha);
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    // Visible, and so are all its ancestors up to the stage.
    bool isShownOnStage() const;
    // Product of the alphas from the stage down to this object.
    qreal concatenatedAlpha() const;

    // False: the object is no pointer target (a container's children still may be; see Container).
    bool isMouseEnabled() const { return m_mouseEnabled; }
    void setMouseEnabled(bool enabled) { m_mouseEnabled = enabled; }

    // Every drawn pixel of the object and its children takes the colour, keeping its own transparency.
    const std::optional<QColor>& tint() const { return m_tint; }
    void setTint(std::optional<QColor> color);
    const std::vector<GlowFilter>& filters() const { return m_filters; }
    void setFilters(std::vector<GlowFilter> filters);

    // Local bounds: own content and all children (hidden ones included), in local coordinates.
    virtual QRectF localBounds() const;
    // The local area over which the own content paints every pixel fully opaque (at alpha 1 and
    // untinted), so that the stage need not paint what lies beneath it there. Empty by default.
    virtual QRectF opaqueArea() const;
    // Bounds in the coordinates of another object (null: the stage / topmost ancestor).
    QRectF bounds(const DisplayObject* space) const;

    // Local to parent, and local to stage (topmost ancestor).
    QTransform transform() const;
    QTransform globalTransform() const;
    QPointF localToGlobal(const QPointF& local) const;
    QPointF globalToLocal(const QPointF& global) const;
    // The stage's pointer in local coordinates ((0, 0) off stage).
    QPointF pointerPosition() const;

    // Whether a stage point lies on the object's drawn content or that of its visible descendants
    // (ignoring pointer settings). Hidden objects are never hit, except as a container's hit area.
    bool hitTestPoint(const QPointF& global) const;

    // Paints the object with its subtree; the painter is in parent coordinates. Used by the stage and by
    // tests; honours visibility, alpha, tint and filters.
    void render(QPainter& painter);

    void dispatchEvent(Event& event) override;

    // What kind of object this is, for the walks over the whole tree each frame (cheaper than a
    // dynamic_cast, which searches the class tree on every miss).
    virtual Container* asContainer() { return nullptr; }
    virtual Clip* asClip() { return nullptr; }

protected:
    // Subclasses call these when what they draw changed without a setter of this class: the stage
    // paints the object's old and new area again on its next paint (see Stage::takeChanges). The
    // second form marks only a part of the local area, when the bounds stay as they were.
    void changed()
    {
        if (!m_changed)
            markChanged();
    }
    void changed(const QRectF& localArea);

    virtual void paintContent(QPainter& painter);
    virtual QRectF contentBounds() const;
    virtual bool hitContent(const QPointF& local) const;
    // Whether a local point lies on the object's drawing or that of its visible descendants; the
    // object's own visibility is the caller's concern.
    virtual bool hitTree(const QPointF& local) const;
    // Subtree painting after own content; containers paint their children here.
    virtual void paintChildren(QPainter& painter);
    // Used by TextLine, which caches its own glow: return true after painting self with filters applied.
    virtual bool paintFiltered(QPainter& painter);

    virtual Stage* asStage() { return nullptr; }
    int glowMargin() const { return m_glowMargin; } // of the filters, kept: read each frame
    // After the filters changed; the margin their glows spread is known already.
    virtual void filtersChanged() { }

    // Brings the stage-device areas of this subtree up to date and marks what changed in dirty (see
    // Stage::takeChanges). Containers and clips visit their shown children in collectChildren, which
    // returns the union of the children's areas.
    void collect(const QTransform& parentDevice, bool forcedAbove, detail::DirtyGrid& dirty);
    virtual QRect collectChildren(const QTransform& device, bool forced, detail::DirtyGrid& dirty);

private:
    friend class Clip;
    friend class Container;
    friend class Stage;

    void setScales(qreal x, qreal y);
    void markChanged();
    bool isLayered() const { return m_tint || !m_filters.empty(); }
    bool isAncestorOf(const DisplayObject* object) const;
    QRect ownArea(const QTransform& device) const;
    void renderLayered(QPainter& painter);

    QString m_name;
    Container* m_parent = nullptr;
    qreal m_x = 0, m_y = 0;
    qreal m_scaleX = 1, m_scaleY = 1;
    qreal m_alpha = 1;
    bool m_visible = true;
    bool m_mouseEnabled = true;
    std::optional<QColor> m_tint;
    std::vector<GlowFilter> m_filters;
    int m_glowMargin = 0;

    // Paint bookkeeping, in stage-device pixels as of the last collect: the own content's area and the
    // whole subtree's. m_changed: own content, placement or look changed (the subtree is recomputed);
    // m_childChanged: something below did.
    // While the stage paints only some areas: those, to skip subtrees outside them.
    static const QRegion* s_paintedRegion;
    // While the stage paints the area an opaque object covers: that object, until it is reached;
    // what comes before it in painting order lies beneath it and is skipped.
    static const DisplayObject* s_paintFrom;

    QRect m_ownArea;
    QRect m_treeArea;
    bool m_changed = true;
    bool m_childChanged = false;
};

} // namespace display
