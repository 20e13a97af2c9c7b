#pragma once

#include "Wavelore/Views/Browsers/BrowserRows.h"

#include "Wavelore/Acquisition/YouTubeService.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <optional>

namespace Wavelore {

class AppController;
class ChannelSubscription;

// The state of one channel browser sheet: the uploads of the subscription's channel loaded
// page by page, a title filter, and the videos queued from the sheet. Rows are the filtered
// uploads. Made with the sheet and dropped with it: a load still running then stores nothing.
class ChannelBrowserModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 60;
    using Mark = ImportMark;
    enum Role {
        VideoIDRole = Qt::UserRole + 1,
        DateTextRole,     // the publishing date, abbreviated, without time
        ThumbnailURLRole, // QUrl, invalid for none
        MarkRole,         // Mark as int
    };

    ChannelBrowserModel(AppController& controller, QUuid subscriptionID, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<YouTubeUpload>& uploads() const { return m_uploads; }
    const QSet<QString>& queuedIDs() const { return m_queuedIDs; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    const std::optional<QString>& error() const { return m_error; }
    bool canLoadMore() const { return m_canLoadMore; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    // The uploads whose title holds the trimmed search text (all of them for none).
    QList<YouTubeUpload> filteredUploads() const;
    bool isUploadImported(const YouTubeUpload& upload) const;

    // The first page; then further pages, one at a time.
    void loadUploads();
    void loadMoreUploads();
    // Queues the video into the subscription's feed in the shared import format.
    void queueUpload(const YouTubeUpload& upload);
    // The library changed: an episode that arrived turns its row's mark to imported.
    void refreshMarks();

Q_SIGNALS:
    // Any of the loading, error, paging or search state changed.
    void stateChanged();

private:
    static QCoro::Task<> runLoad(QPointer<ChannelBrowserModel> self, quint64 generation, QString link, int first,
                                 bool more);
    ChannelSubscription* subscription() const;
    void refilter();

    AppController& m_controller;
    QUuid m_subscriptionID;
    QList<YouTubeUpload> m_uploads;
    QList<YouTubeUpload> m_filtered;
    QSet<QString> m_queuedIDs;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    std::optional<QString> m_error;
    bool m_canLoadMore = true;
    QString m_searchText;
    // The listing position the next further page starts at. It follows what was asked for,
    // not what was kept, so skipped private or duplicate entries never make a range repeat.
    int m_nextPosition = 1;
    // A first-page load supersedes any load started before it.
    quint64 m_generation = 0;
};

} // namespace Wavelore
