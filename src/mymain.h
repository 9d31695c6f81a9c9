#pragma once

#include "ui/View.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ui {
class Kit;
class Label;
} // namespace ui

class Main;
class VideoPlayer;
class userLogin;

// The main view: the connecting text, the player widget used for every join, and the
// login screen, which it shows on request and removes once a join has been made.
class mymain : public ui::View {
public:
    mymain(Main* app, const ui::Kit& kit);
    ~mymain() override;

    // Lays out the text and the login screen for a view of that size. Runs once at start-up;
    // later changes of the stage size are not followed.
    void onStageResize(double w, double h);

    // The join. Only the server address is used: the user name is generated and the
    // password is not looked at.
    void loginMeet(const std::optional<QString>& userName, const std::optional<QString>& password,
        const std::optional<QString>& serverAddress);

    // Puts the login screen on top of everything else in the view.
    void showLogin();
    bool isLoginShown() const;

    ui::Label* loadtext() const { return _loadtext; }
    userLogin* userlogin() const { return _userlogin; }
    VideoPlayer* player() const { return _player; }

    // Generated user names: "User-" and floor(r × 999999) + 100000 for r in [0, 1).
    static QString generateUserName(double r);

private:
    Main* _app;
    ui::Label* _loadtext = nullptr;
    VideoPlayer* _player = nullptr;
    // The login screen while it is not shown; it moves into the view when shown.
    std::unique_ptr<userLogin> _userloginHeld;
    userLogin* _userlogin = nullptr;
};
