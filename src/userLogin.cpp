/*
 * Builds the login screen from its layout, keeps typed pointers to the named children and fills
 * the fields with starting values. The built tree has to be added before the lookups, because they
 * search this view's descendants. A click on the load button checks the user name, then the
 * address, and stops with a hint at the first empty one; otherwise the texts go to the main view.
 */
#include "userLogin.h"

#include "Config.h"
#include "Layouts.h"
#include "display/PointerEvent.h"
#include "mymain.h"
#include "ui/Box.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Kit.h"
#include "ui/Label.h"
#include "ui/RequiredChild.h"
#include "ui/TextInput.h"

namespace {

template<class T> T* require(const ui::View& view, QStringView name)
{
    // Takes the address of a reference, so callers store the pointer without a null check.
    return &ui::requiredNamed<T>(view, name, "userLoginUI");
}

} // namespace

userLogin::userLogin(mymain* videoChat, const ui::Kit& kit)
    : _videoChat(videoChat)
{
    addChild(kit.build(layouts::userLoginUI(), QStringLiteral("userLoginUI")));
    setSize({960, 640});
    _loginBg = require<ui::Image>(*this, u"loginBg");
    _loginBox = require<ui::Box>(*this, u"loginBox");
    _userName = require<ui::TextInput>(*this, u"userName");
    _passWd = require<ui::TextInput>(*this, u"passWd");
    _roomId = require<ui::TextInput>(*this, u"roomId");
    _userLoad = require<ui::Button>(*this, u"userLoad");
    _back = require<ui::Button>(*this, u"back");
    _noti = require<ui::Label>(*this, u"noti");
    _logom = require<ui::Label>(*this, u"logom");

    _back->addEventListener(display::PointerEvent::Click, this, &userLogin::onCancelClick);
    _userLoad->addEventListener(display::PointerEvent::Click, this, &userLogin::onLoadlClick);

    _userName->setText(QStringLiteral("111"));
    _passWd->setText(Config::loginPassword);
    // The suffix is joined on here, so the field holds the whole address that loginMeet later
    // receives.
    _roomId->setText(Config::roomHost + QStringLiteral(":1987"));

    // Placed once against the design size, before the main view sizes the screen; it
    // never moves afterwards.
    _logom->setPosition((size().width() - _noti->size().width()) / 2 + 50, size().height() - 80);
}

void userLogin::onLoadlClick(display::PointerEvent&)
{
    // The texts go on exactly as typed: a name of spaces passes, and nothing is trimmed.
    if (_userName->text().isEmpty()) {
        showHint(QStringLiteral("提示：用户名不能为空!"));
        return;
    }
    if (_roomId->text().isEmpty()) {
        showHint(QStringLiteral("提示：服务器地址不能为空!"));
        return;
    }
    // The password is not checked, so an empty one is passed on as well.
    _videoChat->loginMeet(_userName->text(), _passWd->text(), _roomId->text());
}

void userLogin::onCancelClick(display::PointerEvent&)
{ }

void userLogin::showHint(const QString& text)
{
    _noti->setVisible(true);
    _noti->setText(text);
}
