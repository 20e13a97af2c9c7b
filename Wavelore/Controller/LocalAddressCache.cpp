/*
 * Keeps a host name ready for immediate reading and renews it in the background. The constructor
 * fills it from the interface addresses; a read returns the current name and, once that has aged,
 * starts a lookup whose result is stored when the coroutine resumes. Until a first lookup has
 * ended the age timer is invalid and the name never counts as stale, so reads alone do not begin
 * the cycle: refresh() has to be called once.
 */
#include "Wavelore/Controller/LocalAddressCache.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"

#include <QPointer>

namespace Wavelore {

namespace {

// The host without asking Avahi: the interface list is read from the kernel at once.
QString hostWithoutNameService(const Platform::HostNameSources& sources)
{
    Platform::HostNameSources addressesOnly = sources;
    addressesOnly.localHostName = [] { return std::optional<QString>(); };
    return Platform::localNetworkHost(addressesOnly);
}

} // namespace

LocalAddressCache::LocalAddressCache(Platform::HostNameSources sources, qint64 maxAgeMs, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)), m_host(hostWithoutNameService(m_sources)), m_maxAgeMs(maxAgeMs)
{
}

const QString& LocalAddressCache::host()
{
    if (isStale()) {
        refresh();
    }
    return m_host;
}

void LocalAddressCache::refresh()
{
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    QPointer<LocalAddressCache> self(this);
    Platform::startDetached(
        [self, sources = m_sources]() -> QCoro::Task<> {
            QString host;
            try {
                host = co_await Platform::runInBackground([sources] { return Platform::localNetworkHost(sources); });
            } catch (...) {
            }
            // The cache may be destroyed while the lookup runs, so this check comes before any
            // member is touched.
            if (!self) {
                co_return;
            }
            self->m_refreshing = false;
            // Read before start() makes the timer valid; afterwards even the first lookup would
            // look like a later one.
            const bool lookedUpBefore = self->m_age.isValid();
            // The age restarts after a failed or empty lookup too: the old name stays, and reads
            // wait a full maximum age before trying again.
            self->m_age.start();
            const bool renamed = !host.isEmpty() && host != self->m_host;
            if (!host.isEmpty()) {
                self->m_host = host;
            }
            if (renamed && lookedUpBefore) {
                Q_EMIT self->nameChanged();
            }
            Q_EMIT self->refreshed();
        },
        QStringLiteral("local address lookup"), QStringLiteral("this machine"));
}

} // namespace Wavelore
