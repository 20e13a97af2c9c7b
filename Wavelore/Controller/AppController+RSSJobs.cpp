#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/DownloadingElsewhere.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <map>

namespace Wavelore {

namespace {

using Phase = DownloadJob::Phase;

const QString kFeedNotFound = QStringLiteral("Feed not found");

// Throws unless the downloaded file holds what its format promises: sound for an audio
// download, sound or pictures for a video. A server that answers the episode's address with a
// sign-in page or a picture gives a file whose name already says MP3 or MP4, so nothing converts
// it and nothing else would notice: it would become an episode no player opens, listed in the
// served feed.
QCoro::Task<> requirePlayable(QString path, bool video)
{
    const bool playable = co_await Platform::runInBackground([path, video] {
        try {
            if (video) {
                Platform::Media::playbackDurationSeconds(path);
                return true;
            }
            return Platform::Media::holdsSound(path);
        } catch (const Platform::Error&) {
            return false;
        }
    });
    if (!playable) {
        throw Platform::waveloreError(
            QStringLiteral("What the server sent instead of the episode’s file is not an audio or video file. The "
                           "publisher may be having trouble with it. Retry later; if it keeps failing, the episode’s "
                           "file is broken."));
    }
}

// The artwork address the feed's RSS subscription recorded for the feed URL; none when there
// is no such subscription or its text is no address.
std::optional<QUrl> subscriptionArtworkURL(const PodcastFeed& feed, const QUrl& feedURL)
{
    const ChannelSubscription* subscription = rssSubscriptionMatching(feed, feedURL);
    if (!subscription || !subscription->rssArtworkURL()) {
        return std::nullopt;
    }
    const QUrl url(*subscription->rssArtworkURL(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url;
}

// An item's notes as the new episode keeps them: the HTML as written and the plain text with
// its chapter lines.
struct ItemNotes {
    static ItemNotes of(const RSSItem& item)
    {
        return {item.htmlDescription(), Episode::DescribedChapters::read(item.plainDescription())};
    }

    std::optional<QString> html;
    std::shared_ptr<const Episode::DescribedChapters> described;
};

} // namespace

void AppController::enqueueRSSItem(const RSSItem& item, const QUrl& feedURL, const PodcastFeed& feed,
                                   const std::optional<QString>& title, bool fromSync)
{
    const bool downloadingNow = downloads().hasActiveJob(item.guid());
    if (downloadingNow) {
        // Its row in this feed already answers the request.
        const QList<DownloadJobPtr> active = downloads().activeJobs(feed.id());
        if (std::any_of(active.cbegin(), active.cend(),
                        [&item](const DownloadJobPtr& job) { return job->sourceID() == item.guid(); })) {
            return;
        }
    }
    for (const Episode* episode : feed.episodes()) {
        if (episode->sourceIdentifier() == item.guid()) {
            return;
        }
    }
    ImportFormat format = ImportFormat::audio;
    if (item.isVideo()) {
        const ChannelSubscription* subscription = rssSubscriptionMatching(feed, feedURL);
        format = subscription ? subscription->preferredFormat() : importFormat();
    }
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(item.guid());
    job->setTitle(title ? title : std::optional<QString>(item.title()));
    job->setFeedID(feed.id());
    job->setFeedTitle(feed.title());
    job->setFormat(format);
    job->setSourceKind(SourceKind::rss);
    job->setSourceURL(feedURL);
    job->setFromSync(fromSync);
    if (downloadingNow) {
        // The episode downloads into another feed now and is queued once at a time. Asked for
        // here, it would otherwise end in nothing, and no later sync brings an item it has seen:
        // this feed's row says why, and its Retry brings the episode once that download has
        // ended. A failed row the feed has for the episode already says it instead of a second.
        const QList<DownloadJobPtr>& jobs = downloads().downloadQueue().jobs();
        const auto listed = std::find_if(jobs.cbegin(), jobs.cend(), [&job](const DownloadJobPtr& other) {
            return other->phase().kind == Phase::Kind::failed && !other->episodeID() &&
                   other->sourceKind() == SourceKind::rss && other->feedID() == job->feedID() &&
                   other->sourceID() == job->sourceID();
        });
        if (listed == jobs.cend()) {
            downloads().downloadQueue().appendJob(job);
            markDownloadingElsewhere(downloads().downloadQueue(), job);
        } else {
            markDownloadingElsewhere(downloads().downloadQueue(), *listed);
        }
        return;
    }
    const QUuid feedID = feed.id();
    enqueueFeedJob(job, feedID,
                   [job, item, feedURL, feedID, fromSync](AppController& controller,
                                                          Platform::CancellationToken token) {
                       return controller.runRSSItemJob(job, item, feedURL, feedID, fromSync, token);
                   });
}

QCoro::Task<> AppController::runRSSItemJob(DownloadJobPtr job, RSSItem item, QUrl feedURL, QUuid feedID,
                                           bool fromSync, Platform::CancellationToken token)
{
    QPointer<AppController> self(this);
    PodcastFeed* feed = context().object<PodcastFeed>(feedID);
    if (!feed) {
        downloads().downloadQueue().markFailed(job, kFeedNotFound);
        co_return;
    }
    for (const Episode* episode : feed->episodes()) {
        if (episode->sourceIdentifier() == item.guid()) {
            downloads().downloadQueue().markDone(job);
            co_return;
        }
    }

    const QUuid episodeID = QUuid::createUuid();
    job->setPhase(Phase::downloading(0.01));
    const std::optional<QUrl> channelArtwork = subscriptionArtworkURL(*feed, feedURL);
    const std::optional<QUrl> thumbnailURL = item.imageURL() ? item.imageURL() : channelArtwork;
    const QList<ImportFormat> formats = job->format() == ImportFormat::both
                                            ? QList<ImportFormat>{ImportFormat::audio, ImportFormat::video}
                                            : QList<ImportFormat>{job->format()};

    // After every wait the job's token, the controller and the feed must still be there; a
    // feed deleted meanwhile fails the job and the files it made are removed below.
    auto resume = [&] { feed = &feedAfterWait(self, token, feedID); };
    // Progress arrives from the transfers; it is applied on the main thread, and never once the
    // download it reports on has returned or the job has ended.
    std::optional<StoredFile> thumbnail;
    double aspectRatio = 1.0;
    std::map<ImportFormat, StoredFile> stored;
    auto storedFile = [&stored](ImportFormat format) {
        const auto found = stored.find(format);
        return found == stored.end() ? std::nullopt : std::optional<StoredFile>(found->second);
    };
    QString folder;
    ItemNotes notes;
    try {
        folder = storage().newEpisodeDirectory(*feed, episodeID);
        if (thumbnailURL) {
            // Only bytes that decode as a picture come back, so an error page is never stored.
            const std::optional<QByteArray> picture = co_await rssService().fetchImageData(*thumbnailURL, token);
            resume();
            if (picture) {
                try {
                    thumbnail = co_await storage().saveImage(*picture, QStringLiteral("thumbnail.jpg"), *feed, episodeID);
                } catch (const Platform::Error&) {
                    thumbnail.reset();
                }
                resume();
            }
        }
        for (int index = 0; index < formats.size(); ++index) {
            const ImportFormat format = formats[index];
            const double count = formats.size();
            auto passReturned = std::make_shared<bool>(false);
            ProgressHandler progress = [self, job, passReturned, index, count](double fraction) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [job, passReturned, index, count, fraction] {
                        if (*passReturned || job->isFinished()) {
                            return;
                        }
                        job->setPhase(Phase::downloading(std::clamp((index + fraction) / count, 0.0, 1.0)));
                    },
                    Qt::QueuedConnection);
            };
            StoredFile file;
            try {
                file = co_await rssService().downloadItemMedia(item, *feed, episodeID, storage(), format, progress, token);
            } catch (...) {
                *passReturned = true;
                throw;
            }
            *passReturned = true;
            resume();
            if (!thumbnail && format != ImportFormat::video) {
                // Without artwork from the feed, the sound's own cover is the episode's picture,
                // as for a file a person imports: the MP3 the sound becomes carries it only so.
                thumbnail = co_await storage().makeArtworkThumbnail(file.url.toLocalFile(), *feed, episodeID);
                resume();
            }
            file = co_await convertMedia(file, format == ImportFormat::video, token);
            resume();
            stored[format] = file;
            co_await requirePlayable(file.url.toLocalFile(), format == ImportFormat::video);
            resume();
        }
        if (thumbnail) {
            aspectRatio = (co_await StorageManager::pictureAspectRatio(thumbnail->url.toLocalFile())).value_or(1.0);
            resume();
        }
        // The notes' texts and their chapter lines are made on the thread pool: a publisher's
        // notes run to megabytes of HTML at times.
        notes = co_await Platform::runInBackground([item] { return ItemNotes::of(item); });
        resume();
    } catch (const std::exception& error) {
        if (self) {
            discardFolder(folder);
        } else if (!folder.isEmpty()) {
            StorageManager::removeTree(folder);
        }
        if (!self || token.isCancelled() || Platform::isCancellation(error)) {
            co_return;
        }
        failListedJob(job, feedID, error);
        co_return;
    }

