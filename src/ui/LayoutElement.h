#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace ui {

// One element of a layout document: its kind (the tag), attributes and children, with the
// line it starts on for messages. Parsing only checks the XML and its size; what the kinds
// and attributes mean is LayoutBuilder's business.
struct LayoutElement {
    QString kind;
    QHash<QString, QString> attributes;
    std::vector<LayoutElement> children;
    qint64 line = 0;

    QString attribute(const QString& name) const { return attributes.value(name); }
    bool has(const QString& name) const { return attributes.contains(name); }

    // The document's root element, or nothing after one log line naming source, the line and
    // the problem (malformed XML, nesting deeper than MaximumDepth, more than MaximumElements).
    static std::optional<LayoutElement> parse(QByteArrayView xml, const QString& source);

    static constexpr int MaximumDepth = 64;
    static constexpr int MaximumElements = 20000;
};

} // namespace ui
