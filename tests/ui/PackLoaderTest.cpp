/*
 * Drives the pack loader end to end, from local files and from HTTP downloads, and checks what
 * reaches the asset library. Two clocks are at work: waitUntil runs the event loop in real time so
 * files and sockets can progress, while the stage's time moves only when a test calls advanceMs.
 * Download tests therefore wait for a connection or for received bytes first and advance the stage
 * afterwards. Outcomes are read from the fixture's completion count, its last progress value and
 * the captured log lines.
 */
#include "ui/PackLoader.h"

#include "UiTestSupport.h"
#include "support/OffscreenStage.h"
#include "ui/AssetLibrary.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An HTTP server on loopback that answers only when the test tells it to.
class TestServer {
public:
    TestServer()
    {
        // Port 0 lets the system pick a free port, which url() reads back through serverPort().
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several pending sockets, so the queue is
            // drained each time.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                m_connections.push_back(socket);
        });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }
    int connections() const { return int(m_connections.size()); }
    // Sockets are kept in order of arrival, so the index is the number of the attempt; wait for
    // connections() to exceed it first, because at() throws when it is out of range.
    QTcpSocket* connection(int index) const { return m_connections.at(index); }

    // The length is passed apart from the body so a test can announce more than it sends and keep
    // a download open. "Connection: close" makes a second try open a new connection, which is what
    // the tests count.
    static void sendHeader(QTcpSocket* socket, const char* status, qint64 length)
    {
        socket->write(QByteArray("HTTP/1.1 ") + status
            + "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(length) + "\r\n\r\n");
    }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_connections; // children of the server
};

