/*
 * Presents the stored feeds and their episodes to Qt views as a two-level tree that keeps only
 * ids. reload() fills two parallel lists, one of feed ids and one of episode ids per feed.
 * index(), parent() and rowCount() work on positions in these lists, while data() goes through
 * feed() and episode() to fetch the live object on each read. An episode's index names its feed by
 * position, so it holds only while the order stands; a changed order therefore goes through a
 * model reset.
 */
#include "Wavelore/Views/Storage/StorageTreeModel.h"

#include "Platform/Text.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/Storage/StorageFigures.h"

#include <QFont>
#include <QFontDatabase>
#include <QLocale>

namespace Wavelore {

namespace {
// Top-level rows carry 0 as internal id; an episode row carries its feed's row + 1.
constexpr quintptr kFeedRow = 0;

// A URL that is set but is not a file URL also gives the empty string, so a remote picture reads
// as none.
QString localPath(const std::optional<QUrl>& url)
{
    return url && url->isLocalFile() ? url->toLocalFile() : QString();
}
} // namespace

StorageTreeModel::StorageTreeModel(AppController& controller, KeptOriginalCheck keptOriginal, QObject* parent)
    : QAbstractItemModel(parent)
    , m_controller(controller)
    , m_keptOriginal(std::move(keptOriginal))
{
    // Fills the rows before a view can attach, so the first view finds them in place.
    reload();
}

QString StorageTreeModel::episodeCountText(int count)
{
    return count == 1 ? tr("1 episode") : tr("%1 episodes").arg(count);
}

bool StorageTreeModel::reload()
{
    QList<QUuid> feedIDs;
    std::vector<QList<QUuid>> episodeIDs;
    // The new order is gathered in local lists, so it can be compared with the shown one before
    // any signal goes out.
    for (PodcastFeed* feed : storedFeeds(m_controller.context().fetch<PodcastFeed>())) {
        feedIDs.append(feed->id());
        QList<QUuid> episodes;
        for (Episode* episode : feed->episodesBySize()) {
            episodes.append(episode->id());
        }
        episodeIDs.push_back(std::move(episodes));
    }
    // Order counts here: two episodes of one feed that swap places by size make the lists differ
    // and lead to a reset.
    if (feedIDs == m_feedIDs && episodeIDs == m_episodeIDs) {
        // Without feeds the last row would be -1, which gives no valid index to signal.
        if (!m_feedIDs.isEmpty()) {
            const int last = columnCount() - 1;
            Q_EMIT dataChanged(index(0, 0), index(int(m_feedIDs.size()) - 1, last));
            // One dataChanged covers rows under a single parent only, so each feed's episodes need
            // a signal of their own.
            for (int row = 0; row < m_feedIDs.size(); ++row) {
                const QModelIndex feedRow = index(row, 0);
                if (const int episodes = rowCount(feedRow); episodes > 0) {
                    Q_EMIT dataChanged(index(0, 0, feedRow), index(episodes - 1, last, feedRow));
                }
            }
        }
        return false;
    }
    // Both lists are swapped inside the reset, so a view never reads the new feeds against the old
    // episodes.
    beginResetModel();
    m_feedIDs = std::move(feedIDs);
    m_episodeIDs = std::move(episodeIDs);
    endResetModel();
    return true;
}

PodcastFeed* StorageTreeModel::feed(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() != kFeedRow || index.row() >= m_feedIDs.size()) {
        return nullptr;
    }
    return m_controller.context().object<PodcastFeed>(m_feedIDs.at(index.row()));
}

Episode* StorageTreeModel::episode(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == kFeedRow) {
        return nullptr;
    }
    // Undoes the + 1 of index(): an episode under the feed in row 2 carries 3, and 3 - 1 picks
    // m_episodeIDs[2].
    const auto feedRow = size_t(index.internalId() - 1);
    if (feedRow >= m_episodeIDs.size() || index.row() >= m_episodeIDs[feedRow].size()) {
        return nullptr;
    }
    return m_controller.context().object<Episode>(m_episodeIDs[feedRow].at(index.row()));
}

