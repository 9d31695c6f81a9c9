#pragma once

#include "display/Container.h"

#include <QString>

namespace display {
class Event;
class KeyEvent;
class Stage;
} // namespace display
namespace ui {
class Kit;
class StartupParameters;
} // namespace ui

class InvokeEvent;
class Runtime;
class mymain;

// The application object, root of everything the application draws.
//
// Start-up: the constructor prepares the stage, applies the start-up parameters and hands the
// media client its settings; start(), once the object is on the stage, puts the kit's layers
// above it, loads the asset packs and sets up the phone behaviours. When both packs are done
// the main view is created, and only then are launches taken, the start-up's own launch first.
//
// The window's keys, unless a text field has them: F11 toggles the stage's full-screen display
// state and Esc leaves it; space, M, Up and Down are the player's play button, mute toggle and
// volume steps of 0.1.
class Main : public display::Container {
public:
    Main(ui::Kit& kit, Runtime& runtime, const ui::StartupParameters& parameters);
    ~Main() override;

    void start();

    void loadComplete();
    void onInvoke(InvokeEvent& event);
    void handleDeactivate(display::Event& event);
    void handleKeys(display::KeyEvent& event);
    void windowKeyHandler(display::KeyEvent& event);

    mymain* ui() const { return _ui; }
    const QString& vType() const { return _vType; }

private:
    ui::Kit& _kit;
    Runtime& _runtime;
    mymain* _ui = nullptr;
    QString _vType = QStringLiteral("zendra");
};
