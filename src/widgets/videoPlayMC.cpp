/*
 * Builds the whole player skin as a tree of named display objects, drawing each part with vector
 * calls. The constructor creates the screen, overlays, controller and pointer button once, keeps
 * pointers to the parts that depend on the width, and ends with a first layout for an area 320
 * wide. Later width changes go through layoutController(), which redraws the bar and track and
 * moves the controls without creating new children. Child names and frame order form the contract
 * with the code that drives the skin, so changing either affects behaviour as well as looks.
 */
#include "widgets/videoPlayMC.h"

#include "av/VideoSurface.h"
#include "display/Button.h"
#include "display/Shape.h"
#include "display/TextLine.h"
#include "widgets/detail/SkinArt.h"
#include "widgets/write.h"

#include <cmath>
#include <numbers>

using display::Button;
using display::Clip;
using display::Container;
using display::Graphics;
using display::Shape;
using display::TextLine;
using namespace widgets::detail;
namespace skin = widgets::skin;
namespace leaf = widgets::skin::leaf;

namespace {

const QString HitArea = Container::HitAreaChildName;

// Controller geometry, relative to its origin (the bottom centre of the video area).
constexpr qreal BarInset = 8; // from the area's sides and bottom
constexpr qreal BarHeight = 56;
// The bar covers y -64 to -8. The track row at -48 lies 16 below its top edge, and the button row
// at -25 lies 17 above its bottom edge.
constexpr qreal TrackRowY = -BarInset - 40;
constexpr qreal ButtonRowY = -BarInset - 17;
constexpr qreal ClockSlot = 46; // room for "1:00:00"
constexpr qreal VolumeTrackWidth = 64;
constexpr qreal LineHeight = 4;
constexpr qreal MarkerSize = 12;
constexpr int SpinnerFrames = 48; // one turn in 0.96 s at 50 frames per second
constexpr int SpinnerDots = 12;

Shape* addShape(Container& parent, const QString& name = {})
{
    return parent.addNew<Shape>(name);
}

void addHitArea(Container& parent, qreal x, qreal y, qreal width, qreal height)
{
    // The shape must carry the name Container sets aside for hit areas; under another name it
    // would be an ordinary child.
    drawHitRect(addShape(parent, HitArea)->graphics(), x, y, width, height);
}

// A control with a two-frame icon clip (icon_mc) and a square hit area; the player makes it a hand button.
Container* addIconButton(
    Container& parent, const QString& name, void (*frame1)(Graphics&), void (*frame2)(Graphics&))
{
    auto* button = parent.addNew<Clip>(name);
    auto* icon = button->addNew<Clip>(leaf::Icon);
    frame1(addShape(icon->addFrame())->graphics());
    frame2(addShape(icon->addFrame())->graphics());
    // Frames count from 1, so this rests the icon on what frame1 drew.
    icon->gotoAndStop(1);
    addHitArea(*button, -14, -14, 28, 28);
    return button;
}

// A two-state toggle: frame 1 off, frame 2 on (a tinted disc behind the glyph).
Button* addToggle(Container& parent, const QString& name, void (*draw)(Graphics&, const QColor&, bool),
    const QColor& onColour)
{
    auto* toggle = parent.addNew<Button>(name);
    Container& off = toggle->addFrame();
    draw(addShape(off)->graphics(), palette::Icon, false);
    Container& on = toggle->addFrame();
    drawDisc(addShape(on)->graphics(), 14, onColour, 0.22);
    draw(addShape(on)->graphics(), onColour, true);
    toggle->gotoAndStop(1);
    addHitArea(*toggle, -14, -14, 28, 28);
    return toggle;
}

Button* addGlyphButton(Container& parent, const QString& name, void (*draw)(Graphics&))
{
    auto* button = parent.addNew<Button>(name);
    draw(addShape(*button)->graphics());
    // Wider than the 28 of the icon buttons, yet the tool buttons, set 38 apart, keep a gap of 6
    // between their areas.
    addHitArea(*button, -16, -16, 32, 32);
    return button;
}

void drawRoundLine(Graphics& g, qreal width, const QColor& colour, qreal alpha)
{
    // The line starts at x 0 and is centred on y 0, from -2 to 2. Nothing is cleared, so it can be
    // laid over a hit rectangle, and a caller that redraws must clear first.
    g.noLineStyle();
    g.beginFill(colour, alpha);
    g.drawRoundRect(0, -LineHeight / 2, width, LineHeight, LineHeight, LineHeight);
    g.endFill();
}

void drawMarker(Graphics& g)
{
    // The marker's left edge is its origin; its width (12) sets where the player puts it.
    g.noLineStyle();
    // The shadow is shifted down by 1 but not sideways, so both circles span x 0 to 12 and the
    // marker's width stays 12. Transport works out positions from that width.
    g.beginFill(Qt::black, 0.30);
    g.drawCircle(MarkerSize / 2, 1, MarkerSize / 2);
    g.endFill();
    g.beginFill(Qt::white);
    g.drawCircle(MarkerSize / 2, 0, MarkerSize / 2);
    g.endFill();
}

void buildScreen(Container& root)
{
    auto* screen = root.addNew<Container>(skin::Screen);
    Graphics& bkgd = addShape(*screen, leaf::Bkgd)->graphics();
    bkgd.beginFill(QColor(8, 9, 12));
    bkgd.drawRect(0, 0, 320, 240);
    bkgd.endFill();
    screen->addNew<Container>(leaf::Poster);
    screen->addNew<av::VideoSurface>(leaf::Video, QSize(320, 240));

    // The speaker indicator: a small pill at the area's top left.
    auto* audioshow = screen->addNew<Container>(leaf::Audioshow);
    audioshow->setPosition(12, 12);
    Graphics& pill = addShape(*audioshow)->graphics();
    pill.noLineStyle();
    pill.beginFill(palette::Panel, palette::PanelAlpha);
    pill.drawRoundRect(0, 0, 86, 28, 28, 28);
    pill.endFill();
    Shape* mic = addShape(*audioshow);
    drawMicrophone(mic->graphics(), palette::Voice, true);
    mic->setPosition(17, 14);
    mic->setScale(0.8);
    auto* label = audioshow->addNew<TextLine>(QString());
    label->setDefaultFormat(labelFormat(13, palette::Icon));
    label->setText(QStringLiteral("发言中"));
    // Centres the label in the pill's height of 28: a text 18 high starts at y 5. Format and text
    // must be set before the height is read.
    label->setPosition(32, (28 - label->textHeight()) / 2);
    audioshow->setMouseChildren(false);
}

void buildBorder(Container& root)
{
    // White edges, so that the player's tint gives them any colour; each lies inside the area.
    auto* border = root.addNew<Container>(skin::Border);
    constexpr qreal thick = 2;
    const auto edge = [&](const QString& name, qreal x, qreal y, qreal w, qreal h) {
        Graphics& g = addShape(*border, name)->graphics();
        g.beginFill(Qt::white);
        g.drawRect(x, y, w, h);
        g.endFill();
    };
    // The length of 100 is nominal. Each edge has its origin on the outer side: the right one is
    // drawn from x -2 to 0, so placed at the area's width it still lies inside, and the bottom one
    // works the same way in y.
    edge(leaf::Top, 0, 0, 100, thick);
    edge(leaf::Right, -thick, 0, thick, 100);
    edge(leaf::Bottom, 0, -thick, 100, thick);
    edge(leaf::Left, 0, 0, thick, 100);
    // With both switched off the border takes no pointer input, so it cannot block what it covers.
    border->setMouseEnabled(false);
    border->setMouseChildren(false);
}

void buildSpinner(Container& root)
{
    auto* spinner = root.addNew<Clip>(skin::Spinner);
    for (int f = 0; f < SpinnerFrames; ++f) {
        Graphics& g = addShape(spinner->addFrame())->graphics();
        g.noLineStyle();
        g.beginFill(palette::Panel, 0.45);
        g.drawCircle(0, 0, 30);
        g.endFill();
        // A head dot and a fading tail; the whole ring turns a little on every frame.
        const qreal turn = 360.0 * f / SpinnerFrames;
        for (int d = 0; d < SpinnerDots; ++d) {
            // Dots stand 30 degrees apart behind the head, and -90 puts the head at the top on
            // frame 1. Each frame adds 7.5 degrees: at f = 12 the head's angle is 0, which is the
            // right-hand side. The last frame stops at 352.5, so the loop back to the first has no
            // jump.
            const qreal a = (turn - d * 360.0 / SpinnerDots - 90) * std::numbers::pi / 180;
            // The head has fade 1, which gives alpha 1 and radius 3.4. The last dot has 1/12,
            // which gives an alpha of about 0.19 and a radius of about 1.66.
            const qreal fade = 1.0 - qreal(d) / SpinnerDots;
            g.beginFill(palette::Icon, 0.12 + 0.88 * fade);
            g.drawCircle(16 * std::cos(a), 16 * std::sin(a), 1.5 + 1.9 * fade);
            g.endFill();
        }
    }
    spinner->gotoAndStop(1);
    spinner->setMouseEnabled(false);
    spinner->setMouseChildren(false);
}

void buildStart(Container& root)
{
    auto* start = root.addNew<Container>(skin::Start);
    Graphics& g = addShape(*start)->graphics();
    g.noLineStyle();
    g.beginFill(Qt::black, 0.22);
    g.drawCircle(0, 3, 40);
    g.endFill();
    g.lineStyle(2, Qt::white, 0.85);
    g.beginFill(palette::Panel, 0.62);
    g.drawCircle(0, 0, 36);
    g.endFill();
    Shape* triangle = addShape(*start);
    drawPlay(triangle->graphics(), Qt::white, 1.9);
    triangle->setX(3); // optical centre of the triangle
    Graphics& hit = addShape(*start, HitArea)->graphics();
    // The fill is fully transparent and serves as the hit shape. Radius 38 takes in the disc of 36
    // and its outline, which reaches 37.
    hit.beginFill(Qt::black, 0);
    hit.drawCircle(0, 0, 38);
    hit.endFill();
}

void buildError(Container& root)
{
    auto* error = root.addNew<Container>(skin::Error);
    Graphics& card = addShape(*error)->graphics();
    card.noLineStyle();
    card.beginFill(Qt::black, 0.25);
    // Drawn before the card as its shadow: it reaches 2 past the card on either side and 4 below
    // it.
    card.drawRoundRect(-128, -52, 256, 108, 20, 20);
    card.endFill();
    card.lineStyle(1, Qt::white, 0.10);
    card.beginFill(palette::Panel, 0.86);
    card.drawRoundRect(-126, -54, 252, 106, 18, 18);
    card.endFill();
    Shape* icon = addShape(*error);
    drawWarning(icon->graphics());
    icon->setY(-22);
    const auto line = [&](const QString& text, qreal size, const QColor& colour, qreal y, bool bold) {
        auto* t = error->addNew<TextLine>(QString());
        t->setDefaultFormat(labelFormat(size, colour, bold));
        t->setText(text);
        // The origin is the card's centre, so a text 112 wide starts at x -56. The width is known
        // once format and text are set.
        t->setPosition(-t->textWidth() / 2, y);
    };
    line(QStringLiteral("无法连接到直播"), 16, palette::Icon, 0, true);
    line(QStringLiteral("请检查网络后重试"), 12, palette::Dim, 24, false);
    error->setMouseChildren(false);
}

void buildWbtool(Container& controller)
{
    auto* wbtool = controller.addNew<Container>(leaf::Wbtool);
    Graphics& pill = addShape(*wbtool)->graphics();
    pill.lineStyle(1, Qt::white, 0.08);
    pill.beginFill(palette::Panel, palette::PanelAlpha);
    pill.drawRoundRect(-82, 0, 164, 42, 42, 42);
    pill.endFill();
    // Whiteboard::clicked() looks up its action by the button's name, so each name must be one
    // that RoomMessage::actionOf() knows. The pairs hold references, which is sound because the
    // leaf names live as long as the program.
    const std::pair<const QString&, void (*)(Graphics&)> tools[] = {
        {leaf::Pen, drawPen},
        {leaf::Ecan, drawEraser},
        {leaf::Clear, [](Graphics& g) { drawTrash(g, palette::Icon); }},
        {leaf::Cancle, [](Graphics& g) { drawCancel(g, palette::Icon); }},
    };
    // Four buttons 38 apart stand at -57, -19, 19 and 57, evenly about the pill's centre; y 21 is
    // half its height.
    qreal x = -57;
    for (const auto& [name, draw] : tools) {
        addGlyphButton(*wbtool, name, draw)->setPosition(x, 21);
        x += 38;
    }
}

void buildPointer(Container& root)
{
    auto* jiao = root.addNew<Button>(skin::Jiao);
    drawPointer(addShape(*jiao)->graphics());
    // Reaches 4 above and left of the origin, the point that followPointer() sets on the pointer.
    addHitArea(*jiao, -4, -4, 22, 30);
}

} // namespace

