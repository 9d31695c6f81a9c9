// The installed layout, as a packager or an administrator gets it: this build installed into a
// scratch prefix (`cmake --install BUILD --prefix DIR`, the step `cpack` runs for the .deb), then
// the programs run from there. The prefix is moved before the client runs, so that only what the
// install laid out can be found.
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::ChildProcess;
using namespace std::chrono_literals;

const QStringList s_programs {
    QStringLiteral("zendraview"), QStringLiteral("zendra-server"), QStringLiteral("zendra-publish")};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a short command to its end; its stdout, or nullopt when it fails.
std::optional<std::string> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s)
{
    ChildProcess process;
    if (!process.start(argv))
        return std::nullopt;
    const std::optional<int> status = process.wait(timeout);
    if (status != 0) {
        ADD_FAILURE() << argv[0] << " ended with " << status.value_or(999) << ":\n" << process.log();
        return std::nullopt;
    }
    return process.output();
}

// Whether an RTMP server at address:port answers a handshake: the TCP listener alone is up before
// the server runs (and before it handles SIGTERM), the answer comes from its running event loop.
bool answersHandshake(const std::string& address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    const timeval timeout {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string c0c1(1 + 1536, '\0');
    c0c1[0] = 3;
    char s0 = 0;
    const bool answered = ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0
        && ::write(fd, c0c1.data(), c0c1.size()) == ssize_t(c0c1.size()) && ::read(fd, &s0, 1) == 1
        && s0 == 3;
    ::close(fd);
    return answered;
}

class InstallE2eTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_root.path().empty());
        m_prefix = QString::fromStdString(m_root.path()) + QStringLiteral("/prefix");
        ASSERT_TRUE(run({ZV_CMAKE_COMMAND, "--install", ZV_BUILD_DIR, "--prefix", m_prefix.toStdString()}));
    }

    QString installed(const QString& path) const { return m_prefix + u'/' + path; }

    // What the client of `binary` shows after `ms`, with a settings folder of its own so that the
    // user's settings cannot change it.
    QImage clientShot(
        const QString& binary, const std::vector<std::string>& arguments = {}, int ms = 3000) const
    {
        const std::string root = m_root.path();
        const std::string shot = root + "/shot-" + std::to_string(m_shots++) + ".png";
        std::vector<std::string> argv {"env", "XDG_CONFIG_HOME=" + root + "/config", binary.toStdString(),
            "--screenshot=" + shot, "--quit-after=" + std::to_string(ms)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(run(argv, std::chrono::milliseconds(ms) + 30s));
        return QImage(QString::fromStdString(shot));
    }

    testsupport::TemporaryFolder m_root;
    QString m_prefix;
    mutable int m_shots = 0;
};

// How many of the six colour bars of ffmpeg's testsrc2 (red, green, yellow, blue, magenta, cyan)
// show a quarter of the way down, sampled in the middle of each.
int colourBarsShown(const QImage& shot)
{
    const QColor bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};
    int shown = 0;
    for (int i = 0; i < 6 && !shot.isNull(); ++i) {
        const QColor c = shot.pixelColor(int((i + 0.5) / 6 * shot.width()), shot.height() / 4);
        shown += std::abs(c.red() - bars[i].red()) < 60 && std::abs(c.green() - bars[i].green()) < 60
            && std::abs(c.blue() - bars[i].blue()) < 60;
    }
    return shown;
}

double differingFraction(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            differing += p[column] != q[column];
    }
    return double(differing) / (qint64(x.width()) * x.height());
}

