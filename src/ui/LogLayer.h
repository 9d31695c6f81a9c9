#pragma once

#include "display/Container.h"

#include <QString>

namespace display {
class TextLine;
}

namespace ui {

// The top layer of a prepared stage: the kit's latest warnings, one text line each. It is
// hidden (users see no messages); a developer may show it. It takes no pointer input.
class LogLayer : public display::Container {
public:
    static constexpr int Lines = 12;

    LogLayer();

    void append(const QString& line);
    int lineCount() const { return numChildren(); }
    QString line(int index) const;
};

} // namespace ui
