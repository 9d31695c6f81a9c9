#pragma once

#include "display/EventDispatcher.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class KeepAwake;
class LaunchRelay;

// The application runtime: launch events, the processor kind, where the asset packs lie, keeping
// the device awake, the deactivation notice and quitting.
//
// Launches are held back until someone listens for InvokeEvent::INVOKE, so the launch of
// the start-up is delivered once the application is ready for it; later launches (relayed
// from a second process of the same user) are delivered as they come. Raises "invoke"
// (InvokeEvent) and "deactivate" (display::Event).
class Runtime : public QObject, public display::EventDispatcher {
    Q_OBJECT
public:
    static inline const QString DEACTIVATE = QStringLiteral("deactivate");

    explicit Runtime(QObject* parent = nullptr);
    ~Runtime() override;

    // The platform's processor kind: "ARM" on ARM processors, "x86" otherwise.
    static QString platformProcessorKind();

    // Where the asset packs ("assets/comp", "assets/vector") lie, as a resource prefix relative to
    // the program's folder: empty when they are beside the program (the build tree, a portable
    // folder), else the data folder of an installed prefix when they are there. Empty when
    // neither holds them: the loader then reports them missing beside the program.
    static QString packPrefix(const QString& programFolder);

    // Queues a launch with these arguments (the first is the launch link; none: a launch
    // without an argument).
    void launch(QStringList arguments);

    // Asks the device to stay awake (no dimming, no sleep) while the application runs.
    void keepAwake();

    // Asks the application to quit once the current event has been handled.
    void quit();

signals:
    void quitRequested();

protected:
    void listenerAdded(const QString& type) override;

private:
    void deliverHeldLaunches();
    void onApplicationStateChanged(Qt::ApplicationState state);

    std::vector<QStringList> m_heldLaunches;
    bool m_delivering = false;
    std::unique_ptr<KeepAwake> m_keepAwake;
};
