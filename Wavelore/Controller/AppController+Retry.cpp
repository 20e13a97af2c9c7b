#include "Wavelore/Controller/AppController.h"

#include "Platform/AtomicFile.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/DownloadingElsewhere.h"
#include "Wavelore/Controller/FeedDocumentWriter.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Wavelore {

namespace {

const QString kFailedDownloadsFile = QStringLiteral("Failed Downloads.json");
// What a job says when its feed was deleted before it could run.
const QString kFeedNotFound = QStringLiteral("Feed not found");
// How a failed row's reason names the way to try again.
const QString kRetryAgain = QStringLiteral("choose Retry");

bool isFailed(const DownloadJob& job)
{
    return job.phase().kind == DownloadJob::Phase::Kind::failed;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// What the row of an import says when the person's file is no longer where it was chosen.
QString importSourceGoneText(const QString& path)
{
    const QFileInfo file(path);
    return QStringLiteral("“%1” is no longer in %2. Put it back there and Retry, or import it again from where it "
                          "is now.")
        .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()));
}

// Whether the failed job's item is queued or downloading again into the failed job's own feed.
bool downloadsIntoItsFeed(const DownloadQueue& queue, const DownloadJob& failed)
{
    const QList<DownloadJobPtr>& jobs = queue.jobs();
    return std::any_of(jobs.cbegin(), jobs.cend(), [&failed](const DownloadJobPtr& job) {
        return job->isActive() && job->sourceID() == failed.sourceID() && job->feedID() == failed.feedID();
    });
}

} // namespace

QString AppController::failedDownloadsPath() const
{
    return QDir(storage().rootDirectory()).filePath(kFailedDownloadsFile);
}

void AppController::restoreFailedDownloads()
{
    QFile file(failedDownloadsPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    const nlohmann::json records = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!records.is_array()) {
        Platform::logFailure(QStringLiteral("failed downloads load"), failedDownloadsPath(),
                             QStringLiteral("The file is not a list of downloads."));
        return;
    }
    m_rememberedFailures = bytes;
    DownloadQueue& queue = downloads().downloadQueue();
    for (const nlohmann::json& record : records) {
        // A failure that can no longer be tried (its feed or episode was deleted since) was
        // acted on already.
        const DownloadJobPtr job = DownloadJob::fromFailureRecord(record);
        if (!job || !canRetryDownload(*job)) {
            continue;
        }
        // Work that the end of its run cut short is told, unless what it was to make had
        // reached the library just before the end.
        if (DownloadJob::isUnfinishedRecord(record)) {
            if (libraryHoldsDownload(*job)) {
                continue;
            }
            if (job->madeFeed()) {
                m_cutShortFeedIDs.append(job->feedID());
            }
        }
        if (job->sourceKind() == SourceKind::localFile && !QFileInfo(job->sourceURL().toLocalFile()).isFile()) {
            job->setPhase(DownloadJob::Phase::failed(importSourceGoneText(job->sourceURL().toLocalFile())));
        }
        // A later attempt at the same video version, or sound, took the place of an earlier one.
        if (job->episodeID()) {
            if (job->addsSound()) {
                forgetFailedSound(*job->episodeID());
            } else {
                forgetFailedVideoVersion(*job->episodeID());
            }
            // Told in the feed that holds the episode, by its title: a run may have ended after a
            // move or a rename was saved in the library but before this file was rewritten.
            if (const Episode* episode = context().object<Episode>(*job->episodeID()); episode && episode->feed()) {
                job->setFeedID(episode->feed()->id());
                job->setFeedTitle(episode->feed()->title());
                job->setTitle(episode->title());
            }
        }
        queue.appendJob(job);
    }
    rememberFailedDownloads();
}

