/*
 * Feeds argument lists to CommandLine::parse and checks how they are sorted: options become
 * parameters, links become launch words, and the action says whether to run, print or report an
 * error. The tests also hold the usage text and the parser together, since a listed option must be
 * one that parses.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ReadsParametersInBothFormsAndLinks)
{
    const CommandLine line = CommandLine::parse({QStringLiteral("--liveHost"), QStringLiteral("10.0.0.2"),
        QStringLiteral("--camera=test"), QStringLiteral("zendraview://mediaServer=h:1987"),
        QStringLiteral("--autoReconnect"), QStringLiteral("true"), QStringLiteral("")});
    EXPECT_EQ(line.action(), Action::Run);
    EXPECT_EQ(
        line.parameters(), QStringList({"--liveHost=10.0.0.2", "--camera=test", "--autoReconnect=true"}));
    EXPECT_EQ(line.launch(), QStringList({"zendraview://mediaServer=h:1987", ""}));
}

// Position does not matter: -h wins even after an unknown option and a stray word, and --help wins
// over an earlier --version.
TEST(CommandLine, HelpAndVersionWinOverAnythingElse)
{
    struct Case {
        QStringList arguments;
        Action action;
    };
    const Case cases[] = {
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--bogus", "word", "-h"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"zendraview://mediaServer=h:1", "--version"}, Action::Version},
        {{"--version", "--help"}, Action::Help},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandLine::parse(c.arguments).action(), c.action) << c.arguments.join(' ').toStdString();
}

TEST(CommandLine, EverythingElseIsOneErrorLineWithItsReason)
{
    struct Case {
        QStringList arguments;
        const char* reason;
    };
    // The message names the option without its value, so --bogus=1 is reported as --bogus. A
    // following option is not taken as a value, which is why --liveHost --camera=test is an error.
    const Case cases[] = {
        {{"--bogus=1"}, "unknown option --bogus (see --help)"},
        {{"--LiveHost=x"}, "unknown option --LiveHost (see --help)"}, // names keep their case
        {{"-x"}, "unknown option -x (see --help)"},
        {{"--liveHost"}, "option --liveHost needs a value (--liveHost=VALUE)"},
        {{"--liveHost", "--camera=test"}, "option --liveHost needs a value (--liveHost=VALUE)"},
        {{"meeting"},
            "meeting is not a link; links look like zendraview://mediaServer=HOST:PORT (see --help)"},
        {{"zendraview://mediaServer=h:1", "127.0.0.1:1987"},
            "127.0.0.1:1987 is not a link; links look like zendraview://mediaServer=HOST:PORT (see --help)"},
    };
    for (const Case& c : cases) {
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action(), Action::Error) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.error().toStdString(), c.reason);
        // An error leaves both lists empty, even when a good link came before the bad word, as in
        // the last case.
        EXPECT_TRUE(line.parameters().isEmpty());
        EXPECT_TRUE(line.launch().isEmpty());
    }
}

TEST(CommandLine, UsageNamesTheLinkFormAndEveryParameterItAccepts)
{
    const QString usage = CommandLine::usage();
    EXPECT_TRUE(usage.contains(QLatin1String("zendraview://mediaServer=HOST:PORT")));
    for (const char* name : {"liveHost", "roomHost", "camera", "microphone", "autoReconnect", "screenshot",
             "quit-after", "resPath"}) {
        // The newline in the pattern requires the name to end its line in the usage text, so a
        // longer name that merely begins the same way does not match.
        EXPECT_TRUE(usage.contains(QStringLiteral("--%1\n").arg(QLatin1String(name)))) << name;
        // Parsing does not check values: --quit-after=x is still a run.
        EXPECT_EQ(
            CommandLine::parse({QStringLiteral("--%1=x").arg(QLatin1String(name))}).action(), Action::Run)
            << name;
    }
    EXPECT_EQ(CommandLine::version(), QStringLiteral("zendraview " ZV_VERSION));
}

} // namespace
