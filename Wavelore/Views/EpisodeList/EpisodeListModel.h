#pragma once

#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Views/Shared/RowDelegate.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QSize>
#include <QUuid>

#include <optional>
#include <vector>

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class Episode;

// One feed's list: its downloads that have not become episodes yet (queued, downloading, or
// failed until dismissed), then its episodes, newest first. Each row carries the texts,
// symbol names and sizes its row draws, so tests read what the user sees.
class EpisodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { pending, episode };
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind as int
        IDRole,                      // the episode's id, or the job's
        StatusRole,                  // the line under the title
        RedactedRole,                // the title is a stand-in ("Preparing…")
        ProgressRole,                // 0 … 1 while downloading, else -1
        FailedRole,                  // the job failed; StatusRole holds its message
        SymbolRole,                  // trailing symbol name
        ArtworkSizeRole,             // QSize of the picture inside its 80-wide slot
        ArtworkPathRole,             // local file of the thumbnail, empty for none
        FadedRole,                   // hidden from the feed document
        ExpiryBadgeRole,             // "<days>d" when automatic deletion is near, else empty
        ExpiryBadgeSymbolRole,       // symbol drawn with the expiry badge, empty without one
        SponsorWatchRole,            // symbol name while new sponsor segments are watched for, else empty
        SponsorWatchHelpRole,        // the tooltip of that symbol, else empty
        BusyRole,                    // a pending row's work goes on (a spinner turns over its picture)
        SameWorkRole,                // a pending row's DownloadJob::sameWorkKey (equal for every attempt)
        PlaceholderSymbolRole,       // symbol over an episode's picture place when it has no picture; none for a pending row
    };

    EpisodeListModel(AppController& controller, ChangeCoalescer& changes, QObject* parent = nullptr);

    // The feed listed; none lists nothing.
    void setFeedID(const std::optional<QUuid>& feedID);
    const std::optional<QUuid>& feedID() const { return m_feedID; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    bool isEmpty() const { return m_jobs.isEmpty() && m_episodes.empty(); }
    int pendingCount() const { return int(m_jobs.size()); }
    int rowOfEpisode(const QUuid& episodeID) const;
    std::optional<QUuid> episodeIDAt(int row) const;
    // The listed episodes whose ids are in the set, in list order; ids of other feeds' or
    // deleted episodes are left out.
    QList<QUuid> listedEpisodeIDs(const QSet<QUuid>& ids) const;
    // Cancels a queued or running download, or dismisses a failed one.
    void removePendingRow(int row);
    // Tries the failed job of that pending row again.
    void retryPendingRow(int row);
    // Whether the pending row's job failed and can be tried again.
    bool canRetryPendingRow(int row) const;

    static QString factsLine(const Episode& episode);
    // What an episode's row shows under each role (the search results draw the same rows).
    QVariant episodeData(const Episode& episode, int role) const;
    // The roles a row delegate draws an episode's row from; pending rows need more.
    static RowDelegate::Roles episodeRowRoles();

private:
    // Reads the feed's rows again; when they stay in place, only the rows of `changedIDs` are
    // reported changed (all of them without ids).
    void reload(const QSet<QUuid>& changedIDs = {});
    // Follows a library change: only one that touches the feed, its episodes or the jobs reads
    // the rows again.
    void takeChanges(const QSet<QUuid>& changedIDs, bool jobsChanged);
    QVariant pendingData(const DownloadJob& job, int role) const;

    AppController& m_controller;
    std::optional<QUuid> m_feedID;
    QList<DownloadJobPtr> m_jobs;
    std::vector<Episode*> m_episodes;
};

} // namespace Wavelore
