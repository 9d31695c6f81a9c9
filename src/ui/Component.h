#pragma once

#include "display/Container.h"
#include "display/TextFormat.h"

#include <QSizeF>

namespace ui {

// The kit's default text: "Arial" (fontconfig substitutes a metric twin where Arial is not
// installed, and a CJK font for Chinese), 12 px, black.
display::TextFormat defaultTextFormat();

// Base of the kit's components: a container with a layout size of its own.
//
// The layout size is what a component fills (a button's skin, a field's box, a label's text
// box); it does not scale anything. The display tree's setWidth/setHeight still scale the
// whole component, as for any display object, so size components with setSize.
// An empty size means "its own size" (a label as wide as its text, an image as its picture).
class Component : public display::Container {
public:
    Component();
    ~Component() override;

    QSizeF size() const { return m_size; }
    void setSize(const QSizeF& size);

protected:
    // Called after the layout size changed.
    virtual void resized() { }

private:
    QSizeF m_size;
};

} // namespace ui
