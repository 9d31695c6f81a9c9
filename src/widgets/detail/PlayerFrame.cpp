/*
 * Lays out the player's parts, loads the poster and logo, fades the controller in and out, and
 * switches the overlays as playback changes state. It works through references to the player and
 * the skin, and keeps the area size, home position, _counter and timec in the player, where other
 * parts of the widget read or set them. layOut() has to come first, since it settles the size,
 * centre and home position that fit() and normalLayout() rely on. showController() starts a fade
 * that fade() carries on one step per call, and takeDown() ends what loadPictures() began.
 */
#include "widgets/detail/PlayerFrame.h"

#include "av/VideoSurface.h"
#include "display/Bitmap.h"
#include "display/Clip.h"
#include "display/PictureLoader.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "media/VideoPlayback.h"
#include "utils/Rounding.h"
#include "utils/TimeUtil.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/Geometry.h"
#include "widgets/detail/PlayerSkin.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace widgets::detail {

using utils::roundHalfUp;

namespace {

// Up to the next whole number; a whole number (up to floating-point noise) stays as it is.
double ceilWhole(double value)
{
    // Scaling can leave a product a hair above a whole number, and a plain ceil would then add a
    // pixel: 240.0000000001 stays 240, while 240.2 becomes 241.
    const double nearest = std::round(value);
    return std::abs(value - nearest) < 1e-9 ? nearest : std::ceil(value);
}

// A display object that neither reacts to the pointer nor lets its children react.
void takeNoInput(display::DisplayObject* object)
{
    object->setMouseEnabled(false);
    if (auto* container = dynamic_cast<display::Container*>(object))
        container->setMouseChildren(false);
}

// Opacity moves in exact tenths, whatever the binary fractions would accumulate to.
double stepTenths(double alpha, int tenths)
{
    // Working in whole tenths lets fade() compare with 0 and 1 exactly. 0.3 raised by 1 gives 0.4,
    // and 0.1 lowered by 2 is clamped to 0.
    return std::clamp(std::round(alpha * 10) + tenths, 0.0, 10.0) / 10;
}

} // namespace

PlayerFrame::PlayerFrame(VideoPlayer& player, const PlayerSkin& skin)
    : m_player(player)
    , m_skin(skin)
{ }

PlayerFrame::~PlayerFrame() = default;

// Puts the player into its starting state: limits are applied to the player's fields before
// anything is placed by them, and the volume and the level restored after a mute both return to 1.
void PlayerFrame::layOut()
{
    VideoPlayer& p = m_player;
    const PlayerSkin& s = m_skin;

    // Size, aspect ratio, volume, centre and home position.
    if (!(p._screenWidth >= 320))
        p._screenWidth = 320;
    // Written as a negated comparison so that a NaN size also falls back to the minimum, as with
    // the width above.
    if (!(p._screenHeight >= 180))
        p._screenHeight = 180;
    const double W = p._screenWidth;
    const double H = p._screenHeight;
    // Anything but the two known names becomes the maintain mode, so fit() only has to test for
    // stretch.
    p._aspectRatio = p._aspectRatio.toLower();
    if (p._aspectRatio != VideoPlayer::ASPECT_RATIO_MAINTAIN
        && p._aspectRatio != VideoPlayer::ASPECT_RATIO_STRETCH)
        p._aspectRatio = VideoPlayer::ASPECT_RATIO_MAINTAIN;
    p._volume = 1;
    p._volumeRestore = 1;
    // Rounded so that what is centred here stands on whole pixels: a width of 321 gives 161.
    p._screenCenterX = roundHalfUp(W / 2);
    p._screenCenterY = roundHalfUp(H / 2);
    // Remembered for normalLayout(), which moves the player back here.
    p._origX = p.x();
    p._origY = p.y();

    s.screen->setPosition(0, 0);
    for (display::DisplayObject* area : std::array<display::DisplayObject*, 2> {s.bkgd, s.video}) {
        area->setWidth(W);
        area->setHeight(H);
    }

    // Controller, fitted to the area first so the bar's children stand where they belong.
    p.layoutController(W);
    s.controller->setPosition(p._screenCenterX, H);
    // Hidden and fully transparent is the state fade() also ends in, so the first showController()
    // starts from the same point as later ones.
    s.controller->setVisible(false);
    s.controller->setAlpha(0);
    s.stream->setScaleX(0);
    s.progress->setScaleX(0);
    s.progressMarker->setX(s.progress->x());
    s.timeText->setText(QStringLiteral("0:00"));
    s.durationText->setText(QStringLiteral("0:00"));

    for (display::DisplayObject* overlay : s.overlays()) {
        overlay->setPosition(p._screenCenterX, p._screenCenterY);
        overlay->setVisible(false);
    }
    s.logo->setVisible(false);
    s.poster->setVisible(false);
    s.spinner->stop();

    // Border: tinted fully, its edges laid out whether shown or not.
    p._hasBorder = !std::isnan(p._borderColor);
    if (p._hasBorder)
        s.border->setTint(QColor::fromRgb(QRgb(std::clamp(p._borderColor, 0.0, double(0xFFFFFF)))));
    s.border->setVisible(p._hasBorder);
    s.top->setPosition(0, 0);
    s.top->setWidth(W);
    s.right->setPosition(W, 0);
    s.right->setHeight(H);
    s.bottom->setPosition(0, H);
    s.bottom->setWidth(W);
    s.left->setPosition(0, 0);
    s.left->setHeight(H);

    // Pointer set-up of the controls.
    for (display::Container* button : {s.start, s.play, s.fullScreen, s.volumeToggle})
        button->makeHandButton();
    for (display::Container* bar : {s.stream, s.volumeTrack}) {
        bar->setHandCursor(true);
        bar->setMouseChildren(false);
    }
    for (display::DisplayObject* passive : {s.track, s.progress, s.progressMarker, s.volumeMarker})
        takeNoInput(passive);
    s.playIcon->gotoAndStop(1);

    s.wbtool->setY(20 - H);
    s.msgTool->setVisible(false);
    // The number of frames the controller waits before it fades out. BulletChat raises it to 10800
    // while the message panel is open and puts 80 back when it closes.
    p.timec = 80;
    s.savevideo->setX(W / 2 - 60);
    s.savevideo->gotoAndStop(1);
}

