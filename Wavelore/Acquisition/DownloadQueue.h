#pragma once

#include "Wavelore/Acquisition/DownloadJob.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>

namespace Wavelore {

using DownloadJobPtr = std::shared_ptr<DownloadJob>;

// The observable list of download jobs, newest last, with a cancel handler for every job
// whose work can still be stopped. At most five done jobs stay listed; a failed job stays until
// it is removed, so no failure goes untold. Main thread only.
class DownloadQueue : public QObject {
    Q_OBJECT
public:
    const QList<DownloadJobPtr>& jobs() const { return m_jobs; }

    void markFailed(const DownloadJobPtr& job, std::optional<QString> message);
    void markDone(const DownloadJobPtr& job);
    // Takes the job off the list and then runs its cancel handler, if one is registered.
    void cancelJob(const DownloadJobPtr& job);
    // Runs every cancel handler and leaves the jobs listed as they are (the program is ending).
    void stopWorkKeepingJobs();

    // Used by the coordinator.
    void appendJob(const DownloadJobPtr& job);
    void setCancelHandler(const QUuid& jobID, std::function<void()> handler);
    bool hasCancelHandler(const QUuid& jobID) const { return m_cancelHandlers.contains(jobID); }

Q_SIGNALS:
    // The list itself changed (jobs added or removed).
    void jobsChanged();
    // A job failed, or a failed job left the list.
    void failedJobsChanged();
    // What is kept of a listed job changed (its kind of phase, its message, its title), not only
    // its progress.
    void listedJobChanged();

private:
    void pruneFinishedJobs();
    void removeJobs(const QList<QUuid>& ids);

    QList<DownloadJobPtr> m_jobs;
    QHash<QUuid, std::function<void()>> m_cancelHandlers;
};

} // namespace Wavelore
