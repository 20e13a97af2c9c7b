#include "Platform/SleepWatcher.h"

namespace Platform {

SleepWatcher::SleepWatcher(QObject* parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent)
{
    if (!bus.isConnected()) {
        return;
    }
    // No sender name: matching on it would make Qt ask the bus for the name's owner and wait
    // for the answer. A stray signal from elsewhere costs one extra look at the sync schedule.
    QDBusConnection connection(bus);
    m_listening = connection.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                     QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool sleeping)
{
    if (!sleeping) {
        Q_EMIT resumed();
    }
}

} // namespace Platform
