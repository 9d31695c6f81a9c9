#include "PlayerFixture.h"
#include "display/KeyEvent.h"
#include "display/Shape.h"
#include "display/TextLayer.h"
#include "ui/CheckBox.h"
#include "ui/TextInput.h"
#include "widgets/detail/BulletChat.h"

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

class ChatTest : public PlayerTest {
protected:
    // The flying lines, in painting order: the text lines of the widget's line layers.
    std::vector<display::TextLine*> lines() const
    {
        std::vector<display::TextLine*> found;
        for (int i = 0; i < player->numChildren(); ++i) {
            auto* layer = dynamic_cast<display::TextLayer*>(player->childAt(i));
            for (int j = 0; layer && j < layer->numChildren(); ++j)
                found.push_back(static_cast<display::TextLine*>(layer->childAt(j)));
        }
        return found;
    }
    int layers() const
    {
        int count = 0;
        for (int i = 0; i < player->numChildren(); ++i)
            count += dynamic_cast<display::TextLayer*>(player->childAt(i)) != nullptr;
        return count;
    }
    ui::TextInput* field() const { return part<ui::TextInput>(skin::WriteText); }
    void openPanel()
    {
        showControllerFully();
        host.clickOn(*part(skin::Setmsg));
    }
    void received(const char* from, const char* a, const char* txt)
    {
        rtmp::AmfValue msg = rtmp::AmfValue::object();
        msg.set("a", rtmp::AmfValue::string(a));
        msg.set("txt", rtmp::AmfValue::string(txt));
        player->video()->onMessage(QString::fromLatin1(from), msg);
    }
};

TEST_F(ChatTest, LineStartsAtTheRightEdgeFliesLeftAndLeavesTheWidget)
{
    join(960, 540);
    player->loadBarrage("hello <b> & bye");
    ASSERT_EQ(lines().size(), 1u);
    display::TextLine* line = lines().front();
    EXPECT_EQ(line->text(), "hello <b> & bye"); // shown exactly as typed
    EXPECT_EQ(line->x(), 960);
    EXPECT_GE(line->y(), 0);
    EXPECT_LE(line->y(), 540 - 261);
    EXPECT_EQ(player->childAt(player->numChildren() - 1), line->parent()); // above everything else
    EXPECT_LE(line->width(), 400);

    host.advanceMs(300);
    EXPECT_LT(line->x(), 960);
    EXPECT_GE(line->x(), 960 - 4 * 30); // at most 4 px every 10 ms
    host.advanceMs(60000);
    EXPECT_TRUE(lines().empty());
}

// All lines share one clock, yet each moves exactly as a timer of its own would move it: its first
// step one period after it started, then one step every period, whatever the other lines do.
TEST_F(ChatTest, EveryLineKeepsItsOwnPaceOnTheSharedClock)
{
    join(960, 540);
    struct Flight {
        display::TextLine* line;
        int started;
        double x;
        std::vector<int> moves; // ms of each step
        std::vector<double> steps;
    };
    std::vector<Flight> flights;
    for (int ms = 0; ms < 400; ++ms) {
        if (ms < 200 && ms % 7 == 0) {
            player->loadBarrage(QString::number(ms));
            flights.push_back({lines().back(), ms, lines().back()->x(), {}, {}});
        }
        host.advanceMs(1);
        for (Flight& f : flights) {
            if (f.line->x() == f.x)
                continue;
            f.moves.push_back(ms + 1);
            f.steps.push_back(f.x - f.line->x());
            f.x = f.line->x();
        }
    }
    ASSERT_EQ(flights.size(), 29u);
    for (const Flight& f : flights) {
        SCOPED_TRACE(f.started);
        ASSERT_GE(f.moves.size(), 6u);
        const int period = f.moves[0] - f.started;
        EXPECT_TRUE(period == 10 || period == 15 || period == 22 || period == 30) << period;
        for (size_t i = 0; i < f.moves.size(); ++i)
            EXPECT_EQ(f.moves[i], f.started + int(i + 1) * period);
        EXPECT_TRUE(f.steps[0] == 2 || f.steps[0] == 3 || f.steps[0] == 4) << f.steps[0];
        for (double step : f.steps)
            EXPECT_EQ(step, f.steps[0]);
    }
}

