/*
 * Collects named texts from the argument list and writes them over settings on request. Each apply
 * overload looks the name up through value(), converts the text where the type needs it and
 * assigns only once that succeeded, so false means the setting is untouched.
 */
#include "ui/StartupParameters.h"

#include "ui/Log.h"

namespace ui {

namespace {

void reportUnconverted(const QString& name, const QString& text, const char* type)
{
    warn(QStringLiteral("start-up parameter %1=%2 is not a %3; the setting keeps its value")
             .arg(name, text, QLatin1String(type)));
}

} // namespace

StartupParameters StartupParameters::fromArguments(const QStringList& arguments)
{
    StartupParameters parameters;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        const qsizetype equals = argument.indexOf(u'=');
        // Without "=" the index is -1, and in "--=x" it is 2, leaving no name; both are skipped.
        // Only the first "=" splits: "--a=b=c" has it at 3 and gives the name a with the value
        // b=c.
        if (equals <= 2)
            continue;
        parameters.insert(argument.sliced(2, equals - 2), argument.sliced(equals + 1));
    }
    return parameters;
}

std::optional<QString> StartupParameters::value(const QString& name) const
{
    const auto found = m_values.constFind(name);
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

bool StartupParameters::apply(const QString& name, QString& value) const
{
    const auto text = this->value(name);
    if (!text)
        return false;
    // Taken as it stands, spaces included; "--a=" sets an empty text.
    value = *text;
    return true;
}

bool StartupParameters::apply(const QString& name, int& value) const
{
    const auto text = this->value(name);
    if (!text)
        return false;
    bool ok = false;
    // Text such as "1.5", or a number too large for int, sets ok to false.
    const int converted = text->trimmed().toInt(&ok);
    if (!ok) {
        reportUnconverted(name, *text, "whole number");
        return false;
    }
    value = converted;
    return true;
}

bool StartupParameters::apply(const QString& name, double& value) const
{
    const auto text = this->value(name);
    if (!text)
        return false;
    bool ok = false;
    const double converted = text->trimmed().toDouble(&ok);
    if (!ok) {
        reportUnconverted(name, *text, "number");
        return false;
    }
    value = converted;
    return true;
}

bool StartupParameters::apply(const QString& name, bool& value) const
{
    const auto text = this->value(name);
    if (!text)
        return false;
    // " TRUE " becomes "true" and is accepted; "yes" is reported and refused.
    const QString flag = text->trimmed().toLower();
    if (flag == QLatin1String("true") || flag == QLatin1String("1"))
        value = true;
    else if (flag == QLatin1String("false") || flag == QLatin1String("0"))
        value = false;
    else {
        reportUnconverted(name, *text, "flag");
        return false;
    }
    return true;
}

} // namespace ui
