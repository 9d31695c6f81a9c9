/*
 * Sorts the program's arguments into parameters and launch links, or settles on help, version or
 * an error. parse() looks for help, then version, in the whole list before it walks the arguments
 * once from left to right, and the first bad one ends the walk. The table of names serves both
 * sides: isKnown() accepts what it lists and usage() prints it, so a new row is accepted and
 * documented together. Values are passed on as text without a check of their type or range.
 */
#include "CommandLine.h"

#include <QRegularExpression>

#include <array>

namespace {

struct Parameter {
    const char* name;
    const char* meaning;
};

// Every name the client reads: the configuration record's and the shell's own.
constexpr std::array s_parameters {
    Parameter {"liveHost", "host of the live-stream server (default: the room server's host)"},
    Parameter {"roomHost", "room server host prefilled on the login screen (default 127.0.0.1)"},
    Parameter {"loginPassword", "password prefilled on the login screen"},
    Parameter {"camera", "camera device; empty: the system default; test: a synthetic picture"},
    Parameter {"microphone", "microphone device; empty: the system default; test: a synthetic tone"},
    Parameter {"autoReconnect", "true: reopen a lost room or live connection and join again"},
    Parameter {"processorKind", "ARM turns on the phone behaviours (keep awake, quit on leaving)"},
    Parameter {"resPath", "prefix of the asset packs and other relative resource paths"},
    Parameter {"uiPath", "a layout database for the UI kit"},
    Parameter {"GAME_FPS", "frames per second (read only before start-up; fixed at 50)"},
    Parameter {"MOVIE_INTERVAL", "milliseconds between frames of the kit's animations"},
    Parameter {"tipDelay", "milliseconds before a tooltip shows"},
    Parameter {"tipFollowMove", "true: a tooltip follows the pointer"},
    Parameter {"touchScrollEnable", "true: scroll bars scroll by dragging"},
    Parameter {"mouseWheelEnable", "true: scroll bars follow the mouse wheel"},
    Parameter {"screenshot", "FILE: write the window to this PNG, then quit (see quit-after)"},
    Parameter {"quit-after", "MS: quit after this many milliseconds (screenshot: default 3000)"},
    Parameter {"trace-latency", "FILE: write a trace of every picture's way to the screen"},
    Parameter {"trace-frames", "FILE: write the time, the frames run and the paints so far once a second"},
};

// Compares the whole name with case, so "gamE_FPS" is unknown. A bare "--" or "--=x" yields an
// empty name, which matches no row and ends as an unknown option.
bool isKnown(const QString& name)
{
    for (const Parameter& parameter : s_parameters) {
        if (name == QLatin1String(parameter.name))
            return true;
    }
    return false;
}

// A link has a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool isLink(const QString& argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(argument).hasMatch();
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine line;
    // The search covers values too, so "--roomHost --help" asks for help instead of failing for a
    // missing value.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        line.m_action = Action::Help;
        return line;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        line.m_action = Action::Version;
        return line;
    }
    // Drops what was collected before the bad argument, so an error result never carries half a
    // command line. It returns a copy of the line, which lets each caller end the parse in one
    // statement.
    auto fail = [&line](const QString& reason) {
        line.m_action = Action::Error;
        line.m_error = reason;
        line.m_parameters.clear();
        line.m_launch.clear();
        return line;
    };
    // Walks by index because a parameter in the two-argument form also consumes the argument after
    // it.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1String("--"))) {
            // The first "=" ends the name, so a value may hold more of them. In "--roomHost=a=b"
            // it is at 10, the name is the 8 characters from 2, and the value stays "a=b".
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            if (!isKnown(name))
                return fail(QStringLiteral("unknown option --%1 (see --help)").arg(name));
            if (equals >= 0) {
                // A value starting with "--" is possible in this form alone. In the spaced form it
                // would read as the next option, whereas a single dash is taken: "--tipDelay -5"
                // becomes "--tipDelay=-5".
                line.m_parameters << argument;
            } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--"))) {
                // Stepping i past the value keeps it from being read again as a link or a stray
                // word.
                line.m_parameters << QStringLiteral("--%1=%2").arg(name, arguments[++i]);
            } else {
                return fail(QStringLiteral("option --%1 needs a value (--%1=VALUE)").arg(name));
            }
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("unknown option %1 (see --help)").arg(argument));
        } else if (argument.isEmpty() || isLink(argument)) {
            line.m_launch << argument;
        } else {
            return fail(QStringLiteral("%1 is not a link; links look like "
                                       "zendraview://mediaServer=HOST:PORT (see --help)")
                            .arg(argument));
        }
    }
    return line;
}

QString CommandLine::usage()
{
    QString text = QStringLiteral(
        "Usage: zendraview [--NAME=VALUE | --NAME VALUE]... [LINK]\n"
        "       zendraview --help | -h | --version\n"
        "\n"
        "Joins a live video room. With a link it joins at once; without one it shows the login\n"
        "screen. A link handed over while zendraview runs goes to the running window.\n"
        "\n"
        "Link:\n"
        "  zendraview://mediaServer=HOST:PORT[&KEY=VALUE]...\n"
        "  mediaServer is the room server; userName, realName, role, password, roomID and\n"
        "  scriptType are read and have no effect. Percent-escapes are decoded.\n"
        "\n"
        "Settings (also read from the settings file zendraview/zendraview.ini in the user's\n"
        "config folder, as NAME=VALUE lines; the command line wins):\n");
    // Rows are printed in table order, so their order in the table is the order the user sees.
    for (const Parameter& parameter : s_parameters)
        text += QStringLiteral("  --%1\n      %2\n")
                    .arg(QLatin1String(parameter.name), QLatin1String(parameter.meaning));
    return text;
}

QString CommandLine::version()
{
    // Adjacent literals are joined at compile time, so ZV_VERSION has to be defined as a quoted
    // string.
    return QStringLiteral("zendraview " ZV_VERSION);
}
