#include "Wavelore/Views/Sidebar/FeedListModel.h"

#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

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

Qt::DropActions FeedListModel::supportedDropActions() const { return Qt::MoveAction; }
Qt::DropActions FeedListModel::supportedDragActions() const { return Qt::MoveAction; }
QStringList FeedListModel::mimeTypes() const { return {kRowsMimeType}; }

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

bool FeedListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                    const QModelIndex&) const
{
    return data && action == Qt::MoveAction && data->hasFormat(kRowsMimeType);
}

bool FeedListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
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