void AppController::removeFeedsOfCutShortFirstDownloads()
{
    const QList<DownloadJobPtr>& jobs = downloads().downloadQueue().jobs();
    for (const QUuid& feedID : std::exchange(m_cutShortFeedIDs, {})) {
        PodcastFeed* feed = context().object<PodcastFeed>(feedID);
        const bool awaited = std::any_of(jobs.cbegin(), jobs.cend(), [&feedID](const DownloadJobPtr& job) {
            return job->feedID() == feedID && !job->madeFeed();
        });
        if (feed && feed->episodes().empty() && !awaited) {
            removeFeed(feed);
        }
    }
}

bool AppController::libraryHoldsDownload(const DownloadJob& job) const
{
    // A video version: the episode has its video; a sound made from the video: it has its sound.
    if (job.episodeID()) {
        const Episode* episode = context().object<Episode>(*job.episodeID());
        return episode && (job.addsSound() ? episode->audioFileName() : episode->videoFileName());
    }
    if (job.sourceKind() == SourceKind::localFile) {
        const std::optional<QUuid> episodeID = uuidFromText(job.sourceID());
        return episodeID && context().object<Episode>(*episodeID);
    }
    const PodcastFeed* feed = context().object<PodcastFeed>(job.feedID());
    if (!feed) {
        return false;
    }
    const std::vector<Episode*>& episodes = feed->episodes();
    return std::any_of(episodes.begin(), episodes.end(),
                       [&job](const Episode* episode) { return episode->sourceIdentifier() == job.sourceID(); });
}

void AppController::rememberFailedDownloads()
{
    // As the program ends, its downloads are stopped where they are: those not finished then
    // stay remembered as they were.
    if (m_endingRun) {
        return;
    }
    nlohmann::json records = nlohmann::json::array();
    for (const DownloadJobPtr& job : downloads().downloadQueue().jobs()) {
        std::optional<nlohmann::json> record = job->failureRecord();
        if (!record) {
            record = job->unfinishedRecord();
        }
        if (record) {
            records.push_back(std::move(*record));
        }
    }
    for (const DownloadJobPtr& import : std::as_const(m_runningImports)) {
        if (std::optional<nlohmann::json> record = import->unfinishedRecord()) {
            records.push_back(std::move(*record));
        }
    }
    const QByteArray bytes = records.empty() ? QByteArray() : QByteArray::fromStdString(records.dump(2));
    if (bytes == m_rememberedFailures) {
        return;
    }
    m_rememberedFailures = bytes;
    const QString path = failedDownloadsPath();
    // Written in order with the library's other files, off the main thread.
    m_documentWriter->run(path, [path, bytes] {
        if (bytes.isEmpty()) {
            QFile::remove(path);
            return;
        }
        try {
            Platform::writeFileAtomically(path, bytes);
        } catch (const Platform::Error& error) {
            Platform::logFailure(QStringLiteral("failed downloads save"), path, error.message());
        }
    });
}

void AppController::forgetFailedVideoVersion(const QUuid& episodeID)
{
    forgetFailedJobs([&episodeID](const DownloadJob& job) { return job.addsVideo() && job.episodeID() == episodeID; });
}

void AppController::forgetFailedSound(const QUuid& episodeID)
{
    forgetFailedJobs([&episodeID](const DownloadJob& job) { return job.addsSound() && job.episodeID() == episodeID; });
}

void AppController::forgetFailedDownloads(const QUuid& feedID)
{
    forgetFailedJobs([&feedID](const DownloadJob& job) { return job.feedID() == feedID; });
}

void AppController::forgetFailedJobs(const std::function<bool(const DownloadJob&)>& forgotten)
{
    DownloadQueue& queue = downloads().downloadQueue();
    const QList<DownloadJobPtr> jobs = queue.jobs();
    for (const DownloadJobPtr& job : jobs) {
        if (isFailed(*job) && forgotten(*job)) {
            queue.cancelJob(job);
        }
    }
}