// Lines fly over the controller: a press on a control beneath one still reaches the control.
// A line's box shows 400 pixels of it: once those have passed the left edge the line goes, however
// long its text, and it lays out only the first few hundred characters of a huge message.
TEST_F(ChatTest, LongLineGoesOnceItsBoxHasLeftAndLaysOutOnlyItsHead)
{
    join(960, 540);
    const std::string huge(7 * 1024 * 1024, 'w');
    received("User-9", "onSendMsg", huge.c_str());
    ASSERT_EQ(lines().size(), 1u);
    display::TextLine* line = lines().front();
    EXPECT_TRUE(line->text().startsWith("User-9:www"));
    EXPECT_LE(line->text().size(), widgets::detail::BulletChat::MaxLineChars);
    EXPECT_GT(line->textWidth(), 400) << "still fills its box";

    // 960 + 400 pixels at the slowest pace (2 every 30 ms) take 20.4 s.
    double lastX = line->x();
    for (int ms = 0; ms < 21000 && !lines().empty(); ms += 10) {
        lastX = line->x();
        EXPECT_GE(lastX, -400) << "shown past its box";
        host.advanceMs(10);
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_LT(lastX, -400 + 4 + 1) << "removed while part of its box still showed";
}

TEST_F(ChatTest, LinesLetPressesThroughToTheControlsBeneath)
{
    join(960, 540);
    showControllerFully();
    player->loadBarrage("a line over the panel button");
    display::TextLine* line = lines().front();
    const QPointF button = testsupport::OffscreenStage::centreOf(*part(skin::Setmsg));
    line->setX(button.x() - 20);
    line->setY(button.y() - line->textHeight() / 2);
    ASSERT_TRUE(line->bounds(nullptr).contains(button));
    host.clickOn(*part(skin::Setmsg));
    EXPECT_TRUE(shown(skin::MsgTool));
}

// A later line lies over an earlier one and over everything added to the widget before it; a line
// that went before something was added stays beneath that.
TEST_F(ChatTest, LaterLinesLieAboveWhatWasAddedMeanwhile)
{
    join(960, 540);
    player->loadBarrage("first");
    player->loadBarrage("second");
    auto* added = player->addNew<display::Shape>("added");
    player->loadBarrage("third");
    const auto shown = lines();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]->parent(), shown[1]->parent());
    EXPECT_LT(player->childIndex(shown[1]->parent()), player->childIndex(added));
    EXPECT_GT(player->childIndex(shown[2]->parent()), player->childIndex(added));
    EXPECT_EQ(layers(), 2);

    // The layer beneath goes with its last line.
    host.advanceMs(60000);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(layers(), 1);
}

TEST_F(ChatTest, StartHeightKeepsTheLineClearOfTheBottom)
{
    join(960, 180); // below 260: lines start at or above the top edge
    for (int i = 0; i < 20; ++i)
        player->loadBarrage(QString::number(i));
    for (display::TextLine* line : lines()) {
        EXPECT_LE(line->y(), 0);
        EXPECT_GE(line->y(), 180 - 260);
    }

    // A new, smaller load moves a line that now lies too low up to the limit at its next tick.
    join(960, 800);
    player->loadBarrage("low");
    display::TextLine* line = lines().back();
    line->setY(700);
    join(960, 300);
    host.advanceMs(40);
    EXPECT_DOUBLE_EQ(line->y(), 300 - 85 - line->textHeight());
}

