#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

#include <vector>

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class Episode;
class PodcastFeed;

// The sidebar's feeds in the user's order (sort index, then creation date), with each row's
// title, status line and artwork. Rows can be dragged to a new place, which renumbers the
// feeds through the controller; episodes dropped on a row (their ids as text, one per line)
// move into that row's feed.
class FeedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        SubtitleRole,
        ArtworkPathRole,
        SymbolRole,
    };

    FeedListModel(AppController& controller, ChangeCoalescer& changes, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    const std::vector<PodcastFeed*>& feeds() const { return m_feeds; }
    PodcastFeed* feedAt(int row) const;
    int rowOf(const QUuid& feedID) const;
    // "Feeds (<count>)".
    QString sectionTitle() const;

    // Moves the rows at `sources` before the row at `destination` (the count: to the end) and
    // stores the new order.
    void moveFeeds(const QList<int>& sources, int destination);

    // The living episodes named by a drop's text, each once, in the order given; lines that
    // are not episode ids are skipped.
    std::vector<Episode*> droppedEpisodes(const QMimeData& data) const;
    // Whether a drag carries rows of this list (a reorder) rather than episodes.
    static bool holdsFeedRows(const QMimeData& data);

Q_SIGNALS:
    // The list was rebuilt (feeds came, went or changed order).
    void feedsReset();

private:
    bool dropEpisodes(const QMimeData& data, int row);
    void reload(const QSet<QUuid>& changedIDs);

    AppController& m_controller;
    std::vector<PodcastFeed*> m_feeds;
};

} // namespace Wavelore