TEST_F(InstallE2eTest, LaysOutTheProgramsPacksDesktopEntryIconsAndManPages)
{
    for (const QString& program : s_programs) {
        SCOPED_TRACE(program.toStdString());
        EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/") + program)).isExecutable());
        const std::optional<std::string> page = run(
            {"gzip", "-dc", installed(QStringLiteral("share/man/man1/%1.1.gz").arg(program)).toStdString()});
        ASSERT_TRUE(page);
        EXPECT_TRUE(
            QString::fromStdString(*page).startsWith(QStringLiteral(".TH %1 1").arg(program.toUpper())));
    }

    for (const QString& pack : {QStringLiteral("comp"), QStringLiteral("vector")}) {
        const QByteArray bytes = readFile(installed(QStringLiteral("share/zendraview/assets/") + pack));
        EXPECT_FALSE(bytes.isEmpty()) << pack.toStdString();
        EXPECT_EQ(bytes, readFile(QStringLiteral(ZV_PACK_DIR "/") + pack)) << pack.toStdString();
    }

    const QString entry =
        QString::fromUtf8(readFile(installed(QStringLiteral("share/applications/zendraview.desktop"))));
    EXPECT_TRUE(entry.contains(
        QRegularExpression(QStringLiteral("^Exec=zendraview %u$"), QRegularExpression::MultilineOption)))
        << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/zendraview;\n")));
    const QRegularExpressionMatch icon =
        QRegularExpression(QStringLiteral("^Icon=(.+)$"), QRegularExpression::MultilineOption).match(entry);
    ASSERT_TRUE(icon.hasMatch()) << entry.toStdString();

    // The theme finds the entry's icon by its name in every size, and as an SVG.
    const QString name = icon.captured(1);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage png(
            installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(name)));
        EXPECT_EQ(png.size(), QSize(size, size)) << size;
        EXPECT_TRUE(png.hasAlphaChannel() && png.pixelColor(0, 0).alpha() == 0) << "rounded corners " << size;
        EXPECT_EQ(png.pixelColor(size / 2, size / 2).alpha(), 255) << size;
    }
    const QImage svg(installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(name)));
    EXPECT_FALSE(svg.isNull());
}

// A man page that lags behind its program hides options from those who read it.
TEST_F(InstallE2eTest, EachManPageCoversTheOptionsItsProgramLists)
{
    for (const QString& program : s_programs) {
        SCOPED_TRACE(program.toStdString());
        const std::optional<std::string> help =
            run({installed(QStringLiteral("bin/") + program).toStdString(), "--help"});
        const std::optional<std::string> page = run(
            {"gzip", "-dc", installed(QStringLiteral("share/man/man1/%1.1.gz").arg(program)).toStdString()});
        ASSERT_TRUE(help && page);
        const QString source = QString::fromStdString(*page);
        const QRegularExpression option(QStringLiteral("(?<![\\w-])--[A-Za-z][\\w-]*"));
        int options = 0;
        for (const QRegularExpressionMatch& match : option.globalMatch(QString::fromStdString(*help))) {
            ++options;
            // roff writes every hyphen of an option as "\-".
            QString written = match.captured();
            written.replace(u'-', QStringLiteral("\\-"));
            EXPECT_TRUE(source.contains(written))
                << match.captured().toStdString() << " is not in the man page";
        }
        EXPECT_GT(options, 2) << *help;
    }
}

TEST_F(InstallE2eTest, TheServerUnitRunsTheInstalledServerAndVerifies)
{
    const QString unit = installed(QStringLiteral("lib/systemd/system/zendra-server.service"));
    const QString text = QString::fromUtf8(readFile(unit));
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^ExecStart=(\\S+)"), QRegularExpression::MultilineOption)
            .match(text);
    ASSERT_TRUE(exec.hasMatch()) << text.toStdString();
    EXPECT_EQ(exec.captured(1), installed(QStringLiteral("bin/zendra-server")));

    const std::string verifier = testsupport::findProgram("systemd-analyze");
    if (verifier.empty())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    // It also looks up the unit's man page, which lies in the prefix, with man.
    if (testsupport::findProgram("man").empty())
        GTEST_SKIP() << "man is not installed (Debian package man-db)";
    ChildProcess verify;
    ASSERT_TRUE(verify.start({"env", "MANPATH=" + installed(QStringLiteral("share/man")).toStdString() + ":",
        verifier, "verify", unit.toStdString()}));
    EXPECT_EQ(verify.wait(30s), 0) << verify.log();
    EXPECT_EQ(verify.log(), "") << "a warning of systemd-analyze is a fault of the unit";
}