    // From here on nothing waits, so nothing can fail or be cancelled halfway.
    const QDateTime now = m_services.clock.now();
    auto episode = std::make_unique<Episode>();
    episode->setId(episodeID);
    episode->setTitle(item.title());
    episode->setEpisodeDescription(notes.described->description);
    episode->keepDescribedChapters(notes.described);
    episode->setSourceKindRaw(QStringLiteral("rss"));
    const std::optional<QString> link = trimmedNonEmpty(item.link());
    episode->setSourceURL(link ? *link : feedURL.toString(QUrl::FullyEncoded));
    episode->setSourceIdentifier(item.guid());
    const std::optional<QString> author = trimmedNonEmpty(item.author());
    episode->setChannelName(author ? *author : feed->title());
    episode->setDurationSeconds(item.durationSeconds() > 1 ? item.durationSeconds() : 0);
    if (thumbnail) {
        episode->setThumbnailFileName(thumbnail->fileName);
        episode->setThumbnailAspectRatio(aspectRatio);
    }
    setEpisodeMediaFiles(*episode, storedFile(ImportFormat::audio), storedFile(ImportFormat::video));
    episode->setPublishedAt(item.pubDate() == distantPast() ? now : item.pubDate());
    applyNewEpisodeDefaults(*episode);

    auto metadata = std::make_unique<RSSItemMetadata>();
    metadata->setGuid(item.guid());
    metadata->setItunesTitle(item.itunesTitle());
    metadata->setItunesEpisodeNumber(item.itunesEpisodeNumber());
    metadata->setItunesSeasonNumber(item.itunesSeasonNumber());
    metadata->setItunesEpisodeType(item.itunesEpisodeType());
    metadata->setItunesSubtitle(item.itunesSubtitle());
    metadata->setAuthor(item.author());
    metadata->setLink(item.link());
    metadata->setHtmlDescription(notes.html);
    if (const std::optional<QUrl> image = item.imageURL(); image && image != channelArtwork) {
        metadata->setEpisodeImageURL(image->toString(QUrl::FullyEncoded));
    }
    RSSItemMetadata* insertedMetadata = context().insert(std::move(metadata));
    episode->setRssMetadata(insertedMetadata);
    Episode* inserted = addDownloadedEpisode(std::move(episode), *feed, now, job, fromSync);
    markEpisodeFolderFinished(folder);

    if (inserted->durationSeconds() <= 0) {
        const std::optional<StoredFile> audio = storedFile(ImportFormat::audio);
        const std::optional<StoredFile> measured = audio ? audio : storedFile(ImportFormat::video);
        if (measured) {
            const QString path = measured->url.toLocalFile();
            Platform::startDetached(
                [self, episodeID, path]() -> QCoro::Task<> {
                    if (!self) {
                        co_return;
                    }
                    const double duration = co_await StorageManager::mediaDuration(path);
                    if (!self || duration <= 0) {
                        co_return;
                    }
                    Episode* found = self->context().object<Episode>(episodeID);
                    if (!found) {
                        co_return;
                    }
                    found->setDurationSeconds(duration);
                    self->saveContext();
                    if (found->feed()) {
                        self->feedDidChange(found->feed());
                    }
                },
                QStringLiteral("media duration"), QStringLiteral("episode ") + uuidText(episodeID));
        }
    }
}

} // namespace Wavelore
