#pragma once

#include "Platform/HostInfo.h"

#include <QObject>
#include <QString>
#include <QElapsedTimer>

namespace Wavelore {

// The host name in the local server's addresses, kept so that reading it never waits: asking
// Avahi is a D-Bus round trip that may take half a second. Until the first lookup ends (and
// when Avahi does not answer) the first usable IPv4 address stands in, which needs no bus.
// Nothing polls: a read of a name older than the maximum age looks it up again in the
// background, so an idle program never wakes for it.
class LocalAddressCache : public QObject {
    Q_OBJECT
public:
    // How old a looked-up name may be before a read asks again, so a machine that joins
    // another network soon announces addresses that work there.
    static constexpr qint64 kMaxAgeMs = 60'000;

    explicit LocalAddressCache(Platform::HostNameSources sources, qint64 maxAgeMs = kMaxAgeMs,
                               QObject* parent = nullptr);

    // The name known now; a stale one starts a new lookup, whose answer later reads get.
    const QString& host();
    // Looks the name up again on the thread pool; a lookup already running is not repeated.
    void refresh();
    bool isRefreshing() const { return m_refreshing; }
    // Whether the name was looked up longer than the maximum age ago.
    bool isStale() const { return m_age.isValid() && m_age.hasExpired(m_maxAgeMs); }

Q_SIGNALS:
    void refreshed();
    // A lookup found another name than the one an earlier lookup found: the machine has moved
    // to another network, and addresses handed out with the old name no longer reach it. The
    // first lookup, which only replaces the interface address that stood in, does not count.
    void nameChanged();

private:
    Platform::HostNameSources m_sources;
    QString m_host;
    bool m_refreshing = false;
    qint64 m_maxAgeMs;
    // Since the last lookup ended; invalid before the first.
    QElapsedTimer m_age;
};

} // namespace Wavelore