void PlayerFrame::loadPictures()
{
    VideoPlayer& p = m_player;
    if (!p._posterURL.isEmpty()) {
        p._posterLoader = std::make_unique<display::PictureLoader>();
        // The callback holds a bare this, so the loader must not finish after this object is gone;
        // takeDown() drops it. It is set before load() so that it is in place whenever the picture
        // arrives.
        p._posterLoader->setOnComplete(
            [this](std::shared_ptr<display::PixelImage> picture) { posterLoaded(std::move(picture)); });
        p._posterLoader->load(p._posterURL);
    }
    if (!p._logoURL.isEmpty()) {
        p._logoLoader = std::make_unique<display::PictureLoader>();
        p._logoLoader->setOnComplete(
            [this](std::shared_ptr<display::PixelImage> picture) { logoLoaded(std::move(picture)); });
        p._logoLoader->load(p._logoURL);
    }
}

void PlayerFrame::takeDown()
{
    // A loader that still runs is cancelled; a picture already shown goes.
    const auto drop = [](std::unique_ptr<display::PictureLoader>& loader, display::Container* holder) {
        // No loader means that no address was given or that an earlier call has dropped it, so
        // takeDown() may run twice.
        if (!loader)
            return;
        loader->unload();
        // The loaded handlers add the picture to its holder, so an empty holder means the load has
        // not delivered yet and is to be cancelled.
        if (holder->numChildren() > 0)
            holder->removeChildren();
        else
            loader->cancel();
        loader.reset();
    };
    drop(m_player._posterLoader, m_skin.poster);
    drop(m_player._logoLoader, m_skin.logo);
    m_player.removeEventListener(display::Event::EnterFrame, &m_player, &VideoPlayer::enterFrameHandler);
}

void PlayerFrame::hideChildren()
{
    m_skin.controller->setVisible(false);
    for (display::DisplayObject* overlay : m_skin.overlays())
        overlay->setVisible(false);
    m_skin.border->setVisible(false);
    m_skin.spinner->stop();
}

void PlayerFrame::showController()
{
    // In tool mode 4 the pointer button stands in for the system pointer, which enterPointerMode()
    // has hidden and which must stay hidden.
    if (m_player.panType != 4)
        setPointerShown(true);
    m_skin.controller->setVisible(true);
    // Zero sends fade() back to its rising phase: a half-faded controller brightens from its
    // present opacity, and a fully shown one gets its whole wait again.
    m_player._counter = 0;
    m_player.addEventListener(display::Event::EnterFrame, &m_player, &VideoPlayer::enterFrameHandler);
}

// Rises by a tenth per call while _counter is 0, counts calls once opaque, then sinks by two
// tenths. With timec at 80, the calls that read 0 to 80 only count, the next five bring the
// opacity from 1 to 0, and the one after hides the controller and stops the handler.
void PlayerFrame::fade()
{
    display::Container* controller = m_skin.controller;
    const double alpha = controller->alpha();
    // The zero counter tells rising from sinking; by opacity alone a controller that is fading out
    // would be raised again.
    if (m_player._counter == 0 && alpha < 1) {
        controller->setAlpha(stepTenths(alpha, 1));
        return;
    }
    const double taken = m_player._counter;
    m_player._counter += 1;
    if (taken <= m_player.timec)
        return;
    if (alpha > 0) {
        controller->setAlpha(stepTenths(alpha, -2));
        return;
    }
    controller->setVisible(false);
    controller->setAlpha(0);
    m_player.removeEventListener(display::Event::EnterFrame, &m_player, &VideoPlayer::enterFrameHandler);
    // The system pointer goes with the controller only in full screen; in a window it stays
    // visible.
    if (display::Stage* s = m_player.stage(); s && s->displayState() == display::DisplayState::FullScreen)
        s->setPointerVisible(false);
}

