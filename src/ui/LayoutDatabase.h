#pragma once

#include "ui/LayoutElement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace ui {

// Layouts by name, from the kit's compressed layout database: zlib data as qCompress writes it
// (a 4-byte big-endian length, then the stream) holding
//   <layouts><view name="a">…</view><view name="b">…</view></layouts>
// Loading replaces layouts of the same name and keeps the others.
class LayoutDatabase {
public:
    static constexpr qint64 MaximumBytes = 16 * 1024 * 1024; // inflated

    // Returns why the bytes were refused, empty when loaded; source names the database in the
    // parser's log line.
    [[nodiscard]] QString load(const QString& source, const QByteArray& compressed);

    const LayoutElement* layout(const QString& name) const;
    qsizetype size() const { return m_layouts.size(); }

private:
    QHash<QString, LayoutElement> m_layouts;
};

} // namespace ui