TEST_F(ChatTest, EmptyOrSwitchedOffLinesAreNotShown)
{
    join();
    player->loadBarrage("");
    received("User-9", "onSendMsg", "");
    EXPECT_TRUE(lines().empty());

    openPanel();
    host.clickOn(*part(skin::WriteTian));
    EXPECT_FALSE(player->_show);
    player->loadBarrage("quiet");
    received("User-9", "onSendMsg", "quiet too");
    EXPECT_TRUE(lines().empty());
    host.clickOn(*part(skin::WriteTian));
    EXPECT_TRUE(player->_show);
}

TEST_F(ChatTest, SendButtonShowsOwnLineAndKeepsTheText)
{
    join();
    openPanel();
    field()->setText("  ");
    host.clickOn(*part(skin::WriteSend));
    host.clickOn(*part(skin::WriteSend));
    ASSERT_EQ(lines().size(), 2u); // spaces are text; a second click sends again
    EXPECT_EQ(lines().front()->text(), "我:  ");
    EXPECT_EQ(field()->text(), "  ");
}

TEST_F(ChatTest, EnterSendsAndAlwaysEmptiesTheField)
{
    join();
    openPanel();
    const auto key = [&](int code) {
        display::KeyEvent event(display::KeyEvent::Down, code, {});
        field()->dispatchEvent(event);
    };
    field()->setText("hi");
    key('A');
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(field()->text(), "hi");
    key(display::KeyEvent::Enter);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines().front()->text(), "我:hi");
    EXPECT_EQ(field()->text(), "");
    key(display::KeyEvent::Enter);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ChatTest, ReceivedLineCarriesTheSendersName)
{
    join();
    received("User-9", "onSendMsg", "你好");
    received("User-123456", "onSendMsg", "own copy"); // the member's own message comes back and is dropped
    received("User-9", "nonsense", "x");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines().front()->text(), "User-9:你好");
}

// A record is taken as it comes: a text that arrives as a number or a flag shows in its text form.
TEST_F(ChatTest, ReceivedNumberOrFlagShowsItsTextForm)
{
    join();
    const std::pair<rtmp::AmfValue, const char*> cases[] = {
        {rtmp::AmfValue::number(5), "User-9:5"},
        {rtmp::AmfValue::number(-1.25), "User-9:-1.25"},
        {rtmp::AmfValue::number(1e21), "User-9:1e+21"},
        {rtmp::AmfValue::boolean(true), "User-9:true"},
        {rtmp::AmfValue::boolean(false), "User-9:false"},
        {rtmp::AmfValue::null(), nullptr},
        {rtmp::AmfValue::object(), nullptr},
    };
    for (const auto& [txt, shownText] : cases) {
        const size_t before = lines().size();
        rtmp::AmfValue msg =
            rtmp::AmfValue::object({{"a", rtmp::AmfValue::string("onSendMsg")}, {"txt", txt}});
        player->video()->onMessage(QStringLiteral("User-9"), msg);
        if (!shownText) {
            EXPECT_EQ(lines().size(), before);
            continue;
        }
        ASSERT_EQ(lines().size(), before + 1) << shownText;
        EXPECT_EQ(lines().back()->text(), shownText);
    }
}

TEST_F(ChatTest, OpenPanelHoldsTheControllerLonger)
{
    join();
    openPanel();
    EXPECT_TRUE(shown(skin::MsgTool));
    EXPECT_EQ(player->timec, 10800);
    host.clickOn(*part(skin::Setmsg));
    EXPECT_FALSE(shown(skin::MsgTool));
    EXPECT_EQ(player->timec, 80);
    host.clickOn(*part(skin::Setmsg));
    host.clickOn(*part(skin::WriteClose));
    EXPECT_FALSE(shown(skin::MsgTool));
    EXPECT_EQ(player->timec, 80);

    // Each load closes the panel; the switch is not reset.
    host.clickOn(*part(skin::Setmsg));
    join();
    EXPECT_FALSE(shown(skin::MsgTool));
    EXPECT_EQ(player->timec, 80);
}

} // namespace
} // namespace widgetstest
