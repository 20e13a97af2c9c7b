/*
 * Measures storage in detached walks, one at a time, and emits usageChanged only when the accepted
 * figures differ from the last ones. Each request() raises m_generation and restarts the delay; a
 * walk carries the generation it began with, and walkEnded() drops its figures if the number has
 * moved on.
 */
#include "Wavelore/Views/Storage/StorageWalker.h"

#include "Platform/Async/Detached.h"

#include <qcoro/qcorotask.h>

namespace Wavelore {

namespace {
// Detached: holds no reference to the walker beyond the flag it checks after the walk.
QCoro::Task<> walkAndReport(StorageWalker::Walk walk, std::weak_ptr<bool> alive,
                           std::function<void(const StorageUsage&)> done)
{
    const StorageUsage usage = co_await walk();
    // `done` reaches into the walker, so it may run only while the walker's flag still exists.
    if (!alive.expired()) {
        done(usage);
    }
}
} // namespace

StorageWalker::StorageWalker(StorageManager& storage, int delayMs, QObject* parent)
    : StorageWalker([&storage] { return storage.storageUsage(); }, delayMs, parent)
{
}

StorageWalker::StorageWalker(Walk walk, int delayMs, QObject* parent)
    : QObject(parent)
    , m_walk(std::move(walk))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delayMs);
    connect(&m_delay, &QTimer::timeout, this, &StorageWalker::startWalk);
}

StorageWalker::~StorageWalker() = default;

void StorageWalker::request()
{
    ++m_generation;
    m_delay.start();
}

void StorageWalker::startWalk()
{
    if (m_walking) {
        // One walk at a time: the running one is overtaken and this request walks after it.
        m_again = true;
        return;
    }
    m_walking = true;
    ++m_walksStarted;
    const quint64 generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    Platform::startDetached(
        [this, alive, generation] {
            return walkAndReport(m_walk, alive,
                                 [this, generation](const StorageUsage& usage) { walkEnded(generation, usage); });
        },
        QStringLiteral("storage walk"), QStringLiteral("the library"));
}

void StorageWalker::walkEnded(quint64 generation, const StorageUsage& usage)
{
    m_walking = false;
    if (generation != m_generation || m_again) {
        m_again = false;
        // A running delay will call startWalk() itself at its timeout; starting here as well would
        // walk once before the requests have settled and then again.
        if (!m_delay.isActive()) {
            startWalk();
        }
        return;
    }
    if (usage == m_usage) {
        return;
    }
    m_usage = usage;
    Q_EMIT usageChanged();
}

} // namespace Wavelore
