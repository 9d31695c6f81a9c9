/*
 * Owns the child list and answers for the subtree: lookup by name or path, bounds, painting,
 * change collecting and pointer targeting. insertChild() links the parent before it reports the
 * change, and takeChild() marks the child's last area for repainting before it unlinks it.
 * Painting walks the list forwards and pick() walks it backwards, so the child drawn on top is
 * also the first to be hit.
 */
#include "display/Container.h"

#include "display/Stage.h"
#include "display/detail/Dispatch.h"

#include <QPainter>

#include <algorithm>
#include <optional>

namespace display {

namespace {

// A point in the coordinates of an object whose transform to them is given; none when the object
// is scaled to nothing and covers no point (QTransform::inverted() would hand back the identity).
std::optional<QPointF> mapInto(const QTransform& toObject, const QPointF& point)
{
    bool invertible = false;
    const QTransform back = toObject.inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    return back.map(point);
}

} // namespace

Container::Container() = default;

Container::~Container()
{
    // Children go first, last child first, while the container is still whole.
    while (!m_children.empty())
        m_children.pop_back();
}

void Container::insertChild(std::unique_ptr<DisplayObject> child, int index)
{
    if (!child)
        return;
    child->m_parent = this;
    DisplayObject* raw = child.get();
    // Out-of-range indices are pulled in: with three children, 10 becomes 3 (append) and -1
    // becomes 0.
    index = std::clamp(index, 0, numChildren());
    m_children.insert(m_children.begin() + index, std::move(child));
    raw->markChanged();
    // Comes last, so that an override finds the child already linked and in the list.
    childAdded(raw);
}

void Container::childAdded(DisplayObject*)
{ }

void Container::removeChild(DisplayObject* child)
{
    // The listener that asks for the removal may be running on this very child, so its destruction
    // is left to destroyWhenIdle().
    if (auto owned = takeChild(child))
        detail::destroyWhenIdle(std::move(owned));
}

void Container::removeChildren()
{
    while (!m_children.empty())
        removeChild(m_children.back().get());
}

std::unique_ptr<DisplayObject> Container::takeChild(DisplayObject* child)
{
    auto it =
        std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == m_children.end())
        return nullptr;
    // Once detached, the child is no longer reached by collect(), so the pixels it covered have to
    // be marked here.
    if (Stage* on = stage())
        on->m_dirty.add((*it)->m_treeArea);
    std::unique_ptr<DisplayObject> owned = std::move(*it);
    m_children.erase(it);
    owned->m_parent = nullptr;
    return owned;
}

DisplayObject* Container::childAt(int index) const
{
    if (index < 0 || index >= numChildren())
        return nullptr;
    return m_children[index].get();
}

int Container::childIndex(const DisplayObject* child) const
{
    for (int i = 0; i < numChildren(); ++i) {
        if (m_children[i].get() == child)
            return i;
    }
    return -1;
}

void Container::setChildIndex(DisplayObject* child, int index)
{
    const int from = childIndex(child);
    if (from < 0)
        return;
    auto owned = std::move(m_children[from]);
    m_children.erase(m_children.begin() + from);
    // Clamped after the erase, so the index counts places in the list without the child: moving A
    // to 2 in A, B, C gives B, C, A.
    index = std::clamp(index, 0, numChildren());
    m_children.insert(m_children.begin() + index, std::move(owned));
    child->markChanged();
}

bool Container::contains(const DisplayObject* descendant) const
{
    for (const DisplayObject* object = descendant; object; object = object->parent()) {
        if (object == this)
            return true;
    }
    return false;
}

DisplayObject* Container::child(const QString& name) const
{
    return childNamed(name);
}

DisplayObject* Container::childNamed(QStringView name) const
{
    for (const auto& c : m_children) {
        if (c->name() == name)
            return c.get();
    }
    return nullptr;
}