QByteArray packBytes(const char* name)
{
    // The name is appended as it is, so packDir() has to end in a slash.
    QFile file(uitest::packDir() + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

class Loader : public testing::Test {
protected:
    void load(const QStringList& paths)
    {
        m_loader.load(
            paths, [this] { ++m_completions; }, [this](qint64 received, qint64) { m_received = received; });
    }
    // The 5000 ms are real time and only bound a hanging test; they don't move the stage's clock.
    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    bool waitForCompletion()
    {
        return waitUntil([this] { return m_completions > 0; });
    }

    // Order matters: the loader is built from the stage and the library, and being declared after
    // them it is destroyed before them.
    testsupport::OffscreenStage m_host;
    ui::AssetLibrary m_assets;
    ui::PackLoader m_loader {m_host.stage(), m_assets};
    uitest::LogCapture m_log;
    int m_completions = 0;
    // Starts at -1 so that no report at all differs from a report of 0 bytes.
    qint64 m_received = -1;
};

TEST_F(Loader, LoadsPacksFromFilesAndFindsEverySkinOfTheLoginScreen)
{
    m_loader.setResPath(uitest::packDir());
    load({"comp", "vector"});
    // Nothing has run the event loop since load() returned, so a count above 0 could only come
    // from inside the call.
    EXPECT_EQ(m_completions, 0) << "completion must not run inside load()";
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(m_completions, 1);
    EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.joined().toStdString();
    EXPECT_GT(m_received, 1024);

    const std::pair<const char*, QSize> skins[] = {
        {"png.comp.toolbar_btn_exit_focused", {960, 640}},
        {"png.comp.bgPanelHome", {640, 420}},
        {"png.comp.joinIconName", {72, 72}},
        {"png.comp.joinIconPsd", {72, 72}},
        {"png.comp.meetingTopic", {72, 72}},
        {"png.comp.textinput", {320, 40}},
        {"png.comp.logo_button_click", {366, 50}},
        {"png.comp.button_login_username", {150, 50}},
        {"svg.vector.user", {48, 48}},
        {"svg.vector.camera", {48, 48}},
    };
    for (const auto& [name, size] : skins)
        EXPECT_EQ(m_assets.skin(QString::fromLatin1(name)).size(), size) << name;

    // Asking twice for the same missing skin adds one line and "nodots" adds another, which makes
    // the two expected below.
    EXPECT_TRUE(m_assets.skin(QStringLiteral("png.comp.nothing")).isNull());
    EXPECT_TRUE(m_assets.skin(QStringLiteral("png.comp.nothing")).isNull());
    EXPECT_TRUE(m_assets.skin(QStringLiteral("nodots")).isNull());
    EXPECT_EQ(m_log.lines().size(), 2) << "each missing skin is reported once";
}

TEST_F(Loader, AMissingPackFailsTwiceAndStillCountsAsDone)
{
    QTemporaryDir empty;
    m_loader.setResPath(empty.path() + u'/');
    load({"assets/comp"});
    ASSERT_TRUE(waitForCompletion());
    EXPECT_EQ(m_completions, 1);
    ASSERT_EQ(m_log.lines().size(), 2) << m_log.joined().toStdString();
    EXPECT_TRUE(m_log.lines()[0].contains("tried again")) << m_log.joined().toStdString();
    EXPECT_TRUE(m_log.lines()[1].contains("given up")) << m_log.joined().toStdString();
    EXPECT_TRUE(m_assets.skin(QStringLiteral("png.comp.textinput")).isNull());
    EXPECT_EQ(m_host.stage().now(), 0) << "a file that cannot be read fails at once";
    EXPECT_TRUE(m_loader.isIdle());
}

TEST_F(Loader, AFailedPackIsTriedAgainBehindTheOthers)
{
    // What the library holds whenever a line is logged shows the order of the tries.
    QStringList trace;
    ui::setLogSink([&](const QString& line) {
        // The first two words of the line are kept, such as "loading missing". hasSkin is used
        // because skin() logs a miss, which would add lines of its own.
        trace << QStringLiteral("%1 comp=%2 vector=%3")
                     .arg(line.section(u' ', 0, 1))
                     .arg(m_assets.hasSkin(QStringLiteral("png.comp.textinput")))
                     .arg(m_assets.hasSkin(QStringLiteral("svg.vector.user")));
    });
    m_loader.setResPath(uitest::packDir());
    load({"missing", "comp", "vector"});
    ASSERT_TRUE(waitForCompletion());
    // Both packs go from 0 to 1 between the two failures, so the second try of "missing" came
    // after "comp" and "vector" had loaded.
    EXPECT_EQ(trace, (QStringList {"loading missing comp=0 vector=0", "loading missing comp=1 vector=1"}));
    EXPECT_EQ(m_completions, 1);
}

TEST_F(Loader, AStalledDownloadIsCutOffAtEachCheckAndGivenUpAfterTheSecond)
{
    TestServer server;
    load({server.url("assets/comp")});
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 1; }));
    // The server accepts but never answers. One millisecond short of the interval nothing may
    // happen; the next one triggers the check.
    m_host.advanceMs(ui::PackLoader::CheckIntervalMs - 1);
    EXPECT_TRUE(m_log.lines().isEmpty());
    m_host.advanceMs(1);
    ASSERT_EQ(m_log.lines().size(), 1);
    EXPECT_TRUE(m_log.lines()[0].contains("only 0 bytes arrived in 5000 ms")) << m_log.joined().toStdString();

    // The second try connects over a real socket, so the event loop has to run before the clock
    // moves again.
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 2; }));
    EXPECT_EQ(m_completions, 0);
    m_host.advanceMs(ui::PackLoader::CheckIntervalMs);
    EXPECT_EQ(m_completions, 1);
    EXPECT_TRUE(m_log.lines().last().contains("given up")) << m_log.joined().toStdString();
    // Exactly two intervals in all: the second try starts without a pause and gets a full interval
    // of its own.
    EXPECT_EQ(m_host.stage().now(), 2 * ui::PackLoader::CheckIntervalMs);
}

TEST_F(Loader, ATrickleUnder1024BytesPerCheckFails)
{
    TestServer server;
    load({server.url("comp")});
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return server.connections() == attempt + 1; }));
        QTcpSocket* socket = server.connection(attempt);
        TestServer::sendHeader(socket, "200 OK", 100000);
        // The two sizes must differ: m_received still holds 1000 from the first attempt, so an
        // equal size would let the wait below pass before any new byte arrived. 1023 is one byte
        // under the limit.
        const int sent = attempt == 0 ? 1000 : 1023;
        socket->write(QByteArray(sent, 'x'));
        ASSERT_TRUE(waitUntil([&] { return m_received == sent; }));
        m_host.advanceMs(ui::PackLoader::CheckIntervalMs);
        EXPECT_TRUE(m_log.lines().last().contains(QStringLiteral("only %1 bytes").arg(sent)))
            << m_log.joined().toStdString();
    }
    EXPECT_EQ(m_completions, 1);
    EXPECT_EQ(m_log.lines().size(), 2);
}

