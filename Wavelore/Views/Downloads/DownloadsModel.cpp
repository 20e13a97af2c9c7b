/*
 * Flattens the download queue, the controller's count of pending imports and the processor's
 * activities into one list of rows. Signals from those sources, from feeds and episodes, and from
 * each listed job, activity and running transcriber all end in schedule(), which posts one
 * rebuild() for the next event-loop turn. rebuild() compares fresh rows with m_rows, tells the
 * view what changed and connects to the current items again. Rows hold a kind and an id, so data()
 * looks the object up on each call; until the rebuild runs, a row may name a job or activity that
 * is already gone, and lookups then give null.
 */
#include "Wavelore/Views/Downloads/DownloadsModel.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"

#include <QTimer>

#include <TallyloomKit/Transcriber.h>

namespace Wavelore {

namespace {
const QString kSeparator = QStringLiteral(" \u00B7 ");
}

DownloadsModel::DownloadsModel(AppController& controller, EpisodeProcessor* processor, QObject* parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
    , m_processor(processor)
{
    DownloadQueue& queue = controller.downloads().downloadQueue();
    connect(&queue, &DownloadQueue::jobsChanged, this, &DownloadsModel::schedule);
    connect(&controller, &AppController::pendingImportsChanged, this, &DownloadsModel::schedule);
    // A job's feed may be renamed or deleted while it waits.
    connect(&controller.context(), &ModelContext::modelChanged, this, [this](PersistentModel* model) {
        // Feeds give a job row its subtitle and episodes give an activity row its title; changes
        // of other model types cannot alter a row.
        if (dynamic_cast<PodcastFeed*>(model) || dynamic_cast<Episode*>(model)) {
            schedule();
        }
    });
    // The activities decide which rows exist, the transcribers drive their progress. A change of
    // either list also brings objects whose own signals are not connected yet, which the rebuild
    // makes up for.
    if (processor) {
        connect(processor, &EpisodeProcessor::processingActivitiesChanged, this, &DownloadsModel::schedule);
        connect(processor, &EpisodeProcessor::activeTranscribersChanged, this, &DownloadsModel::schedule);
    }
    // Filled directly instead of through rebuild(): no view can be attached during construction,
    // so there is nobody to send a reset to.
    m_rows = currentRows();
    watchJobs();
    watchActivities();
}

DownloadsModel::~DownloadsModel() = default;

QString DownloadsModel::formatLabel(ImportFormat format)
{
    switch (format) {
    case ImportFormat::audio:
        return tr("Audio");
    case ImportFormat::video:
        return tr("Video");
    case ImportFormat::both:
        return tr("Both");
    }
    // Reached just for a value outside the enumerators.
    return {};
}

// Folds a burst of signals into one rebuild: three jobs changing in one turn set the flag once and
// start one timer. The zero timer fires after control returns to the event loop, so the rebuild
// reads the lists after the whole burst. With this as its context the call is dropped if the model
// is destroyed first.
void DownloadsModel::schedule()
{
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, &DownloadsModel::rebuild);
}

// Builds the rows from the live lists without touching m_rows. Two pending links, two jobs and one
// activity give six rows: resolving, header, job, job, header, activity. An empty list gets no
// header.
QList<DownloadsModel::Row> DownloadsModel::currentRows() const
{
    QList<Row> rows;
    if (m_controller.pendingImports() >= 1) {
        rows.append({Kind::resolving, {}});
    }
    const QList<DownloadJobPtr>& jobs = m_controller.downloads().downloadQueue().jobs();
    if (!jobs.isEmpty()) {
        // The header ids only tell the two headers apart: null stands for downloads, the fixed
        // non-null id below for processing. data() picks the title by that test.
        rows.append({Kind::header, QUuid()});
        for (const DownloadJobPtr& job : jobs) {
            rows.append({Kind::job, job->id()});
        }
    }
    if (m_processor && !m_processor->processingActivities().isEmpty()) {
        rows.append({Kind::header, QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}"))});
        for (const auto& activity : m_processor->processingActivities()) {
            rows.append({Kind::activity, activity->id()});
        }
    }
    return rows;
}

void DownloadsModel::rebuild()
{
    // Cleared before anything is emitted, so a change made by a slot that runs during this rebuild
    // can schedule the next one.
    m_scheduled = false;
    QList<Row> rows = currentRows();
    // The same ids in the same order mean that at most the contents changed. dataChanged keeps the
    // view's selection and current row, which a reset would clear. Which row changed is not
    // tracked, so the signal spans them all.
    if (rows == m_rows) {
        if (!m_rows.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        }
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // Needed even when the rows are equal, because a transcriber can come or go without changing
    // any row. The order matters: watchJobs() empties the shared connection list and
    // watchActivities() adds to it.
    watchJobs();
    watchActivities();
    Q_EMIT contentChanged();
}

// Drops every item connection, those of activities and transcribers included, before connecting
// the jobs. Called alone it would leave the activities unwatched; without the disconnects each
// rebuild would add another connection per item.
void DownloadsModel::watchJobs()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_itemConnections)) {
        disconnect(connection);
    }
    m_itemConnections.clear();
    for (const DownloadJobPtr& job : m_controller.downloads().downloadQueue().jobs()) {
        m_itemConnections.append(connect(job.get(), &DownloadJob::changed, this, &DownloadsModel::schedule));
    }
}

