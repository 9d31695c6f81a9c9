#include "Config.h"

#include <QLoggingCategory>
#include <QSettings>

#include <variant>

Q_LOGGING_CATEGORY(lcConfig, "zendraview.config")

namespace {

using Field = std::variant<int*, bool*, QString*>;

struct Entry {
    const char* name;
    Field field;
};

const Entry s_entries[] = {
    {"GAME_FPS", &Config::GAME_FPS},
    {"MOVIE_INTERVAL", &Config::MOVIE_INTERVAL},
    {"resPath", &Config::resPath},
    {"uiPath", &Config::uiPath},
    {"tipDelay", &Config::tipDelay},
    {"tipFollowMove", &Config::tipFollowMove},
    {"touchScrollEnable", &Config::touchScrollEnable},
    {"mouseWheelEnable", &Config::mouseWheelEnable},
    {"liveHost", &Config::liveHost},
    {"roomHost", &Config::roomHost},
    {"loginPassword", &Config::loginPassword},
    {"camera", &Config::camera},
    {"microphone", &Config::microphone},
    {"processorKind", &Config::processorKind},
};

bool assign(int* field, const QString& value)
{
    bool ok = false;
    const int converted = value.trimmed().toInt(&ok);
    if (ok)
        *field = converted;
    return ok;
}

bool assign(bool* field, const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1")) {
        *field = true;
        return true;
    }
    if (v == QLatin1String("false") || v == QLatin1String("0")) {
        *field = false;
        return true;
    }
    return false;
}

bool assign(QString* field, const QString& value)
{
    *field = value;
    return true;
}

} // namespace

bool Config::apply(const QString& name, const QString& value)
{
    for (const Entry& entry : s_entries) {
        if (name != QLatin1String(entry.name))
            continue;
        const bool ok = std::visit([&](auto* field) { return assign(field, value); }, entry.field);
        if (!ok)
            qCWarning(lcConfig) << "setting" << name << "ignored: cannot read" << value;
        return ok;
    }
    return true;
}

QStringList Config::applyArguments(const QStringList& arguments)
{
    QStringList rest;
    for (const QString& argument : arguments) {
        const qsizetype eq = argument.indexOf(u'=');
        if (!argument.startsWith(QLatin1String("--")) || eq < 0) {
            rest << argument;
            continue;
        }
        apply(argument.mid(2, eq - 2), argument.mid(eq + 1));
    }
    return rest;
}

void Config::applySettingsFile()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("zendraview"),
        QStringLiteral("zendraview"));
    for (const QString& key : settings.allKeys())
        apply(key, settings.value(key).toString());
}
