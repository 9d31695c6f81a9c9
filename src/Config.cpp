/*
 * Carries settings between the settings file, the start-up parameters and the static record.
 * settingsFileArguments() gives file entries the form of command-line arguments, so one parser can
 * serve both; applyParameters() writes the parsed values into the record, and kitSettings() copies
 * part of it for the UI kit. That copy does not follow later changes, so the parameters have to be
 * applied before it is taken.
 */
#include "Config.h"

#include "Runtime.h"
#include "ui/Settings.h"
#include "ui/StartupParameters.h"

#include <QCoreApplication>
#include <QSettings>

void Config::applyParameters(const ui::StartupParameters& parameters)
{
    // The packs are looked for only when no parameter names their place.
    if (resPath.isEmpty() && !parameters.contains(QStringLiteral("resPath")))
        resPath = Runtime::packPrefix(QCoreApplication::applicationDirPath());
    // These names must match the table in CommandLine.cpp letter for letter, since the command
    // line refuses a name that is not listed there.
    parameters.apply(QStringLiteral("GAME_FPS"), GAME_FPS);
    parameters.apply(QStringLiteral("MOVIE_INTERVAL"), MOVIE_INTERVAL);
    parameters.apply(QStringLiteral("resPath"), resPath);
    parameters.apply(QStringLiteral("uiPath"), uiPath);
    parameters.apply(QStringLiteral("tipDelay"), tipDelay);
    parameters.apply(QStringLiteral("tipFollowMove"), tipFollowMove);
    parameters.apply(QStringLiteral("touchScrollEnable"), touchScrollEnable);
    parameters.apply(QStringLiteral("mouseWheelEnable"), mouseWheelEnable);
    parameters.apply(QStringLiteral("liveHost"), liveHost);
    parameters.apply(QStringLiteral("roomHost"), roomHost);
    parameters.apply(QStringLiteral("loginPassword"), loginPassword);
    parameters.apply(QStringLiteral("camera"), camera);
    parameters.apply(QStringLiteral("microphone"), microphone);
    parameters.apply(QStringLiteral("autoReconnect"), autoReconnect);
    parameters.apply(QStringLiteral("processorKind"), processorKind);
}

QStringList Config::settingsFileArguments()
{
    // Qt's fallbacks stay on, so allKeys() also lists keys of system-wide files for the same name;
    // the user's own value comes first.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("zendraview"),
        QStringLiteral("zendraview"));
    QStringList arguments;
    for (const QString& key : settings.allKeys())
        arguments << QStringLiteral("--%1=%2").arg(key, settings.value(key).toString());
    return arguments;
}

ui::Settings Config::kitSettings()
{
    ui::Settings settings;
    settings.frameRate = GAME_FPS;
    settings.movieIntervalMs = MOVIE_INTERVAL;
    settings.resPath = resPath;
    settings.uiPath = uiPath;
    settings.tipDelayMs = tipDelay;
    settings.tipFollowMove = tipFollowMove;
    settings.touchScrollEnable = touchScrollEnable;
    settings.mouseWheelEnable = mouseWheelEnable;
    return settings;
}
