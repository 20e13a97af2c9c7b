#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Models/ModelContext.h"

#include <QTimer>

namespace Wavelore {

ChangeCoalescer::ChangeCoalescer(ModelContext& context, DownloadCoordinator& downloads, QObject* parent)
    : QObject(parent)
    , m_downloads(downloads)
{
    connect(&context, &ModelContext::modelChanged, this, [this](PersistentModel* model) {
        if (model) {
            m_pendingIDs.insert(model->id());
        }
        schedule();
    });
    connect(&context, &ModelContext::didSave, this, &ChangeCoalescer::schedule);
    connect(&downloads.downloadQueue(), &DownloadQueue::jobsChanged, this, [this] {
        watchJobs();
        m_jobsChanged = true;
        schedule();
    });
    connect(&downloads, &DownloadCoordinator::downloadsPausedChanged, this, &ChangeCoalescer::schedule);
    watchJobs();
}

void ChangeCoalescer::poke() { schedule(); }

void ChangeCoalescer::watchJobs()
{
    // A job reports its own title and phase; the queue only reports jobs coming and going.
    for (const DownloadJobPtr& job : m_downloads.downloadQueue().jobs()) {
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
    m_scheduled = false;
    const QSet<QUuid> ids = std::exchange(m_pendingIDs, {});
    const bool jobs = std::exchange(m_jobsChanged, false);
    Q_EMIT changed(ids, jobs);
}

} // namespace Wavelore
