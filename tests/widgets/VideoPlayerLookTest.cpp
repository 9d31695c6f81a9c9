// What the player looks like: the controller over a picture, checked by regions, and written to a
// PNG beside the test binary (player-controller.png, player-whiteboard.png, ...) for a person to look at.

#include "PlayerFixture.h"
#include "media/VideoPlaybackErrorEvent.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

// A stand-in for a video frame: a bright, busy picture that the bar must stay readable over.
QImage testPicture()
{
    QImage picture(1280, 720, QImage::Format_ARGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 1280, 720);
    sky.setColorAt(0, QColor(90, 170, 230));
    sky.setColorAt(1, QColor(250, 220, 160));
    p.fillRect(picture.rect(), sky);
    p.setBrush(QColor(60, 120, 70));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(300, 820), 700, 300);
    p.drawEllipse(QPointF(1100, 860), 600, 320);
    return picture;
}

double luminance(const QColor& c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

class LookTest : public PlayerTest {
protected:
    void loadWithPoster(int role)
    {
        ASSERT_TRUE(testPicture().save(m_dir.filePath("poster.png")));
        player->load(RoomServer, "User-1", "meeting", 960, 540, m_dir.filePath("poster.png"), true, 0, true,
            {}, std::nan(""), {}, role);
        QElapsedTimer clock;
        clock.start();
        while (!shown(skin::ScreenPoster) && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(shown(skin::ScreenPoster));
    }
    QImage shot(const QString& name)
    {
        QImage image = host.render().copy(0, 0, 960, 540);
        image.save(QDir(QCoreApplication::applicationDirPath()).filePath(name));
        return image;
    }

    QTemporaryDir m_dir;
};

TEST_F(LookTest, ControllerBarIsDarkAndItsIconsLight)
{
    loadWithPoster(2);
    raise(VideoPlaybackEvent::PLAY);
    host.advanceFrames(12); // fully faded in; the spinner has turned
    player->video()->onMetaData(rtmp::AmfValue::ecmaArray({field("duration", 0)}));
    part(skin::MsgTool)->setVisible(true);
    const QImage image = shot("player-controller.png");

    // The bar darkens the bright picture beneath it; the pause icon is light on it.
    const QRectF bar = part(skin::Controller)->bounds(nullptr);
    const QColor barPixel = image.pixelColor(480, int(bar.bottom()) - 12);
    EXPECT_LT(luminance(barPixel), 0.35);
    const QPointF play = part(skin::Play)->localToGlobal({0, 0});
    EXPECT_GT(luminance(image.pixelColor(play.toPoint() + QPoint(-5, 0))), 0.7);
    // Above the bar the picture shows through unchanged.
    EXPECT_GT(luminance(image.pixelColor(480, 200)), 0.5);
}

TEST_F(LookTest, StrokeLiesOverTheVideoAndThePointerOverTheStroke)
{
    loadWithPoster(2);
    raise(VideoPlaybackEvent::PLAY);
    showControllerFully();
    host.clickOn(*part(skin::Pen));
    host.pointerPress({200, 150});
    for (const QPointF& p : {QPointF(320, 120), QPointF(450, 200), QPointF(600, 160)})
        host.pointerMove(p);
    host.pointerRelease({600, 160});
    host.clickOn(*part(skin::Jiao));
    host.pointerMove({450, 200}); // the pointer button now stands on the stroke
    host.advanceFrames(200); // the controller has faded out
    const QImage image = shot("player-whiteboard.png");

    const QColor stroke = image.pixelColor(320, 120);
    EXPECT_GT(stroke.redF(), 0.9);
    EXPECT_LT(stroke.greenF(), 0.1);
    EXPECT_LT(stroke.blueF(), 0.1);
    const QRect pointer = part(skin::Jiao)->bounds(nullptr).toAlignedRect();
    EXPECT_TRUE(pointer.contains(450, 200));
    int light = 0; // the pointer's white body, lighter than the picture around it
    for (int y = pointer.top(); y <= pointer.bottom(); ++y)
        for (int x = pointer.left(); x <= pointer.right(); ++x)
            light += luminance(image.pixelColor(x, y)) > 0.95;
    EXPECT_GT(light, 10);
}

TEST_F(LookTest, ErrorOverlayShowsItsTextOnTheAreasCentre)
{
    loadWithPoster(4);
    VideoPlaybackErrorEvent error(VideoPlaybackErrorEvent::ERROR, false, false, QStringLiteral("IO Error"));
    player->video()->dispatchEvent(error);
    const QImage image = shot("player-error.png");

    // Light text lies only on the card, and the card is centred on the area.
    const QRect card = part(skin::Error)->bounds(nullptr).toAlignedRect();
    EXPECT_NEAR(card.center().x(), 480, 2);
    EXPECT_NEAR(card.center().y(), 270, 8);
    int inside = 0, outside = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (luminance(image.pixelColor(x, y)) > 0.8)
                ++(card.contains(x, y) ? inside : outside);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(LookTest, SmallestAreaKeepsTheBarsControlsApartAndInside)
{
    for (const int role : {2, 4}) {
        SCOPED_TRACE(role);
        freshPlayer();
        player->load(
            RoomServer, "User-1", "meeting", 320, 180, {}, true, 0, true, {}, std::nan(""), {}, role);
        showControllerFully();
        shot(QStringLiteral("player-small-role%1.png").arg(role));

        std::vector<std::pair<QString, QRectF>> boxes;
        for (const QString& path : {skin::Play, skin::Volume, skin::TimeText, skin::Track, skin::DurationText,
                 skin::Setmsg, skin::AudioSelect, skin::Savevideo, skin::FullScreen}) {
            if (part(path)->isShownOnStage())
                boxes.emplace_back(path, part(path)->bounds(nullptr));
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(QRectF(0, 0, 320, 180).contains(boxes[i].second)) << boxes[i].first.toStdString();
            for (std::size_t k = i + 1; k < boxes.size(); ++k)
                EXPECT_FALSE(boxes[i].second.intersects(boxes[k].second))
                    << boxes[i].first.toStdString() << " / " << boxes[k].first.toStdString();
        }
    }
}

} // namespace
} // namespace widgetstest
