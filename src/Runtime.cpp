/*
 * Queues launches and dispatches them as events once an INVOKE listener exists, and turns
 * application state changes into DEACTIVATE events. Both launch() and listenerAdded() end in
 * deliverHeldLaunches(), so launches go out in arrival order whether the listener or the launch
 * comes first.
 */
#include "Runtime.h"

#include "InvokeEvent.h"
#include "KeepAwake.h"

#include <QDir>
#include <QGuiApplication>
#include <QSysInfo>

Runtime::Runtime(QObject* parent)
    : QObject(parent)
{
    // qApp is the sender, so the QGuiApplication must be constructed before the Runtime.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &Runtime::onApplicationStateChanged);
}

Runtime::~Runtime() = default;

QString Runtime::platformProcessorKind()
{
    // The prefix test covers both "arm" and "arm64"; "x86_64" falls to the other branch.
    return QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("arm")) ? QStringLiteral("ARM")
                                                                               : QStringLiteral("x86");
}

QString Runtime::packPrefix(const QString& programFolder)
{
    const QDir folder(programFolder);
    const QString pack = QStringLiteral("assets/comp");
    if (folder.exists(pack))
        return {};
    // ZV_INSTALLED_PACK_PREFIX is the data folder relative to the binary folder, so that a
    // prefix can be moved or unpacked anywhere.
    const QString installed = QStringLiteral(ZV_INSTALLED_PACK_PREFIX);
    // The two parts are joined without a separator, so the prefix has to end with its own slash.
    return folder.exists(installed + pack) ? installed : QString();
}

void Runtime::launch(QStringList arguments)
{
    m_heldLaunches.push_back(std::move(arguments));
    deliverHeldLaunches();
}

void Runtime::keepAwake()
{
    // Repeated calls keep the first object, which is held until the Runtime is destroyed.
    if (!m_keepAwake)
        m_keepAwake = std::make_unique<KeepAwake>();
}

void Runtime::quit()
{
    emit quitRequested();
}

void Runtime::listenerAdded(const QString& type)
{
    if (type == InvokeEvent::INVOKE)
        deliverHeldLaunches();
}

void Runtime::deliverHeldLaunches()
{
    // Each launch is handled in full before the next; a listener that launches again only queues.
    if (m_delivering || !hasEventListener(InvokeEvent::INVOKE))
        return;
    m_delivering = true;
    // The listener is checked on each pass because a handler may unsubscribe; the remaining
    // launches then stay queued.
    while (!m_heldLaunches.empty() && hasEventListener(InvokeEvent::INVOKE)) {
        InvokeEvent event(std::move(m_heldLaunches.front()));
        // Removed before dispatch: a handler that calls launch() appends to this vector, and the
        // event already owns its arguments.
        m_heldLaunches.erase(m_heldLaunches.begin());
        dispatchEvent(event);
    }
    m_delivering = false;
}

void Runtime::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        return;
    display::Event event(DEACTIVATE);
    dispatchEvent(event);
}