void DownloadsModel::watchActivities()
{
    if (!m_processor) {
        return;
    }
    for (const auto& activity : m_processor->processingActivities()) {
        // The two signals can share a loop because their member pointers have the same type.
        for (auto signal : {&ProcessingActivity::phaseChanged, &ProcessingActivity::messageChanged}) {
            m_itemConnections.append(connect(activity.get(), signal, this, &DownloadsModel::schedule));
        }
    }
    // Progress is signalled by the transcriber, not by the activity it works for.
    for (const auto& transcriber : m_processor->activeTranscribers()) {
        m_itemConnections.append(
            connect(transcriber.get(), &Tallyloom::Transcriber::progressChanged, this, &DownloadsModel::schedule));
    }
}

// Null once the job has left the queue, which a row can outlive until the next rebuild; callers
// check for it.
DownloadJobPtr DownloadsModel::job(const QUuid& id) const
{
    for (const DownloadJobPtr& job : m_controller.downloads().downloadQueue().jobs()) {
        if (job->id() == id) {
            return job;
        }
    }
    return nullptr;
}

std::shared_ptr<ProcessingActivity> DownloadsModel::activity(const QUuid& id) const
{
    if (m_processor) {
        for (const auto& activity : m_processor->processingActivities()) {
            if (activity->id() == id) {
                return activity;
            }
        }
    }
    return nullptr;
}

bool DownloadsModel::hasFinishedWork() const
{
    return m_controller.downloads().hasFinishedJobs() || (m_processor && m_processor->hasFinishedActivities());
}

// Leaves m_rows alone; rows are replaced in rebuild() only.
void DownloadsModel::clearFinishedWork()
{
    m_controller.downloads().clearFinishedJobs();
    if (m_processor) {
        m_processor->clearFinishedActivities();
    }
}

void DownloadsModel::cancelJobAt(int row)
{
    // Callers may pass any number, such as the -1 of an invalid index.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).kind != Kind::job) {
        return;
    }
    if (DownloadJobPtr found = job(m_rows.at(row).id)) {
        m_controller.downloads().downloadQueue().cancelJob(found);
    }
}

void DownloadsModel::retryJobAt(int row)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).kind != Kind::job) {
        return;
    }
    m_controller.retryDownload(m_rows.at(row).id);
}

int DownloadsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags DownloadsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Headers stay enabled, so they are not drawn as disabled, but cannot be selected.
    return m_rows.at(index.row()).kind == Kind::header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant DownloadsModel::data(const QModelIndex& index, int role) const
{
    // Also turns away rows past the end, which m_rows.at() must not be given.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rows.at(index.row());
    if (role == KindRole) {
        return int(row.kind);
    }
    // Asks this method again for each part and skips the empty ones: a failed job with a message
    // gives three lines, a downloading one two.
    if (role == Qt::ToolTipRole && (row.kind == Kind::job || row.kind == Kind::activity)) {
        // Every text of the row whole, for a reason longer than the lines the row has.
        QStringList texts;
        for (int part : {int(Qt::DisplayRole), int(SubtitleRole), int(FailureRole)}) {
            if (const QString text = data(index, part).toString(); !text.isEmpty()) {
                texts.append(text);
            }
        }
        return texts.join(QLatin1Char('\n'));
    }
    switch (row.kind) {
    case Kind::resolving:
        if (role == Qt::DisplayRole) {
            const int count = m_controller.pendingImports();
            return count == 1 ? tr("Resolving 1 URL…") : tr("Resolving %1 URLs…").arg(count);
        }
        return role == SymbolRole ? QVariant(QStringLiteral("link")) : QVariant();
    case Kind::header:
        if (role == Qt::DisplayRole) {
            return row.id.isNull() ? tr("Downloads") : tr("Processing");
        }
        return {};
    case Kind::job:
        // A vanished job answers every role but the kind with an empty value, its id included. The
        // window's menu relies on that null id to recognise such a row.
        if (const DownloadJobPtr found = job(row.id)) {
            return role == IdRole ? QVariant(row.id) : jobData(*found, role);
        }
        return {};
    case Kind::activity:
        if (const auto found = activity(row.id)) {
            return role == IdRole ? QVariant(row.id) : activityData(*found, role);
        }
        return {};
    }
    return {};
}

QVariant DownloadsModel::jobData(const DownloadJob& job, int role) const
{
    using PhaseKind = DownloadJob::Phase::Kind;
    const DownloadJob::Phase& phase = job.phase();
    switch (role) {
    case Qt::DisplayRole:
        return job.shownTitle();
    case SubtitleRole: {
        const PodcastFeed* feed = m_controller.context().object<PodcastFeed>(job.feedID());
        // The live title comes first so that a rename shows; the title kept by the job serves once
        // the feed is deleted.
        const QString feedTitle = feed ? feed->title() : job.feedTitle().value_or(tr("Unknown feed"));
        return QStringList{feedTitle, formatLabel(job.format()), job.statusLabel()}.join(kSeparator);
    }
    case SymbolRole:
        switch (phase.kind) {
        case PhaseKind::queued:
            return QStringLiteral("clock");
        case PhaseKind::downloading:
            return QString();
        case PhaseKind::failed:
            return QStringLiteral("exclamationmark.circle.fill");
        case PhaseKind::done:
            return QStringLiteral("checkmark.circle.fill");
        }
        return {};
    case BusyRole:
        return phase.kind == PhaseKind::downloading;
    case ProgressRole:
        // Progress is valid only while downloading and the failure only when failed, so a job
        // never has both.
        return phase.kind == PhaseKind::downloading ? QVariant(phase.progress) : QVariant();
    case FailureRole:
        return phase.kind == PhaseKind::failed ? QVariant(phase.message.value_or(QString())) : QVariant();
    case RemoveLabelRole:
        // Both labels belong to the same action, cancelJobAt().
        return job.isFinished() ? tr("Remove") : tr("Cancel");
    case RetryableRole:
        return m_controller.canRetryDownload(job);
    case ActiveRole:
        return job.isActive();
    case SameWorkRole:
        return job.sameWorkKey();
    default:
        return {};
    }
}

QVariant DownloadsModel::activityData(const ProcessingActivity& activity, int role) const
{
    using Phase = ProcessingActivity::Phase;
    switch (role) {
    case Qt::DisplayRole: {
        const Episode* episode = m_controller.context().object<Episode>(activity.episodeID());
        return episode ? episode->title() : QString();
    }
    case SubtitleRole:
        // No null check is needed: activity() finds nothing without a processor, so this method is
        // not reached then.
        return m_processor->processingStatusText(activity);
    case SymbolRole:
        return activity.phase() == Phase::done     ? QStringLiteral("checkmark.circle.fill")
               : activity.phase() == Phase::failed ? QStringLiteral("exclamationmark.circle.fill")
                                                   : QString();
    case BusyRole:
        return activity.phase() == Phase::transcribing || activity.phase() == Phase::generatingChapters;
    case ProgressRole:
        // Without a value the role stays invalid, which the delegate takes as no bar; 0.0 would
        // draw an empty one.
        if (const std::optional<double> progress = m_processor->transcriptionProgress(activity)) {
            return *progress;
        }
        return {};
    default:
        return {};
    }
}

} // namespace Wavelore
