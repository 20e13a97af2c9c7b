#pragma once

#include "Wavelore/Storage/StorageManager.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace Wavelore {

// Measures the library's "Feeds" folder for the dashboard. The walk runs on the thread pool;
// requests are gathered for a moment first, so a burst of changes (a processing run touches its
// feed many times) starts one walk, and a walk that a later request overtook is measured again
// and its figures never shown.
class StorageWalker : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultDelayMs = 250;

    using Walk = std::function<QCoro::Task<StorageUsage>()>;

    explicit StorageWalker(StorageManager& storage, int delayMs = kDefaultDelayMs, QObject* parent = nullptr);
    // Measures with `walk` instead of the library's folder (tests pace the walk themselves).
    StorageWalker(Walk walk, int delayMs, QObject* parent = nullptr);
    ~StorageWalker() override;

    // Asks for fresh figures; the walk starts once requests stop for the delay.
    void request();
    const StorageUsage& usage() const { return m_usage; }
    int walksStarted() const { return m_walksStarted; }
    bool isWalking() const { return m_walking; }

Q_SIGNALS:
    void usageChanged();

private:
    void startWalk();
    void walkEnded(quint64 generation, const StorageUsage& usage);

    Walk m_walk;
    QTimer m_delay;
    StorageUsage m_usage;
    quint64 m_generation = 0;
    bool m_walking = false;
    bool m_again = false;
    int m_walksStarted = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Wavelore
