/*
 * Connects the stage, the kit's loader and the runtime's events to the main view. The constructor
 * settles the configuration, start() registers the key listeners and begins loading, and
 * loadComplete() builds the view before subscribing to launches, so onInvoke() can use _ui
 * unchecked. Keys can arrive before the view exists, so windowKeyHandler() tests _ui first. The
 * kit and the runtime are held by reference and must outlive this object, whose destructor still
 * calls them.
 */
#include "Main.h"

#include "Config.h"
#include "InvokeEvent.h"
#include "LaunchLink.h"
#include "Runtime.h"
#include "display/KeyEvent.h"
#include "display/Stage.h"
#include "media/VideoPlayback.h"
#include "mymain.h"
#include "ui/Kit.h"
#include "ui/PackLoader.h"
#include "ui/StartupParameters.h"
#include "ui/TextInput.h"
#include "widgets/VideoPlayer.h"

#include <Qt>

namespace {

constexpr double s_volumeStep = 0.1;

// Walks up the parent chain, so an object nested inside a text input counts as well. Null gives
// false.
bool inTextField(const display::DisplayObject* object)
{
    for (; object; object = object->parent()) {
        if (dynamic_cast<const ui::TextInput*>(object))
            return true;
    }
    return false;
}

} // namespace

Main::Main(ui::Kit& kit, Runtime& runtime, const ui::StartupParameters& parameters)
    : _kit(kit)
    , _runtime(runtime)
{
    // The frame rate is set before the parameters apply, so a GAME_FPS parameter does not
    // change it.
    _kit.prepareStage(Config::GAME_FPS);
    // Has to come before the VideoPlayback calls below, which pass on the values that Config holds
    // at that moment.
    Config::applyParameters(parameters);
    // The media client keeps its own copy of the settings it reads.
    // Unless set, the live host follows each join's room server rather than the record's loopback
    // default.
    VideoPlayback::setLiveHost(
        parameters.contains(QStringLiteral("liveHost")) ? Config::liveHost : QString());
    VideoPlayback::setAutoReconnect(Config::autoReconnect);
    VideoPlayback::setCaptureSettings({Config::camera.toStdString(), Config::microphone.toStdString()});
}

Main::~Main()
{
    // The listeners are bound to this object; left registered, a later event would call into a
    // destroyed Main.
    _runtime.removeListenersOf(this);
    _kit.stage().removeListenersOf(this);
}

void Main::start()
{
    _kit.install(Config::kitSettings());
    _kit.loader().setResPath(Config::resPath);
    // The completion callback captures this, so Main must still exist when loading ends.
    _kit.loader().load(
        {QStringLiteral("assets/comp"), QStringLiteral("assets/vector")}, [this] { loadComplete(); },
        [](qint64, qint64) {});

    // A configured kind wins over the detected one: "ARM" set on an x86 machine turns on the phone
    // behaviours below.
    const QString processorKind =
        Config::processorKind.isEmpty() ? Runtime::platformProcessorKind() : Config::processorKind;
    if (processorKind == QLatin1String("ARM")) {
        _runtime.keepAwake();
        _runtime.addEventListener(Runtime::DEACTIVATE, this, &Main::handleDeactivate);
        _kit.stage().addEventListener(display::KeyEvent::Down, this, &Main::handleKeys);
    }
    _kit.stage().addEventListener(display::KeyEvent::Down, this, &Main::windowKeyHandler);
}

void Main::loadComplete()
{
    const QSizeF stageSize = _kit.stage().size();
    auto view = std::make_unique<mymain>(this, _kit);
    view->setSize(stageSize);
    view->onStageResize(stageSize.width(), stageSize.height());
    // _ui must be set before the subscription below, which can deliver a held launch to onInvoke()
    // straight away.
    _ui = addChild(std::move(view));
    // Subscribing releases the launch the runtime has held back since start-up.
    _runtime.addEventListener(InvokeEvent::INVOKE, this, &Main::onInvoke);
}

void Main::onInvoke(InvokeEvent& event)
{
    if (event.arguments().isEmpty()) {
        _ui->showLogin();
        return;
    }
    // Only the first argument is read. One that does not parse leaves the current screen and
    // _vType as they are.
    const std::optional<LaunchLink> link = LaunchLink::parse(event.arguments().first());
    if (!link)
        return;
    // Stored before the checks, so vType() reports the scheme even of a link that leads to no
    // meeting login.
    _vType = link->scheme;
    if (_vType != QLatin1String("zendraview") || !link->hasPairs)
        return;
    _ui->loginMeet(link->value(QStringLiteral("userName")), link->value(QStringLiteral("pwd")),
        link->value(QStringLiteral("mediaServer")));
}

// Subscribed only in the ARM branch of start(); elsewhere losing the active state does not quit.
void Main::handleDeactivate(display::Event&)
{
    _runtime.quit();
}

void Main::handleKeys(display::KeyEvent& event)
{
    if (event.keyCode() == display::KeyEvent::Back)
        _runtime.quit();
}

void Main::windowKeyHandler(display::KeyEvent& event)
{
    display::Stage& stage = _kit.stage();
    // Both the event's target and the stage's focus are checked, so typing a space or an M in a
    // field never reaches the player.
    if (inTextField(event.targetObject()) || inTextField(stage.focus()))
        return;
    using display::DisplayState;
    // These keys act on the stage alone and so work before there is a player.
    switch (event.keyCode()) {
    case Qt::Key_F11:
        stage.setDisplayState(stage.displayState() == DisplayState::FullScreen ? DisplayState::Normal
                                                                               : DisplayState::FullScreen);
        return;
    case display::KeyEvent::Escape:
        stage.setDisplayState(DisplayState::Normal);
        return;
    default:
        break;
    }
    VideoPlayer* player = _ui ? _ui->player() : nullptr;
    if (!player)
        return;
    switch (event.keyCode()) {
    case ' ':
        player->playKey();
        break;
    case 'M':
        player->muteKey();
        break;
    case 38: // Up
        player->volumeKey(s_volumeStep);
        break;
    case 40: // Down
        player->volumeKey(-s_volumeStep);
        break;
    default:
        break;
    }
}
