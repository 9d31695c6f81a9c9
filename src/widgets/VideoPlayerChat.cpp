// Bullet-comment chat: lines that fly across the video area, the message panel and its switch.

#include "display/KeyEvent.h"
#include "display/PointerEvent.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "display/Timer.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlayback.h"
#include "ui/CheckBox.h"
#include "ui/TextInput.h"
#include "widgets/VideoPlayer.h"
#include "widgets/write.h"

#include <QRandomGenerator>

#include <cmath>

namespace widgets {

namespace {

const QString s_faces = QStringLiteral("Microsoft YaHei,微软雅黑,SimHei,NSimSun");
constexpr int s_fontSize = 24;
constexpr qreal s_boxWidth = 400;
constexpr int s_bottomMargin = 85;

template<class List> const auto& pickAtRandom(const List& list)
{
    return list[std::size_t(std::floor(QRandomGenerator::global()->generateDouble() * list.size()))];
}

QString textOf(const rtmp::AmfValue& record, std::string_view field)
{
    const rtmp::AmfValue* value = record.find(field);
    return value && value->isString() ? QString::fromStdString(value->asString()) : QString();
}

} // namespace

// One flying line: a text line that moves itself left on a timer of its own and leaves the widget once
// it has passed the left edge. It reads the widget's _ch at every tick, so a new load's size applies.
class VideoPlayer::Barrage : public display::TextLine {
public:
    Barrage(display::Stage& stage, const int& ch, int periodMs, int step)
        : m_ch(ch)
        , m_step(step)
        , m_timer(stage, periodMs)
    {
        m_timer.addEventListener(display::Event::TimerTick, this, &Barrage::tick);
    }
    ~Barrage() override { m_timer.removeListenersOf(this); }

    void start() { m_timer.start(); }

private:
    void tick(display::Event&)
    {
        setX(x() - m_step);
        const double bottom = m_ch - s_bottomMargin - textHeight();
        if (y() > bottom)
            setY(bottom);
        if (x() < -textWidth()) {
            m_timer.stop();
            if (display::Container* owner = parent())
                owner->removeChild(this); // destroyed once the tick's dispatch is over
        }
    }

    const int& m_ch;
    int m_step;
    display::Timer m_timer;
};

void VideoPlayer::loadBarrage(const QString& text)
{
    if (text.isEmpty() || !_show)
        return;
    display::Stage* s = stage();
    if (!s)
        return; // lines fly on the stage's clock; off stage there is nowhere to show them
    const QString& colour = pickAtRandom(_color);
    const int period = pickAtRandom(_speed);
    const int step = pickAtRandom(_dist);

    auto line = std::make_unique<Barrage>(*s, _ch, period, step);
    line->setHtmlText(
        QStringLiteral("<font color='%1' face='%2' size='%3'>%4</font>")
            .arg(colour, s_faces, QString::number(s_fontSize), display::TextLine::escapeHtml(text)));
    line->setBoxWidth(s_boxWidth);
    line->setFilters(filter);
    // Lines fly over the controller and the pointer button; presses go through to them.
    line->setMouseEnabled(false);
    Barrage* flying = addChild(std::move(line));
    flying->setX(_cw);
    int h = int(std::floor(QRandomGenerator::global()->generateDouble() * (_ch - 260)));
    const double bottom = _ch - s_bottomMargin - flying->textHeight();
    if (h > bottom)
        h = int(std::trunc(bottom));
    flying->setY(h);
    flying->start();
}

void VideoPlayer::sendLine(const QString& text)
{
    loadBarrage(QStringLiteral("我:") + text);
    if (!_video)
        return;
    rtmp::AmfValue msg = rtmp::AmfValue::object();
    msg.set("a", rtmp::AmfValue::string("onSendMsg"));
    msg.set("txt", rtmp::AmfValue::string(text.toStdString()));
    sendToRoom(msg);
}

void VideoPlayer::onSendMsg(display::PointerEvent&)
{
    const QString text = _wtext->text();
    if (!text.isEmpty())
        sendLine(text);
}

void VideoPlayer::onTxtKey(display::KeyEvent& event)
{
    if (event.keyCode() != display::KeyEvent::Enter)
        return;
    const QString text = _wtext->text();
    if (!text.isEmpty())
        sendLine(text);
    _wtext->setText(QString());
}

void VideoPlayer::onSetTian(display::PointerEvent&)
{
    // The check box has toggled itself on this click already.
    _show = _tian_btn->isSelected();
}

void VideoPlayer::onSetmsgOpen(display::PointerEvent&)
{
    const bool open = !_msgTool->isVisible();
    _msgTool->setVisible(open);
    timec = open ? 10800 : 80;
}

void VideoPlayer::onSetmsgClose(display::PointerEvent&)
{
    _msgTool->setVisible(false);
    timec = 80;
}

void VideoPlayer::onshowMessage(ShowMessageEvent& event)
{
    const rtmp::AmfValue& msg = *event.msg();
    const QString a = textOf(msg, "a");
    if (a == QLatin1String("onSendMsg")) {
        const QString txt = textOf(msg, "txt");
        if (!txt.isEmpty())
            loadBarrage(textOf(msg, "from") + u':' + txt);
        return;
    }
    replay(a, msg);
}

} // namespace widgets
