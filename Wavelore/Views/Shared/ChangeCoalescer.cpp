/*
 * Turns bursts of library and download signals into single changed() reports. Each signal records
 * what it touched and calls schedule(), which starts at most one zero-delay timer; flush() then
 * sends the gathered ids and the jobs flag. A watched window can bring that flush forward to just
 * before it draws.
 */
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Models/ModelContext.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace Wavelore {

ChangeCoalescer::ChangeCoalescer(ModelContext& context, DownloadCoordinator& downloads, QObject* parent)
    : QObject(parent)
    , m_downloads(downloads)
{
    connect(&context, &ModelContext::modelChanged, this, [this](PersistentModel* model) {
        // A change that names no model still leads to a report, only without an id.
        if (model) {
            m_pendingIDs.insert(model->id());
        }
        schedule();
    });
    connect(&context, &ModelContext::didSave, this, &ChangeCoalescer::schedule);
    connect(&downloads.downloadQueue(), &DownloadQueue::jobsChanged, this, [this] {
        // Jobs that have just joined the queue need their own connection before their progress can
        // be noticed.
        watchJobs();
        m_jobsChanged = true;
        schedule();
    });
    connect(&downloads, &DownloadCoordinator::downloadsPausedChanged, this, &ChangeCoalescer::schedule);
    watchJobs();
}

void ChangeCoalescer::poke() { schedule(); }

void ChangeCoalescer::reportBeforeDrawing(QWidget& window)
{
    window.installEventFilter(this);
}

bool ChangeCoalescer::eventFilter(QObject* watched, QEvent* event)
{
    // The window draws what changed since its last frame in one pass on this request.
    if (event->type() == QEvent::UpdateRequest && m_scheduled) {
        flush();
    }
    return QObject::eventFilter(watched, event);
}

void ChangeCoalescer::watchJobs()
{
    // A job reports its own title and phase; the queue only reports jobs coming and going.
    for (const DownloadJobPtr& job : m_downloads.downloadQueue().jobs()) {
        // This runs over the whole queue at each change, so the unique connection keeps older jobs
        // from being connected again. Uniqueness needs a member function as the slot; a lambda
        // would not do.
        connect(job.get(), &DownloadJob::changed, this, &ChangeCoalescer::noteJobChange, Qt::UniqueConnection);
    }
}

void ChangeCoalescer::noteJobChange()
{
    m_jobsChanged = true;
    schedule();
}

void ChangeCoalescer::schedule()
{
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, &ChangeCoalescer::flush);
}

void ChangeCoalescer::flush()
{
    if (!m_scheduled) {
        return; // reported already, before the window drew
    }
    // The state is cleared before the signal goes out, so a change made by a receiver schedules a
    // new report instead of being lost.
    m_scheduled = false;
    const QSet<QUuid> ids = std::exchange(m_pendingIDs, {});
    const bool jobs = std::exchange(m_jobsChanged, false);
    Q_EMIT changed(ids, jobs);
}

} // namespace Wavelore
