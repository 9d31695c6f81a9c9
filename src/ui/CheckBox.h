#pragma once

#include "ui/Component.h"

namespace display {
class PointerEvent;
class Shape;
class TextLine;
} // namespace display

namespace ui {

// A check box: a small square drawn by the kit, ticked when selected, with a text to its right.
// A click anywhere on it toggles the state and then raises Changed on it.
class CheckBox : public Component {
public:
    static inline const QString Changed = QStringLiteral("change");
    static constexpr qreal BoxSize = 18;

    CheckBox();
    ~CheckBox() override;

    bool isSelected() const { return m_selected; }
    // Raises nothing: only the user's click does.
    void setSelected(bool selected);

    const QString& label() const;
    void setLabel(const QString& text);
    const display::TextFormat& labelFormat() const;
    void setLabelFormat(const display::TextFormat& format);

protected:
    QRectF contentBounds() const override;

private:
    void onClick(display::PointerEvent& event);
    void draw();

    bool m_selected = false;
    display::Shape* m_box;
    display::TextLine* m_label;
};

} // namespace ui
