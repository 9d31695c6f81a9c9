#pragma once

#include "display/DisplayObject.h"

#include <memory>
#include <vector>

namespace display {

// A display object with children, painted in order (the last child on top) above its own content.
//
// Pointer targeting: the target of a press is the deepest object under the pointer that takes input.
// A container whose mouseChildren is false is hit over its children's area but is the target itself;
// one whose mouseEnabled is false is no target, though its children may be. Leaf objects (shapes,
// bitmaps, text lines) are never targets: they make up the hit area of their container. With a hit area
// set, the container reacts over that object's shape (usually a hidden child) instead of its own drawing.
class Container : public DisplayObject {
public:
    // The name of the child that makeHandButton uses as the hit area.
    static inline const QString HitAreaChildName = QStringLiteral("hitArea_mc");

    Container();
    ~Container() override;

    Container* asContainer() override { return this; }

    // Adds on top (or at index) and returns the raw pointer; the container owns the child.
    template<class T> T* addChild(std::unique_ptr<T> child)
    {
        T* raw = child.get();
        insertChild(std::move(child), numChildren());
        return raw;
    }
    template<class T> T* addChildAt(std::unique_ptr<T> child, int index)
    {
        T* raw = child.get();
        insertChild(std::move(child), index);
        return raw;
    }
    // Convenience: constructs a T with args, names it and adds it on top.
    template<class T, class... Args> T* addNew(const QString& name, Args&&... args)
    {
        auto child = std::make_unique<T>(std::forward<Args>(args)...);
        child->setName(name);
        return addChild(std::move(child));
    }

    // Detaches the child at once. It is destroyed now, or after the current dispatch if one runs.
    void removeChild(DisplayObject* child);
    void removeChildren();
    // Detaches the child and hands it over (null if it is not a child).
    std::unique_ptr<DisplayObject> takeChild(DisplayObject* child);

    int numChildren() const { return int(m_children.size()); }
    DisplayObject* childAt(int index) const;
    int childIndex(const DisplayObject* child) const; // -1 if not a child
    void setChildIndex(DisplayObject* child, int index);
    bool contains(const DisplayObject* descendant) const; // itself or below

    // The first direct child with this name, or null.
    DisplayObject* child(const QString& name) const;
    // A descendant by dotted path of names ("controller_mc.play_mc.icon_mc"), or null.
    DisplayObject* find(const QString& path) const;
    template<class T> T* find(const QString& path) const { return dynamic_cast<T*>(find(path)); }

    bool mouseChildren() const { return m_mouseChildren; }
    void setMouseChildren(bool enabled) { m_mouseChildren = enabled; }

    // Non-owning; pass null to react over the own drawing again. The area is hit-tested even when hidden.
    DisplayObject* hitArea() const;
    void setHitArea(DisplayObject* area);

    // Shows the hand pointer while the pointer is over this container.
    bool handCursor() const { return m_handCursor; }
    void setHandCursor(bool hand) { m_handCursor = hand; }

    // A hand button: hand pointer, children take no input, and where a child named hitArea_mc exists it
    // is hidden and becomes the hit area.
    void makeHandButton();

    QRectF localBounds() const override;

protected:
    void paintChildren(QPainter& painter) override;
    QRect collectChildren(const QTransform& device, bool forced, detail::DirtyGrid& dirty) override;
    bool hitTree(const QPointF& local) const override;
    // The container's own drawing, without its children (a clip adds its current frame).
    virtual bool hitDrawing(const QPointF& local) const;
    // Called after a child was added (Button picks up its hitArea_mc here).
    virtual void childAdded(DisplayObject* child);

private:
    friend class Clip;
    friend class DisplayObject;
    friend class Stage;

    void insertChild(std::unique_ptr<DisplayObject> child, int index);
    DisplayObject* childNamed(QStringView name) const;
    // The pointer target in this subtree for a local point, or null to let the pointer pass through to
    // what lies beneath. The container itself is visible.
    DisplayObject* pick(const QPointF& local);

    std::vector<std::unique_ptr<DisplayObject>> m_children;
    bool m_mouseChildren = true;
    bool m_handCursor = false;
    DisplayObject* m_hitArea = nullptr;
    std::weak_ptr<void> m_hitAreaLife;
};

} // namespace display
