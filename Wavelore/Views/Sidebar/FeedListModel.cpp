#include "Wavelore/Views/Sidebar/FeedListModel.h"

#include "Platform/Async/Detached.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>

namespace Wavelore {

namespace {

// The rows being dragged inside the list, as their positions; only this list reads it.
const QString kRowsMimeType = QStringLiteral("application/x-wavelore-feed-rows");

QList<QUuid> idsOf(const std::vector<PodcastFeed*>& feeds)
{
    QList<QUuid> ids;
    for (const PodcastFeed* feed : feeds) {
        ids.append(feed->id());
    }
    return ids;
}

} // namespace

FeedListModel::FeedListModel(AppController& controller, ChangeCoalescer& changes, QObject* parent)
    : QAbstractListModel(parent)
    , m_controller(controller)
    , m_feeds(controller.feedsInDisplayOrder())
{
    connect(&changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& ids, bool) { reload(ids); });
    // The status line names a running sync.
    connect(&controller, &AppController::syncingFeedIDChanged, this, [this] { reload({}); });
}

void FeedListModel::reload(const QSet<QUuid>&)
{
    std::vector<PodcastFeed*> feeds = m_controller.feedsInDisplayOrder();
    if (idsOf(feeds) != idsOf(m_feeds)) {
        beginResetModel();
        m_feeds = std::move(feeds);
        endResetModel();
        Q_EMIT feedsReset();
        return;
    }
    // Same rows: titles, counts and flags may have changed; one repaint for the whole list.
    if (!m_feeds.empty()) {
        Q_EMIT dataChanged(index(0), index(int(m_feeds.size()) - 1));
    }
}

int FeedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_feeds.size()); }

PodcastFeed* FeedListModel::feedAt(int row) const
{
    return row >= 0 && row < int(m_feeds.size()) ? m_feeds[size_t(row)] : nullptr;
}

int FeedListModel::rowOf(const QUuid& feedID) const
{
    for (size_t row = 0; row < m_feeds.size(); ++row) {
        if (m_feeds[row]->id() == feedID) {
            return int(row);
        }
    }
    return -1;
}

QString FeedListModel::sectionTitle() const { return tr("Feeds (%1)").arg(m_feeds.size()); }

QVariant FeedListModel::data(const QModelIndex& index, int role) const
{
    const PodcastFeed* feed = checkIndex(index, CheckIndexOption::IndexIsValid) ? feedAt(index.row()) : nullptr;
    if (!feed || feed->isDeleted()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return feed->title();
    case IDRole:
        return feed->id();
    case SubtitleRole:
        return m_controller.feedRowSubtitle(*feed);
    case ArtworkPathRole: {
        const std::optional<QUrl> url = m_controller.feedArtworkURL(*feed);
        return url ? url->toLocalFile() : QString();
    }
    case SymbolRole:
        return QStringLiteral("dot.radiowaves.left.and.right");
    default:
        return {};
    }
}

Qt::ItemFlags FeedListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Feed rows are dragged as moves; episodes dragged out of the episode list may arrive as a move
// or a copy, and either way they move into the feed they are dropped on.
Qt::DropActions FeedListModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }
Qt::DropActions FeedListModel::supportedDragActions() const { return Qt::MoveAction; }
QStringList FeedListModel::mimeTypes() const { return {kRowsMimeType, QStringLiteral("text/plain")}; }

QMimeData* FeedListModel::mimeData(const QModelIndexList& indexes) const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && !rows.contains(index.row())) {
            rows.append(index.row());
        }
    }
    std::sort(rows.begin(), rows.end());
    stream << rows;
    auto* data = new QMimeData;
    data->setData(kRowsMimeType, bytes);
    return data;
}

bool FeedListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                    const QModelIndex& parent) const
{
    if (!data) {
        return false;
    }
    if (holdsFeedRows(*data)) {
        return action == Qt::MoveAction;
    }
    // Episodes land on a feed row, not between rows (the list's view places them so).
    return data->hasText() && row < 0 && parent.isValid() && feedAt(parent.row()) &&
           (action == Qt::MoveAction || action == Qt::CopyAction);
}

bool FeedListModel::holdsFeedRows(const QMimeData& data) { return data.hasFormat(kRowsMimeType); }

std::vector<Episode*> FeedListModel::droppedEpisodes(const QMimeData& data) const
{
    std::vector<Episode*> episodes;
    const QStringList lines = data.text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QUuid id = QUuid::fromString(line);
        if (id.isNull()) {
            continue; // not an episode id
        }
        Episode* episode = m_controller.context().object<Episode>(id);
        if (episode && !episode->isDeleted() && std::find(episodes.begin(), episodes.end(), episode) == episodes.end()) {
            episodes.push_back(episode);
        }
    }
    return episodes;
}

bool FeedListModel::dropEpisodes(const QMimeData& data, int row)
{
    PodcastFeed* target = feedAt(row);
    const std::vector<Episode*> episodes = target ? droppedEpisodes(data) : std::vector<Episode*>{};
    if (episodes.empty()) {
        return false;
    }
    std::vector<QUuid> ids;
    for (Episode* episode : episodes) {
        ids.push_back(episode->id());
    }
    // One move after the other, each episode and the feed looked up again when its turn
    // comes: an earlier move awaits file work, during which either may be deleted.
    AppController* controller = &m_controller;
    Platform::startDetached(
        [controller, ids, feedID = target->id()]() -> QCoro::Task<> {
            for (const QUuid& id : ids) {
                PodcastFeed* feed = controller->context().object<PodcastFeed>(feedID);
                Episode* episode = controller->context().object<Episode>(id);
                if (!feed || feed->isDeleted()) {
                    co_return;
                }
                if (episode && !episode->isDeleted()) {
                    co_await controller->moveEpisode(episode, feed);
                }
            }
        },
        QStringLiteral("episode move"), target->title());
    return true;
}

bool FeedListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    if (!holdsFeedRows(*data)) {
        return dropEpisodes(*data, parent.row());
    }
    QList<int> rows;
    QDataStream stream(data->data(kRowsMimeType));
    stream >> rows;
    // Dropped on a row: before it; in the empty space below the rows: at the end.
    const int destination = row >= 0 ? row : (parent.isValid() ? parent.row() : int(m_feeds.size()));
    moveFeeds(rows, destination);
    // The store now holds the order and the list rebuilds from it; the view must not remove
    // the dragged rows itself.
    return false;
}

void FeedListModel::moveFeeds(const QList<int>& sources, int destination)
{
    QList<int> valid;
    for (int source : sources) {
        if (source >= 0 && source < int(m_feeds.size())) {
            valid.append(source);
        }
    }
    if (valid.isEmpty() || destination < 0 || destination > int(m_feeds.size())) {
        return;
    }
    m_controller.moveFeeds(m_feeds, valid, destination);
}

} // namespace Wavelore
