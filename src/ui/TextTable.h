#pragma once

#include <QHash>
#include <QString>

namespace ui {

// The kit's text lookup: texts of layouts pass through it before they are shown. A text with
// no entry is shown as it is; the application installs no entries, so nothing is translated.
class TextTable {
public:
    void insert(const QString& text, const QString& shown) { m_entries.insert(text, shown); }
    QString lookup(const QString& text) const { return m_entries.value(text, text); }
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    QHash<QString, QString> m_entries;
};

} // namespace ui