DisplayObject* Container::find(const QString& path) const
{
    const Container* at = this;
    DisplayObject* found = nullptr;
    for (QStringView part : QStringView(path).split(u'.')) {
        if (!at)
            return nullptr;
        found = at->childNamed(part);
        if (!found)
            return nullptr;
        // Becomes null for a leaf, which is fine as the last part of the path; a further part then
        // ends the search with null.
        at = dynamic_cast<const Container*>(found);
    }
    return found;
}

DisplayObject* Container::hitArea() const
{
    // The token guards the raw pointer against an area that has been destroyed. With no area set
    // the token is empty, which counts as expired too.
    return m_hitAreaLife.expired() ? nullptr : m_hitArea;
}

void Container::setHitArea(DisplayObject* area)
{
    m_hitArea = area;
    m_hitAreaLife = area ? area->lifeToken() : std::weak_ptr<void>();
}

void Container::makeHandButton()
{
    setHandCursor(true);
    setMouseChildren(false);
    if (DisplayObject* area = child(HitAreaChildName)) {
        area->setVisible(false);
        setHitArea(area);
    }
}

QRectF Container::localBounds() const
{
    QRectF total = contentBounds();
    // Visibility is not looked at, so hidden children, a hidden hit area among them, count towards
    // the bounds.
    for (const auto& c : m_children) {
        const QRectF bounds = c->transform().mapRect(c->localBounds());
        if (!bounds.isNull())
            total = total.isNull() ? bounds : total.united(bounds);
    }
    return total;
}

void Container::paintChildren(QPainter& painter)
{
    for (const auto& c : m_children)
        c->render(painter);
}

QRect Container::collectChildren(const QTransform& device, bool forced, detail::DirtyGrid& dirty)
{
    QRect area;
    for (const auto& c : m_children) {
        c->collect(device, forced, dirty);
        // Read from the child rather than returned by collect(), since an unchanged child returns
        // early and keeps its earlier area.
        area = area.united(c->m_treeArea);
    }
    return area;
}

bool Container::hitDrawing(const QPointF& local) const
{
    return hitContent(local);
}

// Asks only whether the drawing of this subtree covers the point; the mouse flags are pick()'s
// concern, and the object's own visibility is the caller's.
bool Container::hitTree(const QPointF& local) const
{
    if (hitDrawing(local))
        return true;
    for (const auto& c : m_children) {
        if (!c->isVisible())
            continue;
        if (const auto childLocal = mapInto(c->transform(), local); childLocal && c->hitTree(*childLocal))
            return true;
    }
    return false;
}

// Searches depth first. A child container that yields null lets the search go on to the siblings
// beneath it, and only when no child claims the point does the container test itself.
DisplayObject* Container::pick(const QPointF& local)
{
    DisplayObject* area = hitArea();
    if (m_mouseChildren) {
        // Children first, topmost first; a child that takes no input lets the pointer pass beneath it.
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            DisplayObject* c = it->get();
            if (!c->isVisible() || c == area)
                continue;
            const auto childLocal = mapInto(c->transform(), local);
            if (!childLocal)
                continue;
            // With a hit area set, leaves no longer make this container the target, but child
            // containers can still be targets themselves.
            if (auto* container = dynamic_cast<Container*>(c)) {
                if (DisplayObject* target = container->pick(*childLocal))
                    return target;
            } else if (!area && m_mouseEnabled && c->isMouseEnabled() && c->hitTree(*childLocal)) {
                return this; // leaves are drawing of their container
            }
        }
    }
    // Tested only after the children, which may take input although this container does not.
    if (!m_mouseEnabled)
        return nullptr;
    if (area) {
        // The area may sit anywhere in the tree, so the point goes through global coordinates
        // instead of a child transform.
        const auto areaLocal = mapInto(area->globalTransform(), localToGlobal(local));
        return areaLocal && area->hitTree(*areaLocal) ? this : nullptr;
    }
    // With mouseChildren on, the loop above has already tried the children and only the own
    // drawing is left. With it off the loop was skipped, so the whole subtree is tested.
    const bool hit = m_mouseChildren ? hitDrawing(local) : hitTree(local);
    return hit ? this : nullptr;
}

} // namespace display
