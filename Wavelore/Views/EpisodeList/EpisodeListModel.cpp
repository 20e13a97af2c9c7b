/*
 * Lists one feed's unfinished and failed downloads, followed by its episodes, as a single flat
 * list. Changes arrive through takeChanges(), which drops those that do not concern the feed, and
 * reload() then gathers both lists afresh: if the rows are the same it only announces new data,
 * otherwise it resets the model. Every row number therefore counts the jobs first, and the code
 * that turns rows into episodes or back shifts by the number of jobs. data() sends each row to the
 * pending or the episode answers, which share one set of roles.
 */
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"

#include "Platform/Settings/SettingsStore.h"
#include "Platform/Text.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeTools.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include <QLocale>
#include <QMimeData>

#include <cmath>

namespace Wavelore {

namespace {

// Podcast pictures are square, video thumbnails wide; both sit in a slot of the same width so
// that every title starts at the same place.
QSize artworkSize(bool square) { return square ? QSize(45, 45) : QSize(80, 45); }

// The switch has no default, so a compiler can warn when a format is added; the last return serves
// values outside the enumeration.
QString formatSymbol(ImportFormat format)
{
    switch (format) {
    case ImportFormat::audio:
        return QStringLiteral("waveform");
    case ImportFormat::video:
        return QStringLiteral("play.rectangle");
    case ImportFormat::both:
        return QStringLiteral("music.note.tv");
    }
    return QStringLiteral("waveform");
}

} // namespace

EpisodeListModel::EpisodeListModel(AppController& controller, ChangeCoalescer& changes, QObject* parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
{
    connect(&changes, &ChangeCoalescer::changed, this, &EpisodeListModel::takeChanges);
    // The expiry badge and the sponsor-watch mark follow settings as well as the episode.
    connect(&controller.services().settings, &Platform::SettingsStore::valueChanged, this, [this] {
        // An empty list has no first or last index to announce. Which setting changed is not
        // looked at, so each change refreshes all rows.
        if (rowCount() > 0) {
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        }
    });
}

void EpisodeListModel::setFeedID(const std::optional<QUuid>& feedID)
{
    if (feedID == m_feedID) {
        return;
    }
    // Stored before the reload, which reads it; with no feed the reload empties the list.
    m_feedID = feedID;
    reload();
}

void EpisodeListModel::takeChanges(const QSet<QUuid>& changedIDs, bool jobsChanged)
{
    // A job change, a change of the feed itself or an empty set, which names nothing in
    // particular, refreshes the whole list. The changed ids are left out on purpose: with them,
    // reload() would announce only the matching rows.
    if (jobsChanged || changedIDs.isEmpty() || (m_feedID && changedIDs.contains(*m_feedID))) {
        reload();
        return;
    }
    const PodcastFeed* feed = m_feedID ? m_controller.context().object<PodcastFeed>(*m_feedID) : nullptr;
    const ModelContext& context = m_controller.context();
    for (const QUuid& id : changedIDs) {
        const Episode* episode = context.object<Episode>(id);
        if (!episode) {
            // A changed id may belong to an episode's RSS metadata, which has no row of its own,
            // so it is traced to its episode.
            if (const RSSItemMetadata* metadata = context.object<RSSItemMetadata>(id)) {
                episode = metadata->episode();
            }
        }
        // Listed, or one that joins the feed now.
        if (rowOfEpisode(id) >= 0 || (episode && feed && (episode->feed() == feed || rowOfEpisode(episode->id()) >= 0))) {
            reload(changedIDs);
            return;
        }
    }
}

// Takes the ids whose rows need redrawing; an empty set means every row. It may be called at any
// time, since it compares with the rows it already has.
void EpisodeListModel::reload(const QSet<QUuid>& changedIDs)
{
    QList<DownloadJobPtr> jobs;
    std::vector<Episode*> episodes;
    // A missing or deleted feed leaves both new lists empty, which clears the rows.
    const PodcastFeed* feed = m_feedID ? m_controller.context().object<PodcastFeed>(*m_feedID) : nullptr;
    if (feed && !feed->isDeleted()) {
        // Failed jobs stay until dismissed, so a failed import is not silently lost.
        for (const DownloadJobPtr& job : m_controller.downloads().downloadQueue().jobs()) {
            if (job->feedID() == feed->id() && job->phase().kind != DownloadJob::Phase::Kind::done) {
                jobs.append(job);
            }
        }
        episodes = feed->sortedEpisodes();
    }
    // The episodes are compared as pointers and in order, so a renamed episode that keeps its
    // place counts as the same and must be announced below. A reset is kept for real differences
    // in the rows, because it makes views lose their selection.
    if (jobs == m_jobs && episodes == m_episodes) {
        if (changedIDs.isEmpty()) {
            if (!isEmpty()) {
                Q_EMIT dataChanged(index(0), index(rowCount() - 1));
            }
            return;
        }
        const ModelContext& context = m_controller.context();
        for (const QUuid& id : changedIDs) {
            QUuid episodeID = id;
            if (const RSSItemMetadata* metadata = context.object<RSSItemMetadata>(id); metadata && metadata->episode()) {
                episodeID = metadata->episode()->id();
            }
            // Ids without a row here, such as those of another feed's episodes, are skipped.
            if (const int row = rowOfEpisode(episodeID); row >= 0) {
                Q_EMIT dataChanged(index(row), index(row));
            }
        }
        return;
    }
    // Both lists are replaced between the begin and end calls, so no view sees new jobs beside old
    // episodes.
    beginResetModel();
    m_jobs = std::move(jobs);
    m_episodes = std::move(episodes);
    endResetModel();
}

int EpisodeListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent gets 0, as Qt expects of a list.
    return parent.isValid() ? 0 : int(m_jobs.size() + qsizetype(m_episodes.size()));
}

std::optional<QUuid> EpisodeListModel::episodeIDAt(int row) const
{
    // With 2 jobs and 3 episodes, row 1 gives -1 and so no id, row 4 gives 2, the last episode,
    // and row 5 gives 3, past the end.
    const int episodeRow = row - int(m_jobs.size());
    if (episodeRow < 0 || episodeRow >= int(m_episodes.size())) {
        return std::nullopt;
    }
    return m_episodes[size_t(episodeRow)]->id();
}

// The reverse of episodeIDAt(): with 2 jobs, the third episode is row 4. It searches from the
// start each time, so its cost grows with the list.
int EpisodeListModel::rowOfEpisode(const QUuid& episodeID) const
{
    for (size_t i = 0; i < m_episodes.size(); ++i) {
        if (m_episodes[i]->id() == episodeID) {
            return int(m_jobs.size()) + int(i);
        }
    }
    return -1;
}

QList<QUuid> EpisodeListModel::listedEpisodeIDs(const QSet<QUuid>& ids) const
{
    // Walks the rows rather than the set, which has no order, so the ids come out as listed.
    QList<QUuid> listed;
    for (const Episode* episode : m_episodes) {
        if (!episode->isDeleted() && ids.contains(episode->id())) {
            listed.append(episode->id());
        }
    }
    return listed;
}

void EpisodeListModel::removePendingRow(int row)
{
    if (row < 0 || row >= m_jobs.size()) {
        return;
    }
    // The row is not taken out here; it goes when a later reload() no longer finds the job.
    m_controller.downloads().downloadQueue().cancelJob(m_jobs[row]);
}

void EpisodeListModel::retryPendingRow(int row)
{
    if (row < 0 || row >= m_jobs.size()) {
        return;
    }
    m_controller.retryDownload(m_jobs[row]->id());
}

bool EpisodeListModel::canRetryPendingRow(int row) const
{
    return row >= 0 && row < m_jobs.size() && m_controller.canRetryDownload(*m_jobs[row]);
}

QVariant EpisodeListModel::data(const QModelIndex& index, int role) const
{
    // Turns away invalid indexes and those of another model or beyond the last row, so the lookups
    // below stay in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    if (index.row() < m_jobs.size()) {
        return pendingData(*m_jobs[index.row()], role);
    }
    const Episode* episode = m_episodes[size_t(index.row() - m_jobs.size())];
    // An episode can be deleted before the next reload drops its row; until then the row answers
    // with nothing.
    return episode->isDeleted() ? QVariant() : episodeData(*episode, role);
}

