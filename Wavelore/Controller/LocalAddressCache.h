#pragma once

#include "Platform/HostInfo.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace Wavelore {

// The host name in the local server's addresses, kept so that reading it never waits: asking
// Avahi is a D-Bus round trip that may take half a second. Until the first lookup ends (and
// when Avahi does not answer) the first usable IPv4 address stands in, which needs no bus.
class LocalAddressCache : public QObject {
    Q_OBJECT
public:
    // How often the name is looked up again, so a machine that joins another network soon
    // announces addresses that work there.
    static constexpr int kRefreshIntervalMs = 60'000;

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
    QTimer m_timer;
};

} // namespace Wavelore
