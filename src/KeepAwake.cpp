/*
 * Asks the screen-saver service to hold off and keeps the cookie it returns, which the destructor
 * hands back to end the hold. A cookie of 0 means nothing is held, so both failure paths simply
 * leave it at its initial value.
 */
#include "KeepAwake.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeepAwake, "zendraview.keepawake")

namespace {

const QString s_service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString s_path = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

KeepAwake::KeepAwake()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcKeepAwake) << "no session bus: the screen may dim while the app runs";
        return;
    }
    QDBusInterface saver(s_service, s_path, s_service, bus);
    const QDBusReply<uint> reply =
        saver.call(QStringLiteral("Inhibit"), QStringLiteral("zendraview"), QStringLiteral("live room"));
    // Covers a missing service as well as an answer that is not a single unsigned number.
    if (!reply.isValid()) {
        qCWarning(lcKeepAwake) << "cannot keep the screen awake:" << reply.error().message();
        return;
    }
    m_cookie = reply.value();
}

KeepAwake::~KeepAwake()
{
    if (m_cookie == 0)
        return;
    QDBusInterface saver(s_service, s_path, s_service, QDBusConnection::sessionBus());
    saver.call(QStringLiteral("UnInhibit"), m_cookie);
}