QVariant EpisodeListModel::pendingData(const DownloadJob& job, int role) const
{
    const DownloadJob::Phase& phase = job.phase();
    const bool failed = phase.kind == DownloadJob::Phase::Kind::failed;
    switch (role) {
    case KindRole:
        return int(RowKind::pending);
    case IDRole:
        return job.id();
    case Qt::DisplayRole:
        // A failed job says what it was, also when its title was never read.
        return failed ? job.shownTitle() : job.title().value_or(QStringLiteral("Preparing…"));
    case Qt::ToolTipRole:
        // The whole reason, for one longer than the row's lines.
        return failed ? QStringList{job.shownTitle(), phase.message.value_or(tr("Download failed"))}.join(
                            QLatin1Char('\n'))
                      : QVariant();
    case RedactedRole:
        return !failed && !job.title().has_value();
    case StatusRole:
        if (failed) {
            return phase.message.value_or(tr("Download failed"));
        }
        return phase.kind == DownloadJob::Phase::Kind::queued ? tr("Queued") : QString();
    case ProgressRole:
        // -1 means there is no progress to show, which keeps a queued job apart from a download at
        // 0. Episode rows answer the same.
        return phase.kind == DownloadJob::Phase::Kind::downloading ? phase.progress : -1.0;
    case FailedRole:
        return failed;
    case SymbolRole:
        return failed ? QStringLiteral("exclamationmark.triangle") : formatSymbol(job.format());
    case ArtworkSizeRole:
        return artworkSize(job.sourceKind() == SourceKind::rss);
    case FadedRole:
        return false;
    case BusyRole:
        return !failed;
    case SameWorkRole:
        return job.sameWorkKey();
    default:
        return {};
    }
}

