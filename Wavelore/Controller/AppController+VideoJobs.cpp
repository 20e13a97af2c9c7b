/*
 * Runs YouTube downloads as queued jobs, from the duplicate check to the saved model. One kind of
 * job brings a new episode into a feed, the other adds a video file to an episode that already
 * exists. Queueing hands the download queue a coroutine that looks its feed or episode up again by
 * id when it starts, since either may be deleted while the job waits its turn. The work then
 * downloads, converts and records the result in the model context, checking the token and the
 * controller again along the way. A failed job removes the files it made and puts the reason on
 * its row.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/ErrorDetail.h"
#include "Platform/Log.h"
#include "Platform/WriteFailure.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFile>
#include <QPointer>

#include <algorithm>

namespace Wavelore {

namespace {

using Phase = DownloadJob::Phase;

// These texts reach the person as the reason on a failed row.
const QString kFeedNotFound = QStringLiteral("Feed not found");
const QString kEpisodeNotFound = QStringLiteral("Episode not found");
// How a failed row's reason names the way to try again.
const QString kRetryAgain = QStringLiteral("choose Retry");

// Tells whether the queue still shows the job, matched by id rather than by pointer.
bool isListed(DownloadQueue& queue, const DownloadJobPtr& job)
{
    const auto& jobs = queue.jobs();
    return std::any_of(jobs.begin(), jobs.end(), [&job](const DownloadJobPtr& listed) { return listed->id() == job->id(); });
}

// Removes the files a job moved into an episode's folder. The folder holds the episode's sound and
// whatever other work writes beside it meanwhile (a cut's kept original and its record), which
// stay whatever becomes of the job.
void removeOwnFiles(std::initializer_list<std::optional<StoredFile>> files)
{
    // An empty entry stands for a step that produced nothing. The result of the removal is
    // ignored, so two entries naming the same file do no harm.
    for (const std::optional<StoredFile>& file : files) {
        if (file) {
            QFile::remove(file->url.toLocalFile());
        }
    }
}

// A report x of the download's own progress, placed on the job's bar between `start` and `end`.
YouTubeService::ProgressHandler jobProgress(DownloadJobPtr job, std::shared_ptr<bool> returned, double start,
                                            double end)
{
    // With start 0.1 and end 0.9, a fraction of 0.5 gives 0.1 + 0.8 * 0.5 = 0.5. A negative
    // fraction gives 0.1, and 1 or more gives exactly 0.9. The flag is shared because the handler
    // can be called after the job's coroutine has moved on.
    return [job = std::move(job), returned = std::move(returned), start, end](double fraction) {
        // A late report never moves a finished job, or one past its download, back.
        if (*returned || job->isFinished()) {
            return;
        }
        job->setPhase(Phase::downloading(fraction < 1 ? start + (end - start) * std::max(fraction, 0.0) : end));
    };
}

} // namespace

// Builds the address of a channel's page from its identifier, or gives nothing when the identifier
// is missing or malformed. The text goes straight into the path, so it has to pass the format
// check first.
std::optional<QUrl> AppController::channelPageURL(const std::optional<QString>& identifier)
{
    if (!identifier || !YouTubeService::isValidVideoID(*identifier)) {
        return std::nullopt;
    }
    const QUrl url(QStringLiteral("https://") + YouTubeService::mainHost() + QStringLiteral("/channel/") + *identifier,
                   QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

// Marks a job failed if its row is still in the queue. A row that was removed meanwhile gets
// neither a log line nor a reason.
void AppController::failListedJob(const DownloadJobPtr& job, const QUuid& feedID, const std::exception& error)
{
    DownloadQueue& queue = downloads().downloadQueue();
    if (isListed(queue, job)) {
        // Whatever broke, a feed deleted under the job is the reason to report: its folder
        // went with it, so the download itself may fail first.
        const bool feedGone = !context().object<PodcastFeed>(feedID);
        if (!feedGone) {
            // The row says what went wrong; the log keeps what the tool printed.
            Platform::logFailure(QStringLiteral("download"), job->title().value_or(job->sourceID()),
                                 Platform::errorLogText(error));
        }
        // A missing feed replaces the error's own text here, and the log line above is skipped for
        // it as well.
        queue.markFailed(job, feedGone ? kFeedNotFound : Platform::errorText(error));
    }
}

// Wraps a feed's job for the queue. The feed travels as an id, because a pointer to it could
// dangle by the time the queue starts the job.
void AppController::enqueueFeedJob(const DownloadJobPtr& job, const QUuid& feedID,
                                   std::function<QCoro::Task<>(AppController&, Platform::CancellationToken)> run)
{
    // The queue holds the closure for an unknown time, so the controller is watched through a
    // QPointer and tested before use.
    QPointer<AppController> self(this);
    downloads().enqueue(job, [self, job, feedID, run = std::move(run)]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        // Checked before runJob, so a feed deleted while the job stood in the queue costs no
        // download.
        if (!self->context().object<PodcastFeed>(feedID)) {
            self->downloads().downloadQueue().markFailed(job, kFeedNotFound);
            co_return;
        }
        // The controller is tested once more inside, since this closure runs at a time runJob
        // chooses.
        co_await self->downloads().runJob(job, [self, run](Platform::CancellationToken token) -> QCoro::Task<> {
            if (self) {
                co_await run(*self, token);
            }
        });
    });
}

// Gives the feed after a wait, or throws. Throwing for a cancelled token, a destroyed controller
// and a deleted feed alike lets the caller handle them in one catch block. The controller must be
// tested before its context is touched.
PodcastFeed& AppController::feedAfterWait(const QPointer<AppController>& self, const Platform::CancellationToken& token,
                                          const QUuid& feedID)
{
    token.throwIfCancelled();
    if (!self) {
        throw Platform::Error::cancelled();
    }
    // A fresh lookup on each call: the pointer held before the wait may belong to a feed deleted
    // since.
    PodcastFeed* feed = self->context().object<PodcastFeed>(feedID);
    if (!feed) {
        throw Platform::waveloreError(kFeedNotFound);
    }
    return *feed;
}

// Puts a finished episode into the context, selects it, settles the job's row and starts the
// follow-up work. The feed must be a live one, so no wait may come between its last lookup and
// this call.
Episode* AppController::addDownloadedEpisode(std::unique_ptr<Episode> episode, PodcastFeed& feed, const QDateTime& now,
                                             const DownloadJobPtr& job, bool fromSync,
                                             const std::optional<QString>& soundFailure)
{
    // Read before the move below, which leaves the unique_ptr empty.
    const QUuid episodeID = episode->id();
    Episode* inserted = context().insert(std::move(episode));
    inserted->setFeed(&feed);
    feed.setUpdatedAt(now);
    setSelectedFeedID(feed.id());
    setSelectedEpisodeIDs({episodeID});
    // Saving is requested once the feed link, the update time and the selection are in place, and
    // before processing looks the episode up by its id.
    saveContext();
    // A hidden episode has a release time, so the release timer has to learn of it.
    if (inserted->isHiddenFromRSS() && m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease();
    }
    // The episode id also protects the row: the handler of modelChanged forgets failed jobs with
    // the same feed and source that have no episode id. It has to be set before markFailed.
    if (soundFailure) {
        // The episode came with its video; the job's row stays to tell why its sound did not,
        // and its Retry makes the sound from that video.
        job->setEpisodeID(episodeID);
        job->setTitle(inserted->title());
        downloads().downloadQueue().markFailed(job, *soundFailure);
    } else {
        downloads().downloadQueue().markDone(job);
    }
    startEpisodeProcessing(episodeID);
    // Episodes the person asked for directly are not announced.
    if (fromSync) {
        announceNewEpisode(*inserted, feed);
    }
    return inserted;
}

// Records names and sizes of the files that exist. An absent file leaves the episode's present
// values untouched instead of clearing them.
void AppController::setEpisodeMediaFiles(Episode& episode, const std::optional<StoredFile>& audio,
                                         const std::optional<StoredFile>& video)
{
    if (audio) {
        episode.setAudioFileName(audio->fileName);
        episode.setAudioByteLength(audio->byteLength);
    }
    if (video) {
        episode.setVideoFileName(video->fileName);
        episode.setVideoByteLength(video->byteLength);
    }
}

// Starts the processing steps without waiting for them. Without a processing service the episode
// stays as downloaded.
void AppController::startEpisodeProcessing(const QUuid& episodeID)
{
    if (!m_services.processing) {
        return;
    }
    EpisodeProcessing* processing = m_services.processing;
    Platform::startDetached([processing, episodeID] { return processing->processEpisode(episodeID); },
                            QStringLiteral("episode processing"), QStringLiteral("episode ") + uuidText(episodeID));
}

// Queueing ----------------------------------------------------------------------------------

void AppController::enqueueYouTubeDownload(const QString& videoID, const QUrl& url, const PodcastFeed& feed,
                                           ImportFormat format, const std::optional<QString>& title, bool fromSync)
{
    // Asked by video id alone, so a job for the same video counts even if it belongs to another
    // feed.
    if (downloads().hasActiveJob(videoID)) {
        return;
    }
    // A video the feed already has is not fetched twice. The job repeats this test when it runs,
    // because the episode may arrive by another road while it is queued.
    for (const Episode* episode : feed.episodes()) {
        if (episode->sourceIdentifier() == videoID) {
            return;
        }
    }
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(videoID);
    job->setTitle(title);
    job->setFeedID(feed.id());
    job->setFeedTitle(feed.title());
    job->setFormat(format);
    job->setSourceKind(SourceKind::youtube);
    job->setSourceURL(url);
    job->setFromSync(fromSync);
    const QUuid feedID = feed.id();
    // The job is captured by shared pointer and the feed by id, so nothing here depends on the
    // caller's feed reference staying valid.
    enqueueFeedJob(job, feedID,
                   [job, url, feedID, fromSync](AppController& controller, Platform::CancellationToken token) {
                       return controller.runYouTubeDownloadJob(job, url, feedID, fromSync, token);
                   });
}

void AppController::enqueueVideoDownload(const Episode& episode)
{
    // An episode qualifies if it came from YouTube, belongs to a feed, knows its video id and has
    // no video yet. Otherwise the call does nothing.
    if (episode.sourceKind() != SourceKind::youtube || !episode.feed() || !episode.sourceIdentifier() ||
        episode.videoFileName()) {
        return;
    }
    if (isFetchingVideoVersion(episode)) {
        return;
    }
    const QString videoID = *episode.sourceIdentifier();
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(videoID);
    job->setTitle(episode.title());
    job->setFeedID(episode.feed()->id());
    job->setFeedTitle(episode.feed()->title());
    job->setFormat(ImportFormat::video);
    job->setSourceKind(SourceKind::youtube);
    job->setSourceURL(QUrl(YouTubeService::watchURL(videoID)));
    // Ties the row to the episode, so that a title change reaches it and a failed attempt can be
    // found by episode.
    job->setEpisodeID(episode.id());
    QPointer<AppController> self(this);
    const QUuid episodeID = episode.id();
    downloads().enqueue(job, [self, job, episodeID, videoID]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        // The episode may have been deleted or taken out of its feed while the job was queued, so
        // both are tested again.
        const Episode* found = self->context().object<Episode>(episodeID);
        if (!found || !found->feed()) {
            self->downloads().downloadQueue().markFailed(job, kEpisodeNotFound);
            co_return;
        }
        co_await self->downloads().runJob(
            job, [self, job, episodeID, videoID](Platform::CancellationToken token) -> QCoro::Task<> {
                if (self) {
                    co_await self->runVideoDownloadJob(job, episodeID, videoID, token);
                }
            });
    });
    // The new attempt takes the place of the one that failed: one row per video version.
    forgetFailedVideoVersion(episodeID);
}

// A video version is on its way while a job for the same source is active, and also after that,
// while the processing service is still taking the file over.
bool AppController::isFetchingVideoVersion(const Episode& episode) const
{
    if (episode.sourceIdentifier() && m_downloads->hasActiveJob(*episode.sourceIdentifier())) {
        return true;
    }
    return m_services.processing && m_services.processing->isTakingVideoVersion(episode.id());
}

// The video job -----------------------------------------------------------------------------

QCoro::Task<> AppController::runYouTubeDownloadJob(DownloadJobPtr job, QUrl url, QUuid feedID, bool fromSync,
                                                   Platform::CancellationToken token)
{
    // The parameters are taken by value, so the coroutine keeps its own copies across waits. The
    // members of the controller are not protected that way, which is why self is tested after
    // them.
    QPointer<AppController> self(this);
    const QString videoID = job->sourceID();
    const ImportFormat format = job->format();
    PodcastFeed* feed = context().object<PodcastFeed>(feedID);
    if (!feed) {
        downloads().downloadQueue().markFailed(job, kFeedNotFound);
        co_return;
    }
    // The wanted episode arrived while the job was queued. That is the outcome asked for, so the
    // row ends as done.
    for (const Episode* episode : feed->episodes()) {
        if (episode->sourceIdentifier() == videoID) {
            downloads().downloadQueue().markDone(job);
            co_return;
        }
    }

    // The id is made before the episode exists because the folder and its files are laid out under
    // it. The episode built at the end must receive this same id.
    const QUuid episodeID = QUuid::createUuid();
    QString folder;
    // After every wait: the job's token, the controller and the feed must all still be there.
    // A feed deleted meanwhile ends the job as failed, with the files it made removed below.
    auto resume = [&] { feed = &feedAfterWait(self, token, feedID); };
    // Turned true once the download returns or fails, which makes the progress handler ignore late
    // reports.
    auto downloadReturned = std::make_shared<bool>(false);
    YouTubeMetadata metadata;
    DownloadedMedia media;
    double duration = 0;
    std::optional<StoredFile> thumbnail;
    std::optional<double> thumbnailAspectRatio;
    // Why the sound asked for with the video was not made.
    std::optional<QString> soundFailure;
    try {
        // Inside the try block, so a folder that cannot be made fails the job like other errors.
        // The variable then stays empty, which the cleanup relies on.
        folder = storage().newEpisodeDirectory(*feed, episodeID);
        job->setPhase(Phase::downloading(0.05));
        metadata = co_await youtube().fetchVideoMetadata(videoID, url, token);
        resume();
        job->setTitle(metadata.title);
        job->setPhase(Phase::downloading(0.15));

        // The download's own progress fills the bar from 0.1 to 0.9.
        media = co_await youtube().downloadMedia(videoID, metadata, format, *feed, episodeID, storage(),
                                                 jobProgress(job, downloadReturned, 0.1, 0.9), token);
        *downloadReturned = true;
        resume();
        job->setPhase(Phase::downloading(0.9));

        // The converted file replaces the downloaded one in media, so the later steps see the
        // final name and size. The flag tells sound from video.
        if (media.audio) {
            media.audio = co_await convertMedia(*media.audio, false, token);
            resume();
        }
        if (media.video) {
            media.video = co_await convertMedia(*media.video, true, token);
            resume();
        }
        // A missing sound does not fail the job if the video is there. The stored exception has to
        // be rethrown to read its type and text.
        if (media.audioFailure && media.video) {
            std::optional<QString> unwritten;
            try {
                std::rethrow_exception(media.audioFailure);
            } catch (const std::exception& error) {
                unwritten = Platform::writeFailureReason(error);
                Platform::logFailure(QStringLiteral("audio extraction"), metadata.title, Platform::errorLogText(error));
            } catch (...) {
                Platform::logFailure(QStringLiteral("audio extraction"), metadata.title, QStringLiteral("unknown error"));
            }
            // Stands after the handlers because C++ does not allow co_await inside a catch block.
            // The reason is carried out of them in unwritten.
            soundFailure =
                (co_await soundNotMade(metadata.title, folder, media.video->url.toLocalFile(), unwritten, kRetryAgain))
                    .text;
            resume();
        }

        duration = metadata.durationSeconds;
        // A length of one second or less counts as unknown and is measured from the sound, or from
        // the video if there is no sound. A reported 0 is measured, 1.5 is kept, and with neither
        // file the reported value stays.
        if (duration <= 1) {
            const std::optional<StoredFile>& measured = media.audio ? media.audio : media.video;
            if (measured) {
                duration = co_await StorageManager::mediaDuration(measured->url.toLocalFile());
                resume();
            }
        }

        if (metadata.thumbnailURL) {
            const std::optional<QByteArray> picture = co_await rssService().fetchImageData(*metadata.thumbnailURL, token);
            resume();
            if (picture) {
                try {
                    thumbnail = co_await storage().saveImage(*picture, QStringLiteral("thumbnail.jpg"), *feed, episodeID);
                } catch (const Platform::Error&) {
                    thumbnail.reset(); // an episode without a thumbnail is still an episode
                }
                // Also catches a cancellation that the handler above took for a failed picture, so
                // a cancelled job does not go on.
                resume();
                if (thumbnail) {
                    thumbnailAspectRatio = co_await StorageManager::pictureAspectRatio(thumbnail->url.toLocalFile());
                    resume();
                }
            }
        }

        // Artwork the feed already has is left alone. The wait inside may outlast the feed, hence
        // the check after it.
        if (!feed->artworkFileName()) {
            co_await adoptChannelAvatar(metadata, feedID, token);
            resume();
        }
    } catch (const std::exception& error) {
        *downloadReturned = true;
        // If the controller is gone, the folder is removed by a static function that needs no
        // instance. An empty path means no folder was made, and it must not reach removeTree.
        if (self) {
            discardFolder(folder);
        } else if (!folder.isEmpty()) {
            StorageManager::removeTree(folder);
        }
        // A cancelled job ends without a reason on its row. The controller is tested first, since
        // failListedJob uses its queue and context.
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
    episode->setTitle(metadata.title);
    episode->setEpisodeDescription(metadata.description);
    episode->setSourceKindRaw(rawValue(SourceKind::youtube));
    episode->setSourceURL(url.toString(QUrl::FullyEncoded));
    episode->setSourceIdentifier(videoID);
    episode->setChannelName(metadata.channelName);
    episode->setDurationSeconds(duration);
    // The ratio is stored only along with the picture it was measured from.
    if (thumbnail) {
        episode->setThumbnailFileName(thumbnail->fileName);
        if (thumbnailAspectRatio) {
            episode->setThumbnailAspectRatio(*thumbnailAspectRatio);
        }
    }
    setEpisodeMediaFiles(*episode, media.audio, media.video);
    episode->setPublishedAt(metadata.publishedAt);
    const qint64 delayMinutes = m_services.preferences.youtubeRSSDelayMinutes();
    // New episodes found by a sync can be held back from the RSS document. A delay of 30 minutes
    // sets the release 1800 seconds after now. A delay of 0, or a download the person started,
    // publishes at once.
    if (fromSync && delayMinutes > 0) {
        episode->setIsHiddenFromRSS(true);
        episode->setRssReleaseAt(now.addSecs(delayMinutes * 60));
    }
    applyNewEpisodeDefaults(*episode);
    // The feed pointer is still good here because nothing has waited since the last resume.
    addDownloadedEpisode(std::move(episode), *feed, now, job, fromSync, soundFailure);
    // Comes after the episode has been added, so the folder is not marked finished while no
    // episode refers to it.
    markEpisodeFolderFinished(folder);
}

QCoro::Task<> AppController::adoptChannelAvatar(YouTubeMetadata metadata, QUuid feedID,
                                                Platform::CancellationToken token)
{
    // The address that came with the video is preferred, as it saves a lookup. Otherwise the
    // channel's page is asked, and with neither the feed keeps its state.
    std::optional<QUrl> avatar = metadata.channelAvatarURL;
    if (!avatar) {
        if (const std::optional<QUrl> channel = channelPageURL(metadata.channelIdentifier)) {
            QPointer<AppController> self(this);
            try {
                avatar = (co_await youtube().fetchChannelInfo(*channel, token)).avatarURL;
            } catch (const Platform::Error& error) {
                // A cancellation must pass on to end the whole job, while another Platform::Error
                // merely costs the feed its picture.
                if (error.isCancellation()) {
                    throw;
                }
                avatar.reset(); // a channel that cannot be looked up leaves the feed as it is
            }
            token.throwIfCancelled();
            if (!self) {
                co_return;
            }
        }
    }
    if (!avatar) {
        co_return;
    }
    co_await storeChannelAvatar(*avatar, feedID, token);
}

QCoro::Task<bool> AppController::storeChannelAvatar(QUrl avatarURL, QUuid feedID, Platform::CancellationToken token)
{
    // Returns false if the controller or the feed went away during a wait, and true otherwise,
    // even when no picture could be fetched or stored.
    QPointer<AppController> self(this);
    const std::optional<QByteArray> picture = co_await rssService().fetchImageData(avatarURL, token);
    if (!self) {
        co_return false;
    }
    PodcastFeed* feed = context().object<PodcastFeed>(feedID);
    if (!feed) {
        co_return false;
    }
    if (picture) {
        std::optional<StoredFile> stored;
        try {
            stored = co_await storage().saveImage(*picture, QStringLiteral("artwork.jpg"), *feed);
        } catch (const Platform::Error&) {
            // Not stored: the feed keeps going without artwork.
        }
        // Saving the picture was another wait, so the feed is looked up anew. The conditional
        // avoids touching the context of a destroyed controller.
        feed = self ? context().object<PodcastFeed>(feedID) : nullptr;
        if (!feed) {
            co_return false;
        }
        if (stored) {
            feed->setArtworkFileName(stored->fileName);
        }
    }
    // The source address is recorded even without a stored picture, so it does not prove that the
    // feed has an artwork file.
    feed->setSourceArtworkURL(avatarURL.toString(QUrl::FullyEncoded));
    saveContext();
    co_return true;
}

// The add-video job -------------------------------------------------------------------------

QCoro::Task<> AppController::runVideoDownloadJob(DownloadJobPtr job, QUuid episodeID, QString videoID,
                                                 Platform::CancellationToken token)
{
    // Adds a video to an existing episode. Unlike the job for a new episode it makes no folder of
    // its own, and it checks the episode rather than the feed.
    QPointer<AppController> self(this);
    Episode* episode = context().object<Episode>(episodeID);
    PodcastFeed* feed = episode ? episode->feed() : nullptr;
    if (!feed) {
        downloads().downloadQueue().markFailed(job, kEpisodeNotFound);
        co_return;
    }
    job->setPhase(Phase::downloading(0.05));
    // Filled from the episode itself, so the details are not fetched from YouTube again.
    YouTubeMetadata metadata;
    metadata.title = episode->title();
    metadata.durationSeconds = episode->durationSeconds();
    metadata.channelName = episode->channelName().value_or(QString());
    metadata.publishedAt = episode->publishedAt();

    // The folder already holds the episode's audio: only the files this job moved in are ever
    // removed (its work folder goes by itself).
    auto downloadReturned = std::make_shared<bool>(false);
    // Kept apart because conversion may give a different file from the download. Declared outside
    // the try block so that the handler can remove whichever exist.
    std::optional<StoredFile> downloaded;
    std::optional<StoredFile> video;
    try {
        const DownloadedMedia media =
            co_await youtube().downloadMedia(videoID, metadata, ImportFormat::video, *feed, episodeID, storage(),
                                             jobProgress(job, downloadReturned, 0.05, 0.95), token);
        *downloadReturned = true;
        // Noted before the token is tested, so a cancel at this point still removes the file just
        // moved in.
        downloaded = media.video;
        token.throwIfCancelled();
        if (media.video) {
            video = co_await convertMedia(*media.video, true, token);
            token.throwIfCancelled();
        }
    } catch (const std::exception& error) {
        *downloadReturned = true;
        // Runs before the controller is tested, as removing files needs no controller and must
        // happen even if it is gone.
        removeOwnFiles({downloaded, video});
        if (!self) {
            co_return;
        }
        const Episode* still = context().object<Episode>(episodeID);
        // Cancellation is tested first and closes the row as done, with no failure to retry. Next
        // comes a deleted episode, whose absence explains the error better than the error's own
        // text.
        if (token.isCancelled() || Platform::isCancellation(error)) {
            downloads().downloadQueue().markDone(job);
        } else if (!still || !still->feed()) {
            downloads().downloadQueue().markFailed(job, kEpisodeNotFound);
        } else {
            Platform::logFailure(QStringLiteral("download"), job->title().value_or(job->sourceID()),
                                 Platform::errorLogText(error));
            downloads().downloadQueue().markFailed(job, Platform::errorText(error));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // The pointers from before the download may be stale, so both are looked up again by id.
    episode = context().object<Episode>(episodeID);
    feed = episode ? episode->feed() : nullptr;
    // Either the download gave no video, or the episode left while it ran. The files have no owner
    // then and are removed, and the row names which case it was.
    if (!video || !feed) {
        removeOwnFiles({downloaded, video});
        downloads().downloadQueue().markFailed(job, video ? kEpisodeNotFound : QStringLiteral("No video produced"));
        co_return;
    }
    // The sound may have been cut: the processing steps cut the video alike before it is served.
    if (m_services.processing && m_services.processing->takeVideoVersion(episodeID, video->url.toLocalFile())) {
        // The processing service has taken the file over, so this job must not record it on the
        // episode itself.
        downloads().downloadQueue().markDone(job);
        co_return;
    }
    const QDateTime now = m_services.clock.now();
    // Without a takeover the file is entered as it is. The feed's time is updated as well, and
    // feedDidChange follows the save so that it reports the finished state.
    episode->setVideoFileName(video->fileName);
    episode->setVideoByteLength(video->byteLength);
    episode->setUpdatedAt(now);
    feed->setUpdatedAt(now);
    saveContext();
    feedDidChange(feed);
    downloads().downloadQueue().markDone(job);
}

} // namespace Wavelore