bool AppController::canRetryDownload(const DownloadJob& job) const
{
    if (!isFailed(job)) {
        return false;
    }
    if (job.addsSound()) {
        const Episode* episode = context().object<Episode>(*job.episodeID());
        return episode && episode->feed() && episode->videoFileName() && !episode->audioFileName();
    }
    if (job.episodeID()) {
        const Episode* episode = context().object<Episode>(*job.episodeID());
        return episode && episode->feed() && !episode->videoFileName();
    }
    if (job.sourceKind() == SourceKind::rss) {
        return isWebAddress(job.sourceURL()) && context().object<PodcastFeed>(job.feedID());
    }
    if (job.sourceKind() == SourceKind::localFile) {
        return job.sourceURL().isLocalFile() && context().object<PodcastFeed>(job.feedID());
    }
    if (job.sourceKind() != SourceKind::youtube || !isWebAddress(job.sourceURL())) {
        return false;
    }
    if (context().object<PodcastFeed>(job.feedID())) {
        return true;
    }
    // Its feed went. A link the person pasted is imported again, as when it was pasted (its
    // failed first download takes the feed the paste made). A sync's download, or one whose
    // feed the person deleted before it ran, would bring back a feed and a subscription the
    // person removed.
    return !job.fromSync() && job.phase().message != kFeedNotFound;
}

void AppController::retryDownload(const QUuid& jobID)
{
    DownloadQueue& queue = downloads().downloadQueue();
    DownloadJobPtr failed;
    for (const DownloadJobPtr& job : queue.jobs()) {
        if (job->id() == jobID) {
            failed = job;
        }
    }
    if (!failed || !canRetryDownload(*failed)) {
        return;
    }
    if (failed->sourceKind() == SourceKind::localFile) {
        retryImport(failed);
        return;
    }
    if (failed->addsSound()) {
        retrySound(failed);
        return;
    }
    if (failed->episodeID()) {
        retryVideoVersion(failed);
        return;
    }
    if (failed->sourceKind() == SourceKind::rss && downloadsIntoItsFeed(queue, *failed)) {
        // The episode was added to its feed again meanwhile: that download's row takes the
        // failed one's place.
        queue.cancelJob(failed);
        return;
    }
    if (downloads().hasActiveJob(failed->sourceID())) {
        markDownloadingElsewhere(queue, failed);
        return;
    }
    // The failed row gives way to the new attempt, which has a row of its own.
    queue.cancelJob(failed);
    const PodcastFeed* feed = context().object<PodcastFeed>(failed->feedID());
    if (failed->sourceKind() == SourceKind::rss) {
        if (feed) {
            enqueueRSSRetry(*failed, *feed);
        }
        return;
    }
    if (feed) {
        enqueueYouTubeDownload(failed->sourceID(), failed->sourceURL(), *feed, failed->format(), failed->title(),
                               failed->fromSync());
        return;
    }
    // The feed went (the first download of a pasted link removes the feed it made when it
    // fails): the link is imported again, as when it was pasted.
    QPointer<AppController> self(this);
    const QString link = failed->sourceURL().toString(QUrl::FullyEncoded);
    const ImportFormat format = failed->format();
    Platform::startDetached(
        [self, link, format]() -> QCoro::Task<> {
            if (self) {
                co_await self->importURL(link, std::nullopt, format);
            }
        },
        QStringLiteral("URL import"), link);
}

void AppController::retryVideoVersion(const DownloadJobPtr& failed)
{
    Episode* episode = context().object<Episode>(*failed->episodeID());
    if (!episode) {
        return;
    }
    if (m_services.processing && m_services.processing->isTakingVideoVersion(episode->id())) {
        // An earlier attempt's video is on its way into the episode; the row goes when it is there.
        return;
    }
    if (downloads().hasActiveJob(failed->sourceID())) {
        markDownloadingElsewhere(downloads().downloadQueue(), failed);
        return;
    }
    // The new attempt takes the failed row's place once it is queued.
    enqueueVideoDownload(*episode);
}