QModelIndex StorageTreeModel::indexOfFeed(const QUuid& id) const
{
    const int row = m_feedIDs.indexOf(id);
    return row < 0 ? QModelIndex() : index(row, 0);
}

QModelIndex StorageTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() tests row and column against rowCount() and columnCount() of the parent, so a
    // child of an episode or of a size cell is refused here.
    if (!hasIndex(row, column, parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, column, kFeedRow);
    }
    // Without the + 1, episodes of the feed in row 0 would carry kFeedRow and pass for feeds.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex StorageTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kFeedRow) {
        return {};
    }
    // The parent is given in column 0, the one column under which rowCount() reports children.
    return createIndex(int(child.internalId() - 1), 0, kFeedRow);
}

int StorageTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return int(m_feedIDs.size());
    }
    // Episodes are leaves, and a feed has children under its title column only, as Qt's tree views
    // expect.
    if (parent.internalId() != kFeedRow || parent.column() != 0 || size_t(parent.row()) >= m_episodeIDs.size()) {
        return 0;
    }
    return int(m_episodeIDs[size_t(parent.row())].size());
}

int StorageTreeModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant StorageTreeModel::data(const QModelIndex& index, int role) const
{
    // Both lookups yield null for an invalid index or an id that no longer resolves; the cell is
    // then simply empty.
    if (const PodcastFeed* shown = feed(index)) {
        return feedData(*shown, index.column(), role);
    }
    if (const Episode* shown = episode(index)) {
        return episodeData(*shown, index.column(), role);
    }
    return {};
}

QVariant StorageTreeModel::feedData(const PodcastFeed& feed, int column, int role) const
{
    const qint64 bytes = feed.totalAudioBytes() + feed.totalVideoBytes();
    switch (role) {
    case Qt::DisplayRole:
        return column == 0 ? feed.title() : formattedByteCount(bytes);
    case Qt::TextAlignmentRole:
        return column == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::FontRole:
        return column == 1 ? QVariant(QFontDatabase::systemFont(QFontDatabase::FixedFont)) : QVariant();
    case SubtitleRole:
        return episodeCountText(int(feed.episodes().size()));
    case SymbolRole:
        return QStringLiteral("dot.radiowaves.left.and.right");
    case ArtworkPathRole:
        return localPath(m_controller.feedArtworkURL(feed));
    case IdRole:
        return feed.id();
    case IsFeedRole:
        return true;
    case BytesRole:
        return bytes;
    default:
        return {};
    }
}

QVariant StorageTreeModel::episodeData(const Episode& episode, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return column == 0 ? episode.title() : formattedByteCount(episode.totalByteLength());
    case Qt::TextAlignmentRole:
        return column == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::FontRole:
        return column == 1 ? QVariant(QFontDatabase::systemFont(QFontDatabase::FixedFont)) : QVariant();
    case SubtitleRole:
        return episode.publishedAt().isValid()
                   ? Platform::abbreviatedDate(episode.publishedAt())
                   : QString();
    case SymbolRole:
        return episode.mediaSymbolName();
    case ArtworkPathRole:
        return localPath(m_controller.episodeThumbnailURL(episode));
    case KeptOriginalRole:
        // The check may be an empty std::function, and calling that would throw, so it is tested
        // first and an absent check reads as "not kept".
        return m_keptOriginal && m_keptOriginal(episode);
    case KeptOriginalSymbolRole:
        return m_keptOriginal && m_keptOriginal(episode) ? QStringLiteral("timeline.selection") : QString();
    case IdRole:
        return episode.id();
    case IsFeedRole:
        return false;
    case BytesRole:
        return episode.totalByteLength();
    default:
        return {};
    }
}

QHash<int, QByteArray> StorageTreeModel::roleNames() const
{
    // Starts from Qt's own names so that the standard roles stay reachable by name beside the
    // added ones.
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(SubtitleRole, "subtitle");
    names.insert(SymbolRole, "symbol");
    names.insert(KeptOriginalRole, "keptOriginal");
    names.insert(IdRole, "id");
    return names;
}

} // namespace Wavelore