void PlayerFrame::fit(display::DisplayObject& target, double w, double h)
{
    const double W = m_player._screenWidth;
    const double H = m_player._screenHeight;
    // A picture without a size (metadata that lacks it) cannot be fitted: it keeps the whole area.
    const bool sized = w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h);
    if (m_player._aspectRatio == VideoPlayer::ASPECT_RATIO_STRETCH || !sized) {
        target.setWidth(W);
        target.setHeight(H);
        target.setPosition(0, 0);
        return;
    }
    // The smaller ratio keeps the whole picture inside the area. A 400 by 300 picture in 320 by
    // 180 has ratios 0.8 and 0.6, so it becomes 240 by 180 and stands at x 160 - 120 = 40, y 0.
    const double s = std::min(W / w, H / h);
    const double fitWidth = ceilWhole(w * s);
    const double fitHeight = ceilWhole(h * s);
    target.setWidth(fitWidth);
    target.setHeight(fitHeight);
    target.setPosition(roundHalfUp(m_player._screenCenterX - fitWidth / 2),
        roundHalfUp(m_player._screenCenterY - fitHeight / 2));
}

void PlayerFrame::posterLoaded(std::shared_ptr<display::PixelImage> picture)
{
    // The size is read first because the picture is moved into the bitmap below, after which the
    // pointer is empty.
    const double w = picture->width();
    const double h = picture->height();
    m_skin.poster->setVisible(true);
    m_skin.poster->addChild(std::make_unique<display::Bitmap>(
        std::move(picture), m_player._smoothing ? display::Smoothing::On : display::Smoothing::Off));
    fit(*m_skin.poster, w, h);
}

void PlayerFrame::logoLoaded(std::shared_ptr<display::PixelImage> picture)
{
    m_skin.logo->setVisible(true);
    m_skin.logo->addChild(std::make_unique<display::Bitmap>(std::move(picture)));
    // Ten pixels in from the top right corner. The width is that of the holder, so it can be read
    // only once the bitmap is in it: an 80-pixel logo in a 320-pixel area stands at 230.
    m_skin.logo->setPosition(m_player._screenWidth - m_skin.logo->width() - 10, 10);
}

// Returns the player to its home position and the parts to their unscaled places. It leaves the
// controller's opacity and the playback state alone, so it can run in the middle of a film.
void PlayerFrame::normalLayout()
{
    VideoPlayer& p = m_player;
    const PlayerSkin& s = m_skin;
    const double W = p._screenWidth;
    const double H = p._screenHeight;
    if (p.panType != 4)
        setPointerShown(true);
    if (p._hasBorder)
        s.border->setVisible(true);
    p.setPosition(p._origX, p._origY);
    s.backdrop->setVisible(false);
    s.backdrop->setScale(1);
    s.screen->setScale(1);
    s.screen->setPosition(0, 0);
    // The logo is shown only once its picture has arrived; before that there is no width to place
    // it by, and logoLoaded() will do so.
    if (s.logo->isVisible())
        s.logo->setX(W - s.logo->width() - 10);
    p.layoutController(W);
    s.controller->setPosition(p._screenCenterX, H);
    s.wbtool->setY(20 - H);
    s.savevideo->setX(W / 2 - 60);
    // Other code takes the area from these two: new chat lines start at _cw and keep above a limit
    // drawn from _ch, and onShowJiao() places the pointer button by _cw. Fractions are cut off.
    p._cw = int(W);
    p._ch = int(H);
    const QPointF home = pointerHome(W);
    s.jiao->setPosition(home.x(), home.y());
    s.fullScreenIcon->gotoAndStop(1);
    s.start->setScale(1);
    s.error->setScale(1);
    for (display::DisplayObject* overlay : s.overlays())
        overlay->setPosition(p._screenCenterX, p._screenCenterY);
    if (p._video)
        p._video->setSmoothing(p._smoothing);
}

// Hiding alone would leave the animation running, so it is played and stopped along with its
// visibility.
void PlayerFrame::showSpinner(bool running)
{
    m_skin.spinner->setVisible(running);
    if (running)
        m_skin.spinner->play();
    else
        m_skin.spinner->stop();
}

void PlayerFrame::setPointerShown(bool shown)
{
    if (display::Stage* s = m_player.stage())
        s->setPointerVisible(shown);
}

void PlayerFrame::played()
{
    m_skin.start->setVisible(false);
    m_skin.playIcon->gotoAndStop(2);
}

void PlayerFrame::paused()
{
    m_skin.start->setVisible(true);
    m_skin.playIcon->gotoAndStop(1);
}

void PlayerFrame::started()
{
    m_skin.video->setVisible(true);
    showSpinner(false);
}

// The start button comes back over the empty area, so that the film can be started again from
// there.
void PlayerFrame::completed()
{
    m_skin.video->setVisible(false);
    showSpinner(false);
    m_skin.start->setVisible(true);
    m_skin.playIcon->gotoAndStop(1);
}

// Needs _video to be set. A playback that reports no size is still shown, since fit() then gives
// it the whole area.
void PlayerFrame::metaData()
{
    m_skin.durationText->setText(TimeUtil::format(m_player._video->duration()));
    fit(*m_skin.video, m_player._video->width(), m_player._video->height());
}

} // namespace widgets::detail
