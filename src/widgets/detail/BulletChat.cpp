#include "widgets/detail/BulletChat.h"

#include "display/FreedMemory.h"
#include "display/Stage.h"
#include "display/TextLayer.h"
#include "display/TextLine.h"
#include "display/Timer.h"
#include "media/RoomMessage.h"
#include "ui/CheckBox.h"
#include "ui/TextInput.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/PlayerSkin.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace widgets::detail {

namespace {

const QString Faces = QStringLiteral("Microsoft YaHei,微软雅黑,SimHei,NSimSun");
constexpr int FontSize = 24;
constexpr qreal BoxWidth = 400;
constexpr int BottomMargin = 85;

template<class List> const auto& pickAtRandom(const List& list)
{
    return list[std::size_t(std::floor(QRandomGenerator::global()->generateDouble() * list.size()))];
}

// The first MaxLineChars characters, never cutting a surrogate pair in two.
QString capped(const QString& text)
{
    qsizetype length = std::min<qsizetype>(text.size(), BulletChat::MaxLineChars);
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace

BulletChat::BulletChat(VideoPlayer& player, const PlayerSkin& skin)
    : m_player(player)
    , m_skin(skin)
{ }

BulletChat::~BulletChat()
{
    if (m_clock)
        m_clock->removeListenersOf(this);
}

void BulletChat::show(const QString& text)
{
    if (text.isEmpty() || !m_player._show)
        return;
    display::Stage* stage = m_player.stage();
    if (!stage)
        return; // lines fly on the stage's clock; off stage there is nowhere to show them
    const QString& colour = pickAtRandom(m_player._color);
    const int period = pickAtRandom(m_player._speed);
    const int step = pickAtRandom(m_player._dist);

    auto made = std::make_unique<display::TextLine>();
    made->setHtmlText(
        QStringLiteral("<font color='%1' face='%2' size='%3'>%4</font>")
            .arg(colour, Faces, QString::number(FontSize), display::TextLine::escapeHtml(capped(text))));
    made->setBoxWidth(BoxWidth);
    made->setFilters(m_player.filter);
    display::TextLine* line = topLayer().addChild(std::move(made));
    line->setX(m_player._cw);
    const int ch = m_player._ch;
    int h = int(std::floor(QRandomGenerator::global()->generateDouble() * (ch - 260)));
    const double bottom = ch - BottomMargin - line->textHeight();
    if (h > bottom)
        h = int(std::trunc(bottom));
    line->setY(h);

    ensureClock(*stage);
    auto lane =
        std::find_if(m_lanes.begin(), m_lanes.end(), [&](const Lane& l) { return l.period == period; });
    if (lane == m_lanes.end())
        lane = m_lanes.insert(m_lanes.end(), Lane {period, {}});
    // Due a period from now, no sooner than any line of its lane: the lane stays in order.
    lane->flights.push_back({stage->now() + period, ++m_started, step, line});
    rearm(stage->now());
}

display::TextLayer& BulletChat::topLayer()
{
    display::Container* top = m_player.numChildren() > 0
        ? dynamic_cast<display::Container*>(m_player.childAt(m_player.numChildren() - 1))
        : nullptr;
    if (m_layer && m_layer.get() == top)
        return *m_layer.get();
    // Something was added above the lines: later lines go above it, earlier ones stay beneath.
    auto layer = std::make_unique<display::TextLayer>();
    // Lines fly over the controller and the pointer button; presses go through to them.
    layer->setMouseEnabled(false);
    m_layer = m_player.addChild(std::move(layer));
    return *m_layer.get();
}

void BulletChat::ensureClock(display::Stage& stage)
{
    if (m_clock && m_clockStage.get() == &stage)
        return;
    // A widget that moved to another stage takes its lines onto that stage's clock.
    for (Lane& lane : m_lanes) {
        for (Flight& flight : lane.flights)
            flight.due = stage.now() + lane.period;
    }
    m_clock = std::make_unique<display::Timer>(stage, 1);
    m_clock->addEventListener(display::Event::TimerTick, this, &BulletChat::tick);
    m_clockStage = &stage;
}

void BulletChat::tick(display::Event&)
{
    display::Stage* stage = m_clockStage.get();
    if (!stage)
        return;
    const std::int64_t now = stage->now();
    bool landed = false;
    for (Lane* lane = nextDue(); lane && lane->flights.front().due <= now; lane = nextDue()) {
        Flight flight = lane->flights.front();
        lane->flights.pop_front();
        display::TextLine* line = flight.line.get();
        if (!line || !advance(*line, flight.step)) {
            landed = true;
            continue;
        }
        flight.due += lane->period;
        lane->flights.push_back(flight);
    }
    // After a storm the pictures of thousands of lines would stay with the process.
    if (landed && !nextDue())
        display::returnFreedMemory();
    rearm(now);
}

BulletChat::Lane* BulletChat::nextDue()
{
    Lane* next = nullptr;
    for (Lane& lane : m_lanes) {
        if (lane.flights.empty())
            continue;
        const Flight& first = lane.flights.front();
        const Flight* soonest = next ? &next->flights.front() : nullptr;
        if (!soonest || first.due < soonest->due
            || (first.due == soonest->due && first.order < soonest->order))
            next = &lane;
    }
    return next;
}

bool BulletChat::advance(display::TextLine& line, int step) const
{
    line.setX(line.x() - step);
    // The limit reads the widget's present height, so a new load's size applies at the next step.
    const double bottom = m_player._ch - BottomMargin - line.textHeight();
    if (line.y() > bottom)
        line.setY(bottom);
    if (line.x() >= -std::min(line.textWidth(), BoxWidth))
        return true;
    display::Container* owner = line.parent();
    if (!owner)
        return false;
    owner->removeChild(&line); // destroyed once the tick's dispatch is over
    // A layer left beneath a newer one goes with its last line.
    if (owner->numChildren() == 0 && owner != m_layer.get() && owner->parent())
        owner->parent()->removeChild(owner);
    return false;
}

void BulletChat::rearm(std::int64_t now)
{
    m_clock->stop();
    const Lane* next = nextDue();
    if (!next)
        return;
    m_clock->setDelay(int(std::max<std::int64_t>(1, next->flights.front().due - now)));
    m_clock->start();
}

void BulletChat::received(const RoomMessage& message)
{
    if (!message.text.isEmpty())
        show(message.from + u':' + message.text);
}

void BulletChat::sendLine(const QString& text)
{
    show(QStringLiteral("我:") + text);
    if (m_player._video)
        m_player.sendToRoom(RoomMessage::chat(text));
}

void BulletChat::sendTyped()
{
    const QString text = m_skin.wtext->text();
    if (!text.isEmpty())
        sendLine(text);
}

void BulletChat::sendTypedAndClear()
{
    sendTyped();
    m_skin.wtext->setText(QString());
}

void BulletChat::switchShowing()
{
    // The check box has toggled itself on this click already.
    m_player._show = m_skin.tian->isSelected();
}

void BulletChat::togglePanel()
{
    const bool open = !m_skin.msgTool->isVisible();
    m_skin.msgTool->setVisible(open);
    m_player.timec = open ? 10800 : 80;
}

void BulletChat::closePanel()
{
    m_skin.msgTool->setVisible(false);
    m_player.timec = 80;
}

} // namespace widgets::detail
