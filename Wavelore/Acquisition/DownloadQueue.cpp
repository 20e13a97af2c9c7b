#include "Wavelore/Acquisition/DownloadQueue.h"

namespace Wavelore {

namespace {
constexpr qsizetype kFinishedJobsKept = 5;
}

void DownloadQueue::appendJob(const DownloadJobPtr& job)
{
    m_jobs.append(job);
    Q_EMIT jobsChanged();
}

void DownloadQueue::setCancelHandler(const QUuid& jobID, std::function<void()> handler)
{
    m_cancelHandlers.insert(jobID, std::move(handler));
}

void DownloadQueue::markFailed(const DownloadJobPtr& job, std::optional<QString> message)
{
    job->setPhase(DownloadJob::Phase::failed(std::move(message)));
    m_cancelHandlers.remove(job->id());
    pruneFinishedJobs();
}

void DownloadQueue::markDone(const DownloadJobPtr& job)
{
    job->setPhase(DownloadJob::Phase::done());
    m_cancelHandlers.remove(job->id());
    pruneFinishedJobs();
}

void DownloadQueue::cancelJob(const DownloadJobPtr& job)
{
    // Taken out first, so a handler runs at most once even if it re-enters the queue.
    std::function<void()> handler = m_cancelHandlers.take(job->id());
    removeJobs({job->id()});
    if (handler) {
        handler();
    }
}

void DownloadQueue::pruneFinishedJobs()
{
    QList<QUuid> finished;
    for (const auto& job : m_jobs) {
        if (job->isFinished()) {
            finished.append(job->id());
        }
    }
    if (finished.size() <= kFinishedJobsKept) {
        return;
    }
    // The last five in list (arrival) order stay, whenever they finished.
    removeJobs(finished.mid(0, finished.size() - kFinishedJobsKept));
}

void DownloadQueue::removeJobs(const QList<QUuid>& ids)
{
    const qsizetype removed =
        m_jobs.removeIf([&ids](const DownloadJobPtr& job) { return ids.contains(job->id()); });
    if (removed > 0) {
        Q_EMIT jobsChanged();
    }
}

} // namespace Wavelore
