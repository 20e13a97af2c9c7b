#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <vector>

namespace Wavelore {

class AppController;
class Episode;
class PodcastFeed;

// The dashboard's "Feeds" section: every feed that holds media, largest first, each with its
// episodes, largest first. Column 0 holds the title and its line below it, column 1 the size.
// Rows hold ids and look their objects up when asked, so a row never outlives its object.
class StorageTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        SubtitleRole = Qt::UserRole + 1, // feed: "3 episodes"; episode: its date
        SymbolRole,                      // the picture slot's symbol when there is no picture
        ArtworkPathRole,                 // picture file, empty when none
        KeptOriginalRole,                // episode: a pre-cut original is kept
        KeptOriginalSymbolRole,          // "timeline.selection" when it is, else empty
        IdRole,
        IsFeedRole,
        BytesRole,                       // the size as a number
    };

    using KeptOriginalCheck = std::function<bool(const Episode&)>;

    StorageTreeModel(AppController& controller, KeptOriginalCheck keptOriginal, QObject* parent = nullptr);

    // Re-reads the store (the dashboard calls it once per turn with changes). Returns true when
    // the rows were replaced. When the same feeds and episodes stand in the same order, the rows
    // stay and only their contents are redrawn, so the view keeps its selection and scroll
    // position while a playing episode saves its position every few seconds.
    bool reload();
    const QList<QUuid>& feedIDs() const { return m_feedIDs; }
    PodcastFeed* feed(const QModelIndex& index) const;
    Episode* episode(const QModelIndex& index) const;
    QModelIndex indexOfFeed(const QUuid& id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString episodeCountText(int count);

private:
    QVariant feedData(const PodcastFeed& feed, int column, int role) const;
    QVariant episodeData(const Episode& episode, int column, int role) const;

    AppController& m_controller;
    KeptOriginalCheck m_keptOriginal;
    QList<QUuid> m_feedIDs;
    std::vector<QList<QUuid>> m_episodeIDs;
};

} // namespace Wavelore
