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

Main::Main(ui::Kit& kit, Runtime& runtime, const ui::StartupParameters& parameters)
    : _kit(kit)
    , _runtime(runtime)
{
    // The frame rate is set before the parameters apply, so a GAME_FPS parameter does not
    // change it.
    _kit.prepareStage(Config::GAME_FPS);
    Config::applyParameters(parameters);
    // The media client keeps its own copy of the settings it reads.
    VideoPlayback::setLiveHost(Config::liveHost);
    VideoPlayback::setCaptureSettings({Config::camera.toStdString(), Config::microphone.toStdString()});
}

Main::~Main()
{
    _runtime.removeListenersOf(this);
    _kit.stage().removeListenersOf(this);
}

void Main::start()
{
    _kit.install(Config::kitSettings());
    _kit.loader().setResPath(Config::resPath);
    _kit.loader().load(
        {QStringLiteral("assets/comp"), QStringLiteral("assets/vector")}, [this] { loadComplete(); },
        [](qint64, qint64) {});

    const QString processorKind =
        Config::processorKind.isEmpty() ? Runtime::platformProcessorKind() : Config::processorKind;
    if (processorKind == QLatin1String("ARM")) {
        _runtime.keepAwake();
        _runtime.addEventListener(Runtime::DEACTIVATE, this, &Main::handleDeactivate);
        _kit.stage().addEventListener(display::KeyEvent::Down, this, &Main::handleKeys);
    }
}

void Main::loadComplete()
{
    const QSizeF stageSize = _kit.stage().size();
    auto view = std::make_unique<mymain>(this, _kit);
    view->setSize(stageSize);
    view->onStageResize(stageSize.width(), stageSize.height());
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
    const std::optional<LaunchLink> link = LaunchLink::parse(event.arguments().first());
    if (!link)
        return;
    _vType = link->scheme;
    if (_vType != QLatin1String("zendraview") || !link->hasPairs)
        return;
    _ui->loginMeet(link->value(QStringLiteral("userName")), link->value(QStringLiteral("pwd")),
        link->value(QStringLiteral("mediaServer")));
}

void Main::handleDeactivate(display::Event&)
{
    _runtime.quit();
}

void Main::handleKeys(display::KeyEvent& event)
{
    if (event.keyCode() == display::KeyEvent::Back)
        _runtime.quit();
}
