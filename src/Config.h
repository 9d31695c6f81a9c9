#pragma once

#include <QString>
#include <QStringList>

namespace ui {
class StartupParameters;
struct Settings;
} // namespace ui

// The application's configuration record. Start-up parameters (`--NAME=VALUE` on the
// command line) and the user's settings file replace the value of the same name,
// converted to that value's type; names that are not here are ignored.
class Config {
public:
    // Frames per second of the stage, set once at start-up.
    static inline int GAME_FPS = 50;
    // Milliseconds between frames of the kit's frame-animation components.
    static inline int MOVIE_INTERVAL = 100;
    // Prefix of every relative resource path, the asset packs included; relative prefixes start
    // in the program's folder. Empty until applyParameters finds where the packs lie.
    static inline QString resPath;
    // A layout database for the kit; none is loaded while empty.
    static inline QString uiPath;
    static inline int tipDelay = 200;
    static inline bool tipFollowMove = true;
    static inline bool touchScrollEnable = true;
    static inline bool mouseWheelEnable = true;

    // Host of the live-stream server (its port 1937 and path "/hls/" are fixed). Only a liveHost
    // parameter reaches the media client; without one each join plays from its room server's host.
    static inline QString liveHost = QStringLiteral("127.0.0.1");
    // Host of the room server prefilled on the login screen, before ":1987".
    static inline QString roomHost = QStringLiteral("127.0.0.1");
    // The password prefilled on the login screen. The room server does not check it.
    static inline QString loginPassword = QStringLiteral("604");
    // Capture devices: empty for the system default, "test" for the synthetic sources.
    static inline QString camera;
    static inline QString microphone;
    // Reopen a lost room or live connection (1 s doubling to 30 s) and join again; off: report it.
    static inline bool autoReconnect = false;
    // Forces the processor kind ("ARM" turns on the phone behaviours); empty: the platform's.
    static inline QString processorKind;

    // Replaces every value that has a parameter of its name. An empty resPath is first set to
    // where the packs lie (Runtime::packPrefix), so that an installed program finds them and a
    // parameter still wins.
    static void applyParameters(const ui::StartupParameters& parameters);
    // The values of the user's settings file as "--NAME=VALUE" arguments (none without a file).
    static QStringList settingsFileArguments();
    // What the UI kit reads of the record.
    static ui::Settings kitSettings();
};
