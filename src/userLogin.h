#pragma once

#include "ui/View.h"

namespace display {
class PointerEvent;
}
namespace ui {
class Box;
class Button;
class Image;
class Kit;
class Label;
class TextInput;
} // namespace ui

class mymain;

// The login screen: a user name, a password and the room server's address. The button
// checks that the user name and the address are not empty, then joins through the main view.
// Only clicks on the button act: Enter submits nothing and Tab moves nowhere.
class userLogin : public ui::View {
public:
    userLogin(mymain* videoChat, const ui::Kit& kit);

    void onLoadlClick(display::PointerEvent& event);
    void onCancelClick(display::PointerEvent& event);

    ui::Image* loginBg() const { return _loginBg; }
    ui::Box* loginBox() const { return _loginBox; }
    ui::TextInput* userName() const { return _userName; }
    ui::TextInput* passWd() const { return _passWd; }
    ui::TextInput* roomId() const { return _roomId; }
    ui::Button* userLoad() const { return _userLoad; }
    ui::Button* back() const { return _back; }
    ui::Label* noti() const { return _noti; }
    ui::Label* logom() const { return _logom; }

private:
    void showHint(const QString& text);

    mymain* _videoChat;
    ui::Image* _loginBg = nullptr;
    ui::Box* _loginBox = nullptr;
    ui::TextInput* _userName = nullptr;
    ui::TextInput* _passWd = nullptr;
    ui::TextInput* _roomId = nullptr;
    ui::Button* _userLoad = nullptr;
    ui::Button* _back = nullptr;
    ui::Label* _noti = nullptr;
    ui::Label* _logom = nullptr;
};
