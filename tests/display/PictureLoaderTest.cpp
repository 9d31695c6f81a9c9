/*
 * Loads pictures from temporary files and from a small local HTTP server, and checks that a load
 * reports once, later, from the event loop, or stays silent when it is cancelled, replaced or its
 * loader destroyed. The tests share one course: watch ties a loader's callbacks to an Outcome,
 * load starts the work, settle turns the event loop until a report is in, and then the counts are
 * read.
 */
#include "display/PictureLoader.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using display::PictureLoader;
using display::PixelImage;

// Encodes in memory. PNG loses nothing, so a loaded pixel can be compared exactly with the colour
// given here.
QByteArray pngOf(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Counts instead of flags, so that a report made twice shows up as 2.
struct Outcome {
    int completions = 0;
    int failures = 0;
    std::shared_ptr<PixelImage> picture;
    QString reason;
};

// The callbacks keep a reference to outcome, which therefore has to live as long as the loader can
// still report. Calling this again for the same loader directs it to another Outcome.
void watch(PictureLoader& loader, Outcome& outcome)
{
    loader.setOnComplete([&](std::shared_ptr<PixelImage> picture) {
        ++outcome.completions;
        outcome.picture = std::move(picture);
    });
    loader.setOnFailure([&](const QString& reason) {
        ++outcome.failures;
        outcome.reason = reason;
    });
}

// Returns at the first report of either kind, or false after 5 seconds. An Outcome that already
// holds a report ends the wait at once, so a new wait needs one still at zero.
bool settle(const Outcome& outcome)
{
    return QTest::qWaitFor([&] { return outcome.completions + outcome.failures > 0; }, 5000);
}

class PictureFiles : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // The name is copied before the file object goes out of scope; its destructor then closes
        // the file, so the bytes are on disk when the caller loads it.
        return file.fileName();
    }
    QTemporaryDir dir;
};

TEST_F(PictureFiles, LoadsAFileLaterNotInsideLoad)
{
    const QString path = write("logo.png", pngOf({30, 20}, Qt::red));
    PictureLoader loader;
    Outcome outcome;
    watch(loader, outcome);
    loader.load(path);
    // No event loop has run since load, so a count here could only come from a callback made
    // inside load itself.
    EXPECT_EQ(outcome.completions, 0);
    EXPECT_EQ(loader.state(), PictureLoader::State::Loading);
    ASSERT_TRUE(settle(outcome));
    ASSERT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.picture->width(), 30);
    EXPECT_EQ(outcome.picture->pixel(3, 3), 0xffff0000);
    EXPECT_EQ(loader.state(), PictureLoader::State::Loaded);

    // Gives up only the loader's own reference; the shared pointer in outcome keeps the image
    // alive.
    loader.unload();
    EXPECT_EQ(loader.picture(), nullptr);
    EXPECT_EQ(outcome.picture->width(), 30); // the shown copy stays
}

TEST_F(PictureFiles, FailuresAreReportedOnce)
{
    // A valid PNG that must be refused for its width of 9000. One bit per pixel and a height of 1
    // keep it at about a kilobyte.
    QImage wide(9000, 1, QImage::Format_Mono);
    wide.fill(0);
    QByteArray wideBytes;
    QBuffer buffer(&wideBytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");

    // Four different causes: no such file, bytes that are no picture, a picture too wide, and an
    // address of a kind the loader does not take.
    const QString cases[] = {
        dir.filePath("missing.png"),
        write("garbage.png", "this is not a picture"),
        write("wide.png", wideBytes),
        "ftp://127.0.0.1/x.png",
    };
    for (const QString& address : cases) {
        SCOPED_TRACE(address.toStdString());
        PictureLoader loader;
        Outcome outcome;
        watch(loader, outcome);
        loader.load(address);
        ASSERT_TRUE(settle(outcome));
        // settle stops at the first report, so the loop runs a little longer to let a second one
        // show.
        QTest::qWait(20);
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.completions, 0);
        EXPECT_FALSE(outcome.reason.isEmpty());
        EXPECT_EQ(loader.state(), PictureLoader::State::Failed);
    }
}

TEST_F(PictureFiles, CancelledOrDestroyedLoadsStaySilent)
{
    const QString path = write("poster.png", pngOf({4, 4}, Qt::blue));
    Outcome outcome;
    PictureLoader loader;
    watch(loader, outcome);
    loader.load(path);
    loader.cancel();
    EXPECT_EQ(loader.state(), PictureLoader::State::Idle);
    {
        // Destroyed at the end of this block with its load still under way. It shares outcome with
        // the cancelled loader, so one check for zero covers both.
        auto gone = std::make_unique<PictureLoader>();
        watch(*gone, outcome);
        gone->load(path);
    }
    QTest::qWait(50);
    EXPECT_EQ(outcome.completions + outcome.failures, 0);

    // A second load supersedes the first: one completion, from the second.
    const QString other = write("other.png", pngOf({7, 7}, Qt::green));
    // outcome is still at zero here, so settle really waits. The widths, 4 and 7, tell which of
    // the two loads reported.
    loader.load(path);
    loader.load(other);
    ASSERT_TRUE(settle(outcome));
    QTest::qWait(20);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.picture->width(), 7);
}

// A one-shot HTTP server on a loopback address of this test's own.
class TinyHttp {
public:
    TinyHttp(QByteArray status, QByteArray body)
    {
        // The status and body are copied into the handlers because the constructor has long
        // returned when a client connects.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, status, body] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // The length and "Connection: close" tell the client where the body ends and that
                // no further reply follows on this socket.
                socket->write("HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the waiting bytes have been written, so the reply is not cut
                // short.
                socket->disconnectFromHost();
            });
        });
        // Port 0 lets the system pick a free one; url() asks the server which it was.
        m_server.listen(QHostAddress("127.0.41.7"), 0);
    }
    QString url(const QString& path) const
    {
        return QString("http://127.0.41.7:%1/%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

TEST(PictureHttp, LoadsOverHttpAndFailsOnErrorStatus)
{
    TinyHttp good("200 OK", pngOf({12, 9}, Qt::yellow));
    PictureLoader loader;
    Outcome outcome;
    watch(loader, outcome);
    loader.load(good.url("poster.png"));
    // The server has no thread of its own: it accepts and answers while settle turns the event
    // loop.
    ASSERT_TRUE(settle(outcome));
    ASSERT_EQ(outcome.completions, 1) << outcome.reason.toStdString();
    EXPECT_EQ(outcome.picture->height(), 9);

    TinyHttp missing("404 Not Found", "nope");
    // A fresh Outcome, since the first already holds a completion and would end the wait at once.
    // The loader itself is used again after its success.
    Outcome failed;
    watch(loader, failed);
    loader.load(missing.url("gone.png"));
    ASSERT_TRUE(settle(failed));
    EXPECT_EQ(failed.failures, 1);
}

} // namespace
