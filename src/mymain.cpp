/*
 * Builds the main view and moves the login screen in and out of it. The login screen has one owner
 * at a time: the view's children while it is shown, or _userloginHeld while it is not, and
 * isLoginShown() reads its answer from that pointer. showLogin() hands the screen to the view, and
 * loginMeet() starts the player and then takes the screen back.
 */
#include "mymain.h"

#include "Layouts.h"
#include "display/Stage.h"
#include "ui/Box.h"
#include "ui/Image.h"
#include "ui/Kit.h"
#include "ui/Label.h"
#include "ui/RequiredChild.h"
#include "userLogin.h"
#include "widgets/VideoPlayer.h"

#include <QRandomGenerator>
#include <QWidget>

#include <cmath>
#include <limits>

namespace {

// takeChild() gives ownership back under a base type; releasing and casting down keeps a single
// owner. The cast is unchecked, so `screen` must really be a userLogin that is in `view`.
std::unique_ptr<userLogin> takeLogin(display::Container& view, userLogin* screen)
{
    return std::unique_ptr<userLogin>(static_cast<userLogin*>(view.takeChild(screen).release()));
}

} // namespace

mymain::mymain(Main* app, const ui::Kit& kit)
    : _app(app)
{
    addChild(kit.build(layouts::mymainUI(), QStringLiteral("mymainUI")));
    setSize({1024, 800});
    _loadtext = &ui::requiredNamed<ui::Label>(*this, u"loadtext", "mymainUI");

    _userloginHeld = std::make_unique<userLogin>(this, kit);
    // Stays valid through each move between the view and _userloginHeld, since only ownership
    // changes hands.
    _userlogin = _userloginHeld.get();

    _player = addChild(std::make_unique<VideoPlayer>());
    _loadtext->setText(QStringLiteral("正在连接服务器．．．"));
}

mymain::~mymain() = default;

void mymain::onStageResize(double w, double h)
{
    _userlogin->setSize({w, h});
    _userlogin->loginBg()->setPosition(0, 0);
    _userlogin->loginBg()->setSize({w, h});

    // Centred, then raised by 20: with h = 800 and a box 300 high, y is 250 - 20 = 230.
    const QSizeF box = _userlogin->loginBox()->measuredSize();
    _userlogin->loginBox()->setPosition((w - box.width()) / 2, (h - box.height()) / 2 - 20);

    _loadtext->setPosition((w - _loadtext->textWidth()) / 2, (h - _loadtext->textHeight()) / 2);
}

void mymain::loginMeet(
    const std::optional<QString>&, const std::optional<QString>&, const std::optional<QString>& serverAddress)
{
    const QString userName = generateUserName(QRandomGenerator::global()->generateDouble());
    const QString room = QStringLiteral("meeting");
    _player->load(serverAddress, userName, room, size().width(), size().height(), {}, true, 0, true, {},
        std::numeric_limits<double>::quiet_NaN(), {}, 2);
    if (isLoginShown())
        _userloginHeld = takeLogin(*this, _userlogin);
    // The window says which room it shows, so that several windows (and the task bar) tell apart.
    if (display::Stage* onStage = stage(); onStage && onStage->nativeWidget()) {
        onStage->nativeWidget()->window()->setWindowTitle(serverAddress
                ? QStringLiteral("zendraview — %1 @ %2").arg(room, *serverAddress)
                : QStringLiteral("zendraview"));
    }
}

void mymain::showLogin()
{
    if (isLoginShown()) {
        // Already shown: it only has to stay on top.
        addChild(takeLogin(*this, _userlogin));
        return;
    }
    addChild(std::move(_userloginHeld));
}

bool mymain::isLoginShown() const
{
    return !_userloginHeld;
}

QString mymain::generateUserName(double r)
{
    // r = 0.5 gives floor(499999.5) + 100000, so "User-599999". Values of r close to 1 give seven
    // digits, up to 1099998.
    return QStringLiteral("User-%1").arg(static_cast<qint64>(std::floor(r * 999999)) + 100000);
}
