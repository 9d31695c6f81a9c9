#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

// Named values handed over at start-up as "--NAME=VALUE" arguments, and the rule by which they
// replace configuration values: a parameter replaces the value of the same name (case
// matters), converted to that value's type. A parameter that does not convert leaves the
// value as it was and logs one line.
//
//   const auto parameters = ui::StartupParameters::fromArguments(app.arguments());
//   parameters.apply("tipDelay", Config::tipDelay);
class StartupParameters {
public:
    // Arguments of another form (the launch link, "--flag" without "=") are not parameters.
    // When a name comes twice, the later value wins.
    static StartupParameters fromArguments(const QStringList& arguments);

    void insert(const QString& name, const QString& value) { m_values.insert(name, value); }
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return m_values.contains(name); }

    // Replace value when a parameter of that name exists and converts; true when replaced.
    // Numbers are decimal; a flag is "true"/"false" or "1"/"0" (any case).
    bool apply(const QString& name, QString& value) const;
    bool apply(const QString& name, int& value) const;
    bool apply(const QString& name, double& value) const;
    bool apply(const QString& name, bool& value) const;

private:
    QHash<QString, QString> m_values;
};

} // namespace ui