videoPlayMC::videoPlayMC()
{
    Shape* backdrop = addShape(*this, skin::Backdrop);
    backdrop->graphics().beginFill(Qt::black);
    backdrop->graphics().drawRect(0, 0, 320, 240);
    backdrop->graphics().endFill();
    backdrop->setVisible(false);

    buildScreen(*this);
    buildBorder(*this);
    addNew<Container>(skin::Logo);
    buildSpinner(*this);
    buildStart(*this);
    buildError(*this);

    m_controller = addNew<Container>(skin::Controller);
    Container& c = *m_controller;
    m_bar = addShape(c);
    m_bar->setFilters({display::GlowFilter {Qt::black, 0.45, 14, 14, 1, 2}});

    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // addIconButton() takes.
    m_play = addIconButton(
        c, leaf::Play, [](Graphics& g) { drawPlay(g, palette::Icon); },
        [](Graphics& g) { drawPause(g, palette::Icon); });
    m_fullScreen = addIconButton(
        c, leaf::FullScreen, [](Graphics& g) { drawExpand(g, palette::Icon); },
        [](Graphics& g) { drawCollapse(g, palette::Icon); });

    m_track = addShape(c, leaf::Track);
    auto* stream = c.addNew<Container>(leaf::Stream);
    m_stream = stream;
    m_streamFill = addShape(*stream);
    m_progress = addShape(c, leaf::Progress);
    drawRoundLine(static_cast<Shape*>(m_progress)->graphics(), 100, palette::Accent, 1);
    m_progressMarker = addShape(c, leaf::ProgressMarker);
    drawMarker(static_cast<Shape*>(m_progressMarker)->graphics());

    m_time = c.addNew<TextLine>(leaf::TimeText);
    m_duration = c.addNew<TextLine>(leaf::DurationText);
    // The format comes before the text, and layoutController() later reads the text height to
    // centre the clocks on the track row.
    for (TextLine* t : {m_time, m_duration}) {
        t->setDefaultFormat(clockFormat());
        t->setBoxWidth(ClockSlot);
        t->setText(QStringLiteral("0:00"));
    }
    m_duration->setAlign(display::TextAlign::Right);

    auto* volume = c.addNew<Container>(leaf::Volume);
    m_volume = volume;
    // Frame 1 must be the plain speaker and frame 2 the struck-out one, since volumeChanged()
    // picks them by number.
    addIconButton(
        *volume, leaf::Toggle, [](Graphics& g) { drawSpeaker(g, palette::Icon, false); },
        [](Graphics& g) { drawSpeaker(g, palette::Icon, true); });
    auto* volumeTrack = volume->addNew<Container>(leaf::Track);
    volumeTrack->setX(18);
    Graphics& vt = addShape(*volumeTrack)->graphics();
    // The hit rectangle makes the thin line easier to grab. It is exactly as wide as the line, so
    // the pointer's fraction of the track runs over the visible length.
    drawHitRect(vt, 0, -9, VolumeTrackWidth, 18);
    drawRoundLine(vt, VolumeTrackWidth, Qt::white, 0.32);
    Shape* volumeMarker = addShape(*volume, leaf::Marker);
    drawMarker(volumeMarker->graphics());
    // This is the place for full volume, 18 + 64 - 12 + 2 = 72, the same x that volumeChanged()
    // works out for volume 1.
    volumeMarker->setX(18 + VolumeTrackWidth - MarkerSize + 2);

    m_setmsg = addGlyphButton(c, leaf::Setmsg, [](Graphics& g) { drawChat(g, palette::Icon); });
    m_savevideo = addToggle(c, leaf::Savevideo, drawCamera, palette::Live);
    m_audioSelect = addToggle(c, leaf::AudioSelect, drawMicrophone, palette::Voice);

    buildWbtool(c);
    // The C library's write() shares the panel's global name; the elaborated name picks the class.
    auto* panel = c.addChild(std::make_unique<class write>());
    panel->setName(leaf::MsgTool);
    // Puts the panel's bottom edge at y -72, a gap of 8 above the bar's top.
    panel->setY(-BarInset - BarHeight - 8 - write::Height);

    buildPointer(*this);
    // Has to come last, because the layout uses the controls created above.
    layoutController(320);
}

