/*
 * Serves one channel's uploads to a list view, fetching them from the listing range by range.
 * loadUploads() and loadMoreUploads() raise a flag and start runLoad() detached; its answer goes
 * into m_uploads, refilter() copies the matching titles into m_filtered, which the rows are read
 * from, and stateChanged() tells the sheet. m_generation ties each load to the first-page load it
 * belongs to, so a superseded answer is dropped. Marks are not stored: they are worked out on each
 * read from the feed's episodes and m_queuedIDs, so a change to either needs only a dataChanged()
 * for MarkRole.
 */
#include "Wavelore/Views/Browsers/ChannelBrowserModel.h"

#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Text.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QLocale>
#include <QPointer>

namespace Wavelore {

ChannelBrowserModel::ChannelBrowserModel(AppController& controller, QUuid subscriptionID, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_subscriptionID(subscriptionID)
{
}

// Looked up by ID on each call rather than kept as a pointer; callers test the result for null
// before using it.
ChannelSubscription* ChannelBrowserModel::subscription() const
{
    return m_controller.context().object<ChannelSubscription>(m_subscriptionID);
}

int ChannelBrowserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_filtered.size());
}

QVariant ChannelBrowserModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const YouTubeUpload& upload = m_filtered[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return upload.title;
    case VideoIDRole:
        return upload.videoID;
    case DateTextRole:
        // A listing entry without a date shows none rather than a year-one date.
        return upload.publishedAt.isValid() && upload.publishedAt.date().year() > 1
                   ? Platform::abbreviatedDate(upload.publishedAt)
                   : QString();
    case ThumbnailURLRole:
        return upload.thumbnailURL.value_or(QUrl());
    case MarkRole:
        // Imported is tested before queued because IDs are not taken out of m_queuedIDs here: once
        // the episode is in the feed, the row must stop showing the busy ring. Each read walks the
        // feed's episodes.
        if (isUploadImported(upload)) {
            return int(Mark::imported);
        }
        return int(m_queuedIDs.contains(upload.videoID) ? Mark::queued : Mark::add);
    default:
        return {};
    }
}

void ChannelBrowserModel::setSearchText(const QString& text)
{
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    refilter();
    Q_EMIT stateChanged();
}

QList<YouTubeUpload> ChannelBrowserModel::filteredUploads() const
{
    const QString query = m_searchText.trimmed();
    if (query.isEmpty()) {
        return m_uploads;
    }
    QList<YouTubeUpload> matches;
    for (const YouTubeUpload& upload : m_uploads) {
        if (upload.title.contains(query, Qt::CaseInsensitive)) {
            matches.append(upload);
        }
    }
    return matches;
}

void ChannelBrowserModel::refilter()
{
    // m_filtered may change only between these two calls, since the view's indexes point into it
    // by row number.
    beginResetModel();
    m_filtered = filteredUploads();
    endResetModel();
}

bool ChannelBrowserModel::isUploadImported(const YouTubeUpload& upload) const
{
    const ChannelSubscription* subscription = this->subscription();
    const PodcastFeed* feed = subscription ? subscription->feed() : nullptr;
    if (!feed) {
        return false;
    }
    for (const Episode* episode : feed->episodes()) {
        if (episode->sourceIdentifier() == upload.videoID) {
            return true;
        }
    }
    return false;
}

void ChannelBrowserModel::loadUploads()
{
    const ChannelSubscription* subscription = this->subscription();
    if (!subscription) {
        return;
    }
    m_isLoading = true;
    m_error.reset();
    Q_EMIT stateChanged();
    // The counter is raised while the captures are made, so any load started earlier already fails
    // the generation test in runLoad(). The channel link is copied too, so the coroutine does not
    // need the subscription once it runs.
    Platform::startDetached(
        [self = QPointer(this), generation = ++m_generation, link = subscription->channelURL()]() -> QCoro::Task<> {
            co_await runLoad(self, generation, link, 1, false);
        },
        QStringLiteral("channel listing"), subscription->channelName());
}