TEST_F(Loader, ASlowDownloadThatKeepsUpWithTheChecksLoads)
{
    TestServer server;
    const QByteArray pack = packBytes("vector");
    // The pack must outlast both checks, or the download would finish before the second one.
    ASSERT_GT(pack.size(), 2 * ui::PackLoader::MinimumBytesPerCheck);
    load({server.url("vector")});
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 1; }));
    QTcpSocket* socket = server.connection(0);
    TestServer::sendHeader(socket, "200 OK", pack.size());
    qint64 sent = 0;
    // Each chunk is exactly the minimum, which shows that the limit itself is enough to pass a
    // check.
    for (qint64 chunk : {ui::PackLoader::MinimumBytesPerCheck, ui::PackLoader::MinimumBytesPerCheck}) {
        socket->write(pack.mid(sent, chunk));
        sent += chunk;
        ASSERT_TRUE(waitUntil([&] { return m_received == sent; }));
        m_host.advanceMs(ui::PackLoader::CheckIntervalMs);
        EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.joined().toStdString();
    }
    socket->write(pack.mid(sent));
    ASSERT_TRUE(waitForCompletion());
    EXPECT_TRUE(m_log.lines().isEmpty()) << m_log.joined().toStdString();
    EXPECT_EQ(m_assets.skin(QStringLiteral("svg.vector.lock")).size(), QSize(48, 48));
}

enum class Body { Text, Garbage, TruncatedPack };

struct RefusedCase {
    const char* name;
    const char* status;
    Body body;
    const char* logged;
};

QByteArray bodyOf(Body body)
{
    switch (body) {
    case Body::Garbage:
        return QByteArray(5000, 'z');
    case Body::TruncatedPack:
        // Has to be shorter than the whole pack, and its length is the one quoted in the expected
        // log text.
        return packBytes("comp").left(100000);
    case Body::Text:
        break;
    }
    return "gone";
}

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Loader already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RefusedDownloads : public Loader, public testing::WithParamInterface<RefusedCase> { };

TEST_P(RefusedDownloads, FailTwiceWithoutWaitingForTheClock)
{
    const RefusedCase& c = GetParam();
    TestServer server;
    load({server.url("comp")});
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return server.connections() == attempt + 1; }));
        const QByteArray body = bodyOf(c.body);
        // The announced length matches the body, so the reply ends normally and the refusal comes
        // from its status or content.
        TestServer::sendHeader(server.connection(attempt), c.status, body.size());
        server.connection(attempt)->write(body);
        ASSERT_TRUE(waitUntil([&] { return m_log.lines().size() == attempt + 1; }));
        EXPECT_TRUE(m_log.lines().last().contains(QLatin1String(c.logged))) << m_log.joined().toStdString();
    }
    EXPECT_EQ(m_completions, 1);
    // The clock was never advanced, so the failures came from the replies themselves and not from
    // a periodic check.
    EXPECT_EQ(m_host.stage().now(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDownloads,
    testing::Values(RefusedCase {"notFound", "404 Not Found", Body::Text, "Not Found"},
        RefusedCase {"notAPack", "200 OK", Body::Garbage, "not a resource pack (5000 bytes)"},
        RefusedCase {"truncatedPack", "200 OK", Body::TruncatedPack, "not a resource pack (100000 bytes)"}));

struct AddressCase {
    const char* resPath;
    const char* path;
    const char* expected; // "@" stands for the application's folder
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << '"' << c.resPath << "\" + \"" << c.path << '"';
}

class Addresses : public testing::TestWithParam<AddressCase> { };

TEST_P(Addresses, ArePrefixedUnlessTheyAreWebAddresses)
{
    testsupport::OffscreenStage host;
    ui::AssetLibrary assets;
    ui::PackLoader loader(host.stage(), assets);
    const AddressCase& c = GetParam();
    loader.setResPath(QString::fromUtf8(c.resPath));
    QString expected = QString::fromUtf8(c.expected);
    expected.replace(u'@', QCoreApplication::applicationDirPath());
    const QUrl url = loader.resolve(QString::fromUtf8(c.path));
    // Local files are compared as plain paths and web addresses as whole URLs, so one expected
    // string serves both.
    EXPECT_EQ(url.isLocalFile() ? url.toLocalFile() : url.toString(), expected);
}

// An empty or relative prefix ends up under the application's folder, and a path that is itself a
// web address ignores the prefix. The last row shows the scheme is recognised in capitals, and
// comes back in lower case because QUrl normalises it.
INSTANTIATE_TEST_SUITE_P(Cases, Addresses,
    testing::Values(AddressCase {"", "assets/comp", "@/assets/comp"},
        AddressCase {"res/", "assets/comp", "@/res/assets/comp"},
        AddressCase {"/opt/zv/", "assets/comp", "/opt/zv/assets/comp"},
        AddressCase {"http://cdn.example/r/", "assets/comp", "http://cdn.example/r/assets/comp"},
        AddressCase {"/opt/zv/", "https://cdn.example/comp", "https://cdn.example/comp"},
        AddressCase {"/opt/zv/", "HTTP://cdn.example/comp", "http://cdn.example/comp"}));

} // namespace