videoPlayMC::~videoPlayMC() = default;

void videoPlayMC::layoutController(qreal videoWidth)
{
    // The controller's origin is the middle of the area, so positions run from -half to half: a
    // width of 320 gives half 152 and a bar 304 wide. Visibility of the toggles and the duration
    // is read during the call, so a change to it needs another layout.
    const qreal half = videoWidth / 2 - BarInset;

    Graphics& bar = m_bar->graphics();
    bar.clear();
    bar.lineStyle(1, Qt::white, 0.08);
    bar.beginFill(palette::Panel, palette::PanelAlpha);
    bar.drawRoundRect(-half, -BarInset - BarHeight, 2 * half, BarHeight, 28, 28);
    bar.endFill();

    // Button row: play and volume from the left end; full screen, the two toggles and the message
    // button from the right end. The camera toggle's x is the player's (area width / 2 - 60).
    m_play->setPosition(-half + 22, ButtonRowY);
    m_volume->setPosition(-half + 52, ButtonRowY);
    m_fullScreen->setPosition(half - 22, ButtonRowY);
    m_savevideo->setY(ButtonRowY);
    m_audioSelect->setPosition(half - 82, ButtonRowY);
    // The camera toggle's place, width / 2 - 60, equals half - 52. The message button takes that
    // place when both toggles are hidden; if even one shows, it stays left of the pair at half -
    // 112.
    const bool toggles = m_savevideo->isVisible() || m_audioSelect->isVisible();
    m_setmsg->setPosition(toggles ? half - 112 : half - 52, ButtonRowY);

    // Track row: time, seek track, duration.
    const qreal trackX = -half + 16 + ClockSlot;
    const qreal trackEnd = m_duration->isVisible() ? half - 16 - ClockSlot : half - 18;
    // At width 320 with the duration shown the track runs from -90 to 90, so it is 180 wide. At
    // 140 both ends fall on 0, and the minimum of 20 keeps the track from vanishing.
    const qreal trackWidth = std::max<qreal>(trackEnd - trackX, 20);
    // Must be read before the track moves. Going from width 320 to 640 takes the track's start
    // from -90 to -250, a shift of -160, so a marker at -30 goes to -190 and stays 60 past the
    // start until its position is next worked out.
    const qreal shift = trackX - m_track->x();

    m_track->setPosition(trackX, TrackRowY);
    m_track->graphics().clear();
    drawRoundLine(m_track->graphics(), trackWidth, Qt::white, 0.18);

    // The fill is redrawn at the full track width inside its container. The loaded share is the
    // container's own scale, which this leaves alone.
    Graphics& fill = m_streamFill->graphics();
    fill.clear();
    drawHitRect(fill, 0, -9, trackWidth, 18);
    drawRoundLine(fill, trackWidth, Qt::white, 0.30);
    m_stream->setPosition(trackX, TrackRowY);

    m_progress->setPosition(m_progress->x() + shift, TrackRowY);
    m_progressMarker->setPosition(m_progressMarker->x() + shift, TrackRowY);

    const qreal textY = TrackRowY - m_time->textHeight() / 2;
    m_time->setPosition(-half + 14, textY);
    // The text is aligned right in a box of 46, so it ends at half - 14, mirroring the time's
    // start at -half + 14.
    m_duration->setPosition(half - 14 - ClockSlot, textY);
}