void ChannelBrowserModel::loadMoreUploads()
{
    const ChannelSubscription* subscription = this->subscription();
    if (m_isLoadingMore || !subscription) {
        return;
    }
    // Raised before the load starts, so a second click returns at the test above instead of asking
    // for the same range twice. The generation is only read here: a further page belongs to the
    // current first load.
    m_isLoadingMore = true;
    Q_EMIT stateChanged();
    Platform::startDetached(
        [self = QPointer(this), generation = m_generation, link = subscription->channelURL(),
         first = m_nextPosition]() -> QCoro::Task<> { co_await runLoad(self, generation, link, first, true); },
        QStringLiteral("channel listing"), subscription->channelName());
}

QCoro::Task<> ChannelBrowserModel::runLoad(QPointer<ChannelBrowserModel> self, quint64 generation, QString link,
                                           int first, bool more)
{
    if (!self) {
        co_return;
    }
    YouTubeService& youtube = self->m_controller.youtube();
    std::optional<YouTubeUploadsPage> page;
    QString failure;
    try {
        // Positions start at 1 and the last one is included: the first page asks for 1 to 60, then
        // m_nextPosition becomes 61 and the next page asks for 61 to 120.
        page = co_await youtube.fetchUploadsPage(link, first, first + kPageSize - 1);
    } catch (const Platform::Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The sheet was closed, or a newer first load took over: this answer goes nowhere.
    if (!self || self->m_generation != generation) {
        co_return;
    }
    if (page) {
        if (more) {
            // Uploads already held from earlier ranges are skipped by video ID, as a listing that
            // shifts between two loads can return them again.
            QSet<QString> held;
            for (const YouTubeUpload& upload : self->m_uploads) {
                held.insert(upload.videoID);
            }
            for (const YouTubeUpload& upload : page->uploads) {
                if (!held.contains(upload.videoID)) {
                    self->m_uploads.append(upload);
                }
            }
        } else {
            self->m_uploads = page->uploads;
        }
        // A full range of listing entries means there may be more, however many were kept.
        self->m_canLoadMore = page->entryCount >= kPageSize;
        self->m_nextPosition = first + kPageSize;
    } else {
        self->m_error = failure;
        // A failed further page ends paging and leaves m_nextPosition and the uploads already
        // loaded as they were.
        if (more) {
            self->m_canLoadMore = false;
        }
    }
    (more ? self->m_isLoadingMore : self->m_isLoading) = false;
    // Flags, error and rows must be settled before the signal, because the sheet's refresh reads
    // them, rowCount() included, to choose its page.
    self->refilter();
    Q_EMIT self->stateChanged();
}

void ChannelBrowserModel::queueUpload(const YouTubeUpload& upload)
{
    const ChannelSubscription* subscription = this->subscription();
    const PodcastFeed* feed = subscription ? subscription->feed() : nullptr;
    if (!feed) {
        return;
    }
    // Inserted before the download is queued, so a mark read during that call already gives
    // queued. Without a feed the method has returned by now and the row keeps its "Add" button.
    m_queuedIDs.insert(upload.videoID);
    m_controller.enqueueYouTubeDownload(upload.videoID, upload.url, *feed, m_controller.importFormat(), upload.title,
                                        false);
    // Only rows that pass the filter are announced. A video filtered out needs no signal, as its
    // mark is worked out when it shows again.
    for (int row = 0; row < m_filtered.size(); ++row) {
        if (m_filtered[row].videoID == upload.videoID) {
            Q_EMIT dataChanged(index(row), index(row), {MarkRole});
        }
    }
}

void ChannelBrowserModel::refreshMarks()
{
    // With no rows the last index would be row -1, which is invalid.
    if (!m_filtered.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_filtered.size()) - 1), {MarkRole});
    }
}

} // namespace Wavelore
