#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Acquisition/DownloadQueue.h"

#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace Wavelore {

// Runs the bodies of queued download jobs one at a time, in arrival order, with a global
// pause that is polled once a second. Main thread only.
class DownloadCoordinator : public QObject {
    Q_OBJECT
public:
    using Body = std::function<QCoro::Task<>()>;
    using Work = std::function<QCoro::Task<>(Platform::CancellationToken)>;

    explicit DownloadCoordinator(QObject* parent = nullptr);

    DownloadQueue& downloadQueue() { return m_queue; }

    bool areDownloadsPaused() const { return m_paused; }
    void setDownloadsPaused(bool paused);

    // Lists the job and queues its body behind every earlier one.
    void enqueue(const DownloadJobPtr& job, Body body);
    // Runs the cancellable part of a body: the job's cancel handler cancels the token the
    // work receives. Completes when the work has ended; rethrows what the work threw.
    QCoro::Task<> runJob(DownloadJobPtr job, Work work);

    // The program is ending: no waiting job starts, and the running one's work is cancelled;
    // the jobs stay listed as they are.
    void stopAllWork();

    bool hasActiveJob(const QString& sourceID) const;
    void clearFinishedJobs();
    QList<DownloadJobPtr> activeJobs(const QUuid& feedID) const;
    int activeJobCount() const;
    bool hasFinishedJobs() const;
    // The automatic sync waits while this holds.
    bool isBusy() const { return !m_pending.empty() || activeJobCount() > 0; }
    bool isWorkerRunning() const { return m_workerRunning; }

Q_SIGNALS:
    void downloadsPausedChanged(bool paused);

private:
    struct PendingItem {
        DownloadJobPtr job;
        Body perform;
    };

    void cancelPendingJob(const QUuid& jobID);
    void startWorkerIfNeeded();
    QCoro::Task<> runWorker();

    DownloadQueue m_queue;
    bool m_paused = false;
    std::deque<PendingItem> m_pending;
    bool m_workerRunning = false;
};

} // namespace Wavelore