TEST_F(InstallE2eTest, TheInstalledServerListensOnItsOwnLoopbackAddress)
{
    const std::string address = testsupport::ownLoopbackAddress();
    ChildProcess server;
    ASSERT_TRUE(server.start({installed(QStringLiteral("bin/zendra-server")).toStdString(),
        "--room=" + address + ":1987", "--live=" + address + ":1937"}));
    ASSERT_TRUE(testsupport::waitForListener(address, 1987)) << server.log();
    EXPECT_TRUE(answersHandshake(address, 1987)) << server.log();
    EXPECT_TRUE(answersHandshake(address, 1937)) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();

    for (const QString& program : {QStringLiteral("zendra-server"), QStringLiteral("zendra-publish")}) {
        const std::optional<std::string> help =
            run({installed(QStringLiteral("bin/") + program).toStdString(), "--help"});
        ASSERT_TRUE(help) << program.toStdString();
        EXPECT_TRUE(QString::fromStdString(*help).contains(QStringLiteral("--"))) << *help;
    }
}

TEST_F(InstallE2eTest, TheInstalledClientShowsTheLoginSkinsFromItsOwnPacksWhereverThePrefixMoves)
{
    const QString moved = QString::fromStdString(m_root.path()) + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().rename(m_prefix, moved));
    const QString client = moved + QStringLiteral("/bin/zendraview");

    const QImage fromBuildTree = clientShot(QStringLiteral(ZENDRAVIEW_BINARY));
    const QImage fromInstall = clientShot(client);
    const QImage withoutPacks = clientShot(client, {"--resPath=" + m_root.path() + "/nowhere/"});
    ASSERT_FALSE(fromBuildTree.isNull());
    EXPECT_LT(differingFraction(fromInstall, fromBuildTree), 0.01) << "the installed client looks as built";
    EXPECT_GT(differingFraction(withoutPacks, fromBuildTree), 0.2) << "the skins make the login screen";
}

// The pair deploy/ ships, as an operator runs it: nginx with deploy/nginx-rtmp.conf serving the live
// application, and the installed server with the unit's own command line serving the rooms; the
// installed client, given nothing but the room's address, joins and shows the presenter's stream.
TEST_F(InstallE2eTest, TheShippedPairServesAJoin)
{
    if (const std::string missing = testsupport::NginxRtmp::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    if (testsupport::findProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string address = testsupport::ownLoopbackAddress();
    testsupport::NginxRtmp nginx;
    ASSERT_TRUE(nginx.start(address, testsupport::NginxRtmp::Config::Deployment)) << nginx.errorLog();

    const QString unit =
        QString::fromUtf8(readFile(installed(QStringLiteral("lib/systemd/system/zendra-server.service"))));
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^ExecStart=(.+)$"), QRegularExpression::MultilineOption)
            .match(unit);
    ASSERT_TRUE(exec.hasMatch()) << unit.toStdString();
    std::vector<std::string> command;
    for (const QString& word : exec.captured(1).split(u' ', Qt::SkipEmptyParts))
        command.push_back(
            QString(word).replace(QStringLiteral("0.0.0.0"), QString::fromStdString(address)).toStdString());
    ChildProcess server;
    ASSERT_TRUE(server.start(command));
    ASSERT_TRUE(testsupport::waitForListener(address, 1987)) << server.log();

    ChildProcess publisher;
    ASSERT_TRUE(publisher.start({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=25", "-t", "60", "-c:v", "libx264", "-profile:v", "main", "-tune",
        "zerolatency", "-g", "25", "-f", "flv", nginx.url() + "meeting"}));
    testsupport::sleepFor(1500ms);

    const QImage shot = clientShot(
        installed(QStringLiteral("bin/zendraview")), {"zendraview://mediaServer=" + address + ":1987"}, 8000);
    EXPECT_EQ(colourBarsShown(shot), 6) << server.log() << nginx.errorLog();
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_NE(server.log().find("joined room meeting"), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("live application"), std::string::npos) << "room-only\n" << server.log();
}

} // namespace