void AppController::retrySound(const DownloadJobPtr& failed)
{
    const QUuid episodeID = *failed->episodeID();
    Episode* episode = context().object<Episode>(episodeID);
    if (!episode || isExtractingAudio(episodeID)) {
        // Extract Audio Track is making the sound already; the row goes once it is there, and
        // stays to be tried again should that fail.
        return;
    }
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(failed->sourceID());
    job->setTitle(episode->title());
    job->setFeedID(episode->feed()->id());
    job->setFeedTitle(episode->feed()->title());
    job->setFormat(ImportFormat::audio);
    job->setSourceKind(failed->sourceKind());
    job->setSourceURL(failed->sourceURL());
    job->setEpisodeID(episodeID);
    QPointer<AppController> self(this);
    downloads().enqueue(job, [self, job, episodeID]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        co_await self->downloads().runJob(
            job, [self, job, episodeID](Platform::CancellationToken token) -> QCoro::Task<> {
                if (self) {
                    co_await self->runSoundJob(job, episodeID, token);
                }
            });
    });
    // The new attempt takes the place of the one that failed: one row per sound.
    forgetFailedSound(episodeID);
}

QCoro::Task<> AppController::runSoundJob(DownloadJobPtr job, QUuid episodeID, Platform::CancellationToken token)
{
    QPointer<AppController> self(this);
    job->setPhase(DownloadJob::Phase::downloading(0));
    const std::optional<ActionFailure> failure = co_await makeSoundOfVideo(episodeID, token, kRetryAgain);
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (failure) {
        downloads().downloadQueue().markFailed(job, failure->text);
    } else {
        downloads().downloadQueue().markDone(job);
    }
}

void AppController::retryImport(const DownloadJobPtr& failed)
{
    DownloadQueue& queue = downloads().downloadQueue();
    const QString path = failed->sourceURL().toLocalFile();
    if (!QFileInfo(path).isFile()) {
        queue.markFailed(failed, importSourceGoneText(path));
        return;
    }
    // The import tells its own failure where the person acted, as any import does.
    queue.cancelJob(failed);
    QPointer<AppController> self(this);
    const QUuid feedID = failed->feedID();
    Platform::startDetached(
        [self, path, feedID]() -> QCoro::Task<> {
            if (self) {
                co_await self->importLocalFiles({path}, feedID);
            }
        },
        QStringLiteral("local import"), path);
}

void AppController::enqueueRSSRetry(const DownloadJob& failed, const PodcastFeed& feed)
{
    auto job = std::make_shared<DownloadJob>();
    job->setSourceID(failed.sourceID());
    job->setTitle(failed.title());
    job->setFeedID(feed.id());
    job->setFeedTitle(feed.title());
    job->setFormat(failed.format());
    job->setSourceKind(SourceKind::rss);
    job->setSourceURL(failed.sourceURL());
    job->setFromSync(failed.fromSync());
    const QUuid feedID = feed.id();
    const QUrl feedURL = failed.sourceURL();
    const bool fromSync = failed.fromSync();
    enqueueFeedJob(job, feedID,
                   [job, feedURL, feedID, fromSync](AppController& controller, Platform::CancellationToken token) {
                       return controller.runRSSRetryJob(job, feedURL, feedID, fromSync, token);
                   });
}

QCoro::Task<> AppController::runRSSRetryJob(DownloadJobPtr job, QUrl feedURL, QUuid feedID, bool fromSync,
                                            Platform::CancellationToken token)
{
    QPointer<AppController> self(this);
    job->setPhase(DownloadJob::Phase::downloading(0.01));
    // The item is read again from the feed: a publisher who mended a broken file link has
    // mended it there.
    RSSChannel channel;
    try {
        channel = co_await rssService().fetchFeed(feedURL, token);
        feedAfterWait(self, token, feedID);
    } catch (const std::exception& error) {
        if (self && !token.isCancelled() && !Platform::isCancellation(error)) {
            failListedJob(job, feedID, error);
        }
        co_return;
    }
    for (const RSSItem& item : channel.items) {
        if (item.guid() == job->sourceID()) {
            co_await runRSSItemJob(job, item, feedURL, feedID, fromSync, token);
            co_return;
        }
    }
    downloads().downloadQueue().markFailed(
        job, QStringLiteral("This episode is no longer in the podcast’s feed, so it cannot be downloaded again."));
}

} // namespace Wavelore
