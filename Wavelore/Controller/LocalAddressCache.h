#pragma once

#include "Platform/HostInfo.h"

#include <QObject>
#include <QString>

namespace Wavelore {

// The host name in the local server's addresses, kept so that reading it never waits: asking
// Avahi is a D-Bus round trip that may take half a second. Until the first lookup ends (and
// when Avahi does not answer) the first usable IPv4 address stands in, which needs no bus.
class LocalAddressCache : public QObject {
    Q_OBJECT
public:
    explicit LocalAddressCache(Platform::HostNameSources sources, QObject* parent = nullptr);

    const QString& host() const { return m_host; }
    // Looks the name up again on the thread pool; a lookup already running is not repeated.
    void refresh();
    bool isRefreshing() const { return m_refreshing; }

Q_SIGNALS:
    void refreshed();

private:
    Platform::HostNameSources m_sources;
    QString m_host;
    bool m_refreshing = false;
};

} // namespace Wavelore
