#include "Wavelore/Acquisition/DownloadCoordinator.h"

#include "Platform/Async/Clock.h"
#include "Platform/Error.h"
#include "Platform/ErrorDetail.h"
#include "Platform/Log.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace Wavelore {

namespace {

std::function<void()> tokenCanceller(Platform::CancellationToken token)
{
    return [token]() mutable { token.cancel(); };
}

} // namespace

DownloadCoordinator::DownloadCoordinator(QObject* parent) : QObject(parent) {}

void DownloadCoordinator::setDownloadsPaused(bool paused)
{
    if (m_paused == paused) {
        return;
    }
    m_paused = paused;
    Q_EMIT downloadsPausedChanged(paused);
}

void DownloadCoordinator::enqueue(const DownloadJobPtr& job, Body body)
{
    m_queue.appendJob(job);
    m_pending.push_back(PendingItem{job, std::move(body)});
    // Holds the coordinator weakly: a handler may outlive it.
    m_queue.setCancelHandler(job->id(), [coordinator = QPointer<DownloadCoordinator>(this), id = job->id()] {
        if (coordinator) {
            coordinator->cancelPendingJob(id);
        }
    });
    startWorkerIfNeeded();
}

QCoro::Task<> DownloadCoordinator::runJob(DownloadJobPtr job, Work work)
{
    Platform::CancellationToken token;
    m_queue.setCancelHandler(job->id(), tokenCanceller(token));
    co_await work(token);
}

void DownloadCoordinator::stopAllWork()
{
    m_pending.clear();
    m_queue.stopWorkKeepingJobs();
}

void DownloadCoordinator::cancelPendingJob(const QUuid& jobID)
{
    std::erase_if(m_pending, [&jobID](const PendingItem& item) { return item.job->id() == jobID; });
}

void DownloadCoordinator::startWorkerIfNeeded()
{
    if (m_workerRunning) {
        return;
    }
    m_workerRunning = true;
    runWorker();
}

QCoro::Task<> DownloadCoordinator::runWorker()
{
    QPointer<DownloadCoordinator> self(this);
    // The worker starts from the event loop, never inside enqueue: the job is still queued
    // when enqueue returns, and a body never runs in the middle of its caller's code.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (self && !self->m_pending.empty()) {
        while (self && self->m_paused) {
            try {
                co_await Platform::Clock::shared().sleep(std::chrono::seconds(1));
            } catch (const Platform::Error&) {
                // A sleep that ends early only means testing again sooner.
            }
        }
        if (!self || self->m_pending.empty()) {
            break;
        }
        PendingItem item = std::move(self->m_pending.front());
        self->m_pending.pop_front();
        try {
            co_await item.perform();
        } catch (const std::exception& error) {
            // Bodies mark their own failures; anything that escapes is at least logged.
            Platform::logFailure(QStringLiteral("download"), item.job->title().value_or(item.job->sourceID()),
                                 Platform::errorLogText(error));
        }
    }
    // No suspension between the emptiness test above and this line, so an enqueue always
    // finds either a running worker that will take its item or none.
    if (self) {
        self->m_workerRunning = false;
    }
}

bool DownloadCoordinator::hasActiveJob(const QString& sourceID) const
{
    for (const auto& job : m_queue.jobs()) {
        // A sound made from an episode's own video downloads nothing.
        if (job->sourceID() == sourceID && job->isActive() && !job->addsSound()) {
            return true;
        }
    }
    return false;
}

void DownloadCoordinator::clearFinishedJobs()
{
    QList<DownloadJobPtr> finished;
    for (const auto& job : m_queue.jobs()) {
        if (job->isFinished()) {
            finished.append(job);
        }
    }
    for (const auto& job : finished) {
        m_queue.cancelJob(job);
    }
}

QList<DownloadJobPtr> DownloadCoordinator::activeJobs(const QUuid& feedID) const
{
    QList<DownloadJobPtr> result;
    for (const auto& job : m_queue.jobs()) {
        if (job->feedID() == feedID && job->isActive()) {
            result.append(job);
        }
    }
    return result;
}

int DownloadCoordinator::activeJobCount() const
{
    int count = 0;
    for (const auto& job : m_queue.jobs()) {
        count += job->isActive() ? 1 : 0;
    }
    return count;
}

bool DownloadCoordinator::hasFinishedJobs() const
{
    for (const auto& job : m_queue.jobs()) {
        if (job->isFinished()) {
            return true;
        }
    }
    return false;
}

} // namespace Wavelore