RowDelegate::Roles EpisodeListModel::episodeRowRoles()
{
    // Ties each part of an episode row to the role episodeData() answers for it, so a new part
    // needs an entry in both.
    RowDelegate::Roles roles;
    roles.status = StatusRole;
    roles.symbol = SymbolRole;
    roles.artworkPath = ArtworkPathRole;
    roles.artworkSize = ArtworkSizeRole;
    roles.placeholder = PlaceholderSymbolRole;
    roles.faded = FadedRole;
    roles.badge = ExpiryBadgeRole;
    roles.badgeSymbol = ExpiryBadgeSymbolRole;
    roles.mark = SponsorWatchRole;
    roles.markHelp = SponsorWatchHelpRole;
    return roles;
}

QString EpisodeListModel::factsLine(const Episode& episode)
{
    QStringList facts;
    // Only the channel may be missing; the date and the duration are always added, so the line
    // never starts with a separator.
    if (episode.channelName() && !episode.channelName()->isEmpty()) {
        facts.append(*episode.channelName());
    }
    facts.append(Platform::abbreviatedDate(episode.publishedAt()));
    facts.append(formattedDuration(episode.durationSeconds()));
    return facts.join(QStringLiteral("  ·  "));
}

QVariant EpisodeListModel::episodeData(const Episode& episode, int role) const
{
    switch (role) {
    case KindRole:
        return int(RowKind::episode);
    case IDRole:
        return episode.id();
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return episode.title();
    case StatusRole:
        return factsLine(episode);
    case RedactedRole:
    case FailedRole:
        return false;
    case ProgressRole:
        return -1.0;
    case SymbolRole:
    case PlaceholderSymbolRole:
        return episode.mediaSymbolName();
    case ArtworkSizeRole:
        // A ratio within 0.15 of 1 counts as square: 1.1 gets the 45 by 45 picture, while 16:9,
        // about 1.78, gets the wide one.
        return artworkSize(std::abs(episode.thumbnailAspectRatio() - 1) < 0.15);
    case ArtworkPathRole: {
        const std::optional<QUrl> url = m_controller.episodeThumbnailURL(episode);
        return url ? url->toLocalFile() : QString();
    }
    case FadedRole:
        return episode.isHiddenFromRSS();
    case ExpiryBadgeRole:
    case ExpiryBadgeSymbolRole: {
        const std::optional<qint64> days = episode.daysUntilAutoDelete();
        // The badge appears only in the last days: 3 gives "3d", while 4 or no deletion date gives
        // an empty text. Text and symbol share this test, so they come and go together.
        if (!days || *days >= 4) {
            return QString();
        }
        return role == ExpiryBadgeRole ? tr("%1d").arg(*days) : QStringLiteral("clock.badge.exclamationmark");
    }
    case SponsorWatchRole:
    case SponsorWatchHelpRole:
        if (!EpisodeTools::shouldRefreshSponsors(m_controller, episode)) {
            return QString();
        }
        return role == SponsorWatchRole ? QStringLiteral("clock.arrow.2.circlepath")
                                        : tr("Watching for new SponsorBlock segments");
    // BusyRole and SameWorkRole end here for episodes; the empty value reads as false.
    default:
        return {};
    }
}

Qt::ItemFlags EpisodeListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Pending rows are shown, not selected.
    if (index.row() < m_jobs.size()) {
        return Qt::ItemIsEnabled;
    }
    // Only episodes can be dragged, which matches mimeData(), where a pending row adds nothing.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Must name the format that setText() fills in mimeData().
QStringList EpisodeListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }
Qt::DropActions EpisodeListModel::supportedDragActions() const { return Qt::MoveAction | Qt::CopyAction; }

QMimeData* EpisodeListModel::mimeData(const QModelIndexList& indexes) const
{
    // Each dragged episode travels as its id in upper case, one per line.
    QStringList ids;
    for (const QModelIndex& index : indexes) {
        if (const std::optional<QUuid> id = episodeIDAt(index.row())) {
            const QString text = id->toString(QUuid::WithoutBraces).toUpper();
            // Several indexes may name the same episode; its id is written once, at its first
            // place.
            if (!ids.contains(text)) {
                ids.append(text);
            }
        }
    }
    // The caller takes ownership of the returned object, as Qt's drag handling expects.
    auto* data = new QMimeData;
    data->setText(ids.join(QLatin1Char('\n')));
    return data;
}

} // namespace Wavelore
