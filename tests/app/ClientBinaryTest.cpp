// The zendraview binary's command line, as a user's shell runs it.
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    // The exit code, or -1000 if the client gave none within the wait; that value matches neither
    // 0 nor 2, so a hang fails the tests' status checks.
    int status;
    std::string output;
    std::string errors;
};

// Runs the client with a runtime folder of its own, so that no running client takes a link.
Outcome run(const std::vector<std::string>& arguments)
{
    // Must outlive the client, since the folder is deleted with this object.
    QTemporaryDir runtime;
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    // Changes this process's own environment, so it comes before the start and is put back once
    // the wait is over.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    std::vector<std::string> argv {ZENDRAVIEW_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::ChildProcess client(testsupport::runEventLoop);
    EXPECT_TRUE(client.start(argv));
    const std::optional<int> status = client.wait(20s);
    qputenv("XDG_RUNTIME_DIR", before);
    return {status.value_or(-1000), client.output(), client.errors()};
}

// The three runs finish and the display variables are put back before the first expectation.
TEST(ClientBinary, HelpAndVersionPrintAndExitWithoutADisplay)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb"); // and no X server: the run must not need one
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const Outcome help = run({"--help"});
    const Outcome version = run({"-h", "--version"});
    const Outcome versionOnly = run({"--version"});
    qputenv("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);

    EXPECT_EQ(help.status, 0) << help.errors;
    EXPECT_NE(help.output.find("zendraview://mediaServer=HOST:PORT"), std::string::npos);
    EXPECT_NE(help.output.find("--autoReconnect"), std::string::npos);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, help.output) << "-h wins over --version";
    EXPECT_EQ(versionOnly.status, 0);
    EXPECT_EQ(versionOnly.output, "zendraview " ZV_VERSION "\n");
}

// The cases are an unknown option, a word that is no link, and an option without its value.
TEST(ClientBinary, BadArgumentsGiveOneLineAndExitTwo)
{
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string> {"--bogus"}, {"meeting"}, {"--liveHost"}}) {
        const Outcome bad = run(arguments);
        EXPECT_EQ(bad.status, 2) << arguments.front();
        EXPECT_EQ(std::count(bad.errors.begin(), bad.errors.end(), '\n'), 1) << bad.errors;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(bad.errors.rfind("zendraview: ", 0), 0u) << bad.errors;
    }
}

// Nothing here stops the client from outside, so status 0 means that it ended by itself within the
// 20 second wait.
TEST(ClientBinary, QuitAfterEndsARunWithoutAScreenshot)
{
    const Outcome quick = run({"--quit-after", "300"});
    EXPECT_EQ(quick.status, 0) << quick.errors;
}

} // namespace
