#include "Wavelore/Acquisition/DownloadQueue.h"

#include "Platform/Log.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <algorithm>
#include <utility>

namespace Wavelore {

namespace {
constexpr qsizetype kDoneJobsKept = 5;

// "Wavelore download cancelled for <title> (job <id>) while <what it was doing>"
QString cancelledLine(const DownloadJob& job)
{
    const DownloadJob::Phase& phase = job.phase();
    const QString doing = phase.kind == DownloadJob::Phase::Kind::downloading
                              ? QStringLiteral("downloading (%1%)").arg(qRound(phase.progress * 100))
                              : QStringLiteral("queued");
    return QStringLiteral("Wavelore download cancelled for %1 (job %2) while %3")
        .arg(job.title().value_or(job.sourceID()), uuidText(job.id()), doing);
}
} // namespace

void DownloadQueue::appendJob(const DownloadJobPtr& job)
{
    m_jobs.append(job);
    connect(job.get(), &DownloadJob::recordChanged, this, &DownloadQueue::listedJobChanged);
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
    Q_EMIT failedJobsChanged();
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
    // A job that still had work to do ends here with no row and no result left: the log keeps
    // that it ended and how, as it keeps a failure. A job already gone (a second Cancel from a
    // menu opened before the first was taken) ended once, and is told once.
    const bool listed =
        std::any_of(m_jobs.cbegin(), m_jobs.cend(), [&job](const DownloadJobPtr& each) { return each->id() == job->id(); });
    if (listed && job->isActive()) {
        Platform::logLine(cancelledLine(*job));
    }
    removeJobs({job->id()});
    if (handler) {
        handler();
    }
}

void DownloadQueue::stopWorkKeepingJobs()
{
    const QHash<QUuid, std::function<void()>> handlers = std::exchange(m_cancelHandlers, {});
    for (const std::function<void()>& handler : handlers) {
        if (handler) {
            handler();
        }
    }
}

void DownloadQueue::pruneFinishedJobs()
{
    QList<QUuid> done;
    for (const auto& job : m_jobs) {
        if (job->phase().kind == DownloadJob::Phase::Kind::done) {
            done.append(job->id());
        }
    }
    if (done.size() <= kDoneJobsKept) {
        return;
    }
    // The last five in list (arrival) order stay, whenever they finished.
    removeJobs(done.mid(0, done.size() - kDoneJobsKept));
}

void DownloadQueue::removeJobs(const QList<QUuid>& ids)
{
    bool failedLeft = false;
    const qsizetype removed = m_jobs.removeIf([&](const DownloadJobPtr& job) {
        const bool leaves = ids.contains(job->id());
        failedLeft = failedLeft || (leaves && job->phase().kind == DownloadJob::Phase::Kind::failed);
        if (leaves) {
            disconnect(job.get(), nullptr, this, nullptr);
        }
        return leaves;
    });
    if (removed > 0) {
        Q_EMIT jobsChanged();
    }
    if (failedLeft) {
        Q_EMIT failedJobsChanged();
    }
}

} // namespace Wavelore
