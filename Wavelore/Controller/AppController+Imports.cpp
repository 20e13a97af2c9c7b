#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/WriteFailure.h"
#include "Platform/ErrorDetail.h"
#include "Platform/Log.h"
#include "Platform/Memory.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Ports/Clipboard.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/MimeTypes.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/OverlongLink.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace Wavelore {

namespace {

const QString kFeedNotFound = QStringLiteral("Feed not found");

std::optional<QUuid> idOfFeed(const PodcastFeed* feed)
{
    return feed ? std::optional<QUuid>(feed->id()) : std::nullopt;
}

void logImportFailure(const QString& text, const QString& error)
{
    Platform::logFailure(QStringLiteral("URL import"), QLatin1Char('"') + text + QLatin1Char('"'), error);
}

// The downloader's own message already says what to do; other failures get the link and a hint.
// A failed download stays in Downloads & Processing, where it can be tried again as it is; a
// link that failed before any download began can only be pasted again.
enum class ImportRetry { pasteAgain, downloadsRow };

// What was pasted, as a message names it: on one line, and cut short in the middle when it is
// longer than any link, so a page of text copied instead of a link cannot fill the screen.
QString namedInMessage(const QString& pasted)
{
    constexpr qsizetype kLongest = 160;
    constexpr qsizetype kKeptAtEnd = 40;
    const QString line = pasted.simplified();
    if (line.size() <= kLongest) {
        return line;
    }
    // Cut between whole characters only: half a surrogate pair shows as a broken glyph, and an
    // accent parted from its letter lands on the "…".
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    characters.setPosition(kLongest - kKeptAtEnd - 1);
    const qsizetype headEnd = characters.isAtBoundary() ? characters.position() : characters.toPreviousBoundary();
    characters.setPosition(line.size() - kKeptAtEnd);
    const qsizetype tailStart = characters.isAtBoundary() ? characters.position() : characters.toNextBoundary();
    return line.left(headEnd) + QStringLiteral("…") + line.mid(tailStart);
}

QString importFailureText(const QString& link, const QString& error, ImportRetry retry)
{
    if (error == ToolManager::missingToolMessage()) {
        return error;
    }
    const QString hint = retry == ImportRetry::downloadsRow
                             ? QStringLiteral("Check your internet connection, then choose Retry on its row in "
                                              "Downloads & Processing.")
                             : QStringLiteral("Check the link and your internet connection, then paste it again.");
    return QStringLiteral("Couldn't import %1: %2\n\n%3").arg(namedInMessage(link), error, hint);
}

bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

// Throws unless the file is something FFmpeg can play: a copied text file or picture would
// otherwise become an episode that no player can open. Gives whether it holds moving pictures.
QCoro::Task<bool> requireMedia(QString path, QString displayName)
{
    std::optional<bool> moving;
    try {
        moving = co_await Platform::runInBackground([path] {
            Platform::Media::playbackDurationSeconds(path);
            return Platform::Media::holdsMovingPictures(path);
        });
    } catch (const Platform::Error&) {
    }
    if (!moving) {
        throw Platform::waveloreError(displayName + QStringLiteral(" is not an audio or video file."));
    }
    co_return *moving;
}

} // namespace

// Link import ---------------------------------------------------------------------------------

void AppController::pasteAndImport(const std::vector<PodcastFeed*>& feeds)
{
    const std::optional<QString> pasted = m_services.clipboard.text();
    if (!pasted) {
        return;
    }
    const QString trimmed = pasted->trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    setInputText(trimmed);
    submitImport(feeds);
}

void AppController::submitImport(const std::vector<PodcastFeed*>& feeds)
{
    const QString trimmed = m_inputText.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    std::optional<QUuid> target;
    if (m_targetFeedID) {
        for (const PodcastFeed* feed : feeds) {
            if (feed->id() == *m_targetFeedID) {
                target = feed->id();
                break;
            }
        }
    }
    setInputText(QString());
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self, trimmed, target]() -> QCoro::Task<> {
            if (self) {
                co_await self->importURL(trimmed, target);
            }
        },
        QStringLiteral("URL import"), trimmed);
}

QCoro::Task<> AppController::importURL(QString text, std::optional<QUuid> targetFeedID,
                                       std::optional<ImportFormat> format)
{
    const QString trimmed = linkText(text);
    if (trimmed.isEmpty()) {
        co_return;
    }
    if (const std::optional<QString> overlong = overlongLinkText(trimmed)) {
        logImportFailure(trimmed.left(200), *overlong);
        setImportError(importFailureText(trimmed, *overlong, ImportRetry::pasteAgain));
        co_return;
    }
    QPointer<AppController> self(this);
    // Chosen when the link is given, as the destination is.
    const ImportFormat chosenFormat = format.value_or(importFormat());
    setPendingImports(m_pendingImports + 1);
    try {
        // The only way text reaches the downloader: a link on the video site's own hosts.
        const YouTubeSource source = YouTubeService::resolveYouTubeSource(trimmed);
        switch (source.kind) {
        case YouTubeSource::Kind::video:
            if (targetFeedID) {
                const PodcastFeed* target = context().object<PodcastFeed>(*targetFeedID);
                if (!target) {
                    throw Platform::waveloreError(kFeedNotFound);
                }
                queuePastedVideo(trimmed, source, *target, chosenFormat, std::nullopt);
            } else {
                const YouTubeMetadata metadata = co_await youtube().fetchVideoMetadata(source.id, source.url);
                if (!self) {
                    co_return;
                }
                const size_t feedsBefore = context().fetch<PodcastFeed>().size();
                PodcastFeed* feed = findOrCreateFeed(metadata.channelName);
                const QUuid feedID = feed->id();
                const bool createdFeed = context().fetch<PodcastFeed>().size() > feedsBefore;
                if (!feed->artworkFileName() && metadata.channelAvatarURL) {
                    if (!co_await storeChannelAvatar(*metadata.channelAvatarURL, feedID) || !self) {
                        throw Platform::waveloreError(kFeedNotFound);
                    }
                    feedDidChange(context().object<PodcastFeed>(feedID));
                }
                feed = context().object<PodcastFeed>(feedID);
                if (!feed) {
                    throw Platform::waveloreError(kFeedNotFound);
                }
                if (const std::optional<QUrl> channel = channelPageURL(metadata.channelIdentifier)) {
                    ensureSubscription({metadata.channelName, metadata.channelIdentifier, *channel,
                                        metadata.channelAvatarURL},
                                       *feed);
                }
                queuePastedVideo(trimmed, source, *feed, chosenFormat,
                                 createdFeed ? std::optional<QUuid>(feedID) : std::nullopt);
            }
            break;
        case YouTubeSource::Kind::channel: {
            const YouTubeChannelInfo info = co_await youtube().fetchChannelInfo(source.url);
            if (self) {
                co_await subscribeToChannel(info, targetFeedID);
            }
            break;
        }
        case YouTubeSource::Kind::playlist: {
            const YouTubeChannelInfo info = co_await youtube().fetchPlaylistInfo(source.url);
            if (self) {
                co_await subscribeToChannel(info, targetFeedID);
            }
            break;
        }
        }
    } catch (const std::exception& error) {
        logImportFailure(trimmed, Platform::errorLogText(error));
        if (self && !Platform::isCancellation(error)) {
            setImportError(importFailureText(trimmed, Platform::errorText(error), ImportRetry::pasteAgain));
        }
    }
    if (self) {
        setPendingImports(m_pendingImports - 1);
    }
}

PodcastFeed* AppController::importTargetFeed(const std::vector<PodcastFeed*>& feeds) const
{
    for (const std::optional<QUuid>& wanted : {m_targetFeedID, m_selectedFeedID}) {
        if (!wanted) {
            continue;
        }
        for (PodcastFeed* feed : feeds) {
            if (feed->id() == *wanted) {
                return feed;
            }
        }
    }
    return nullptr;
}

QCoro::Task<> AppController::runImportLocalFiles(QStringList paths, std::optional<QUuid> targetFeedID)
{
    co_await importLocalFiles(std::move(paths), targetFeedID);
}

void AppController::handleDrop(const QList<QUrl>& urls, const std::vector<PodcastFeed*>& feeds)
{
    const std::optional<QUuid> target = idOfFeed(importTargetFeed(feeds));
    QStringList files;
    QList<QUrl> links;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            files.append(url.toLocalFile());
        } else if (isWebLink(url)) {
            links.append(url);
        } else {
            logImportFailure(url.toString(), QStringLiteral("Only web links can be imported."));
        }
    }
    QPointer<AppController> self(this);
    if (!files.isEmpty()) {
        Platform::startDetached(
            [self, files, target]() -> QCoro::Task<> {
                if (self) {
                    co_await self->runImportLocalFiles(files, target);
                }
            },
            QStringLiteral("local import"), files.join(QStringLiteral(", ")));
    }
    if (!links.isEmpty()) {
        Platform::startDetached(
            [self, links, target]() -> QCoro::Task<> {
                for (const QUrl& link : links) {
                    if (!self) {
                        co_return;
                    }
                    const QString text = link.toString(QUrl::FullyEncoded);
                    bool onVideoSite = true;
                    try {
                        YouTubeService::resolveYouTubeSource(text);
                    } catch (const Platform::Error&) {
                        onVideoSite = false;
                    }
                    if (onVideoSite) {
                        co_await self->importURL(text, target);
                    } else if (const std::optional<SubscribeFailure> failure =
                                   co_await self->subscribeToFeedURL(link, target);
                               self && failure) {
                        self->setImportError(subscribeFailureText(link, *failure));
                    }
                }
            },
            QStringLiteral("URL import"), QStringLiteral("dropped links"));
    }
}

// Local files ---------------------------------------------------------------------------------

QCoro::Task<> AppController::importLocalFiles(QStringList paths, std::optional<QUuid> targetFeedID)
{
    if (paths.isEmpty()) {
        co_return;
    }
    const PodcastFeed* feed =
        targetFeedID ? context().object<PodcastFeed>(*targetFeedID) : findOrCreateFeed(QStringLiteral("General"));
    if (!feed) {
        for (const QString& path : paths) {
            Platform::logFailure(QStringLiteral("local import"), path, kFeedNotFound);
        }
        setImportError(QStringLiteral("Couldn't import the files: %1").arg(kFeedNotFound));
        co_return;
    }
    const QUuid feedID = feed->id();
    // Every file of the import is remembered from now on, those still waiting their turn too.
    QList<DownloadJobPtr> running;
    for (const QString& path : paths) {
        running.append(runningImport(path, *feed));
    }
    m_runningImports.append(running);
    rememberFailedDownloads();
    QPointer<AppController> self(this);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const QUuid episodeID = uuidFromText(running[i]->sourceID()).value_or(QUuid::createUuid());
        const std::optional<QString> failure = co_await importLocalFile(path, episodeID, feedID);
        if (!self) {
            co_return;
        }
        // Its end was told here, or it is an episode: nothing is left to tell at the next start.
        // A file the program's end stopped stays remembered as it was.
        m_runningImports.removeOne(running[i]);
        rememberFailedDownloads();
        if (failure) {
            // Told as it happens, not after the last file of a long import, and added to what
            // the person has not yet closed.
            const QString told = QStringLiteral("Couldn't import “%1”: %2").arg(QFileInfo(path).fileName(), *failure);
            setImportError(importError() ? *importError() + QStringLiteral("\n\n") + told : told);
        }
    }
    // Copying, probing and encoding freed their buffers on the pool's threads.
    Platform::releaseFreedMemorySoon();
}

DownloadJobPtr AppController::runningImport(const QString& path, const PodcastFeed& feed)
{
    auto running = std::make_shared<DownloadJob>();
    running->setSourceID(uuidText(QUuid::createUuid()));
    running->setTitle(QFileInfo(path).completeBaseName());
    running->setFeedID(feed.id());
    running->setFeedTitle(feed.title());
    running->setFormat(mimeTypeForFileName(path).startsWith(QStringLiteral("video/")) ? ImportFormat::video
                                                                                       : ImportFormat::audio);
    running->setSourceKind(SourceKind::localFile);
    running->setSourceURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    return running;
}

QCoro::Task<std::optional<QString>> AppController::importLocalFile(QString path, QUuid episodeID, QUuid feedID)
{
    QPointer<AppController> self(this);
    const QString sourceName = QFileInfo(path).fileName();
    PodcastFeed* feed = nullptr;
    // The program's end stops the import where it is.
    const Platform::CancellationToken token = m_runEnds;
    auto resume = [&] {
        if (!self) {
            throw Platform::Error::cancelled();
        }
        token.throwIfCancelled();
        feed = context().object<PodcastFeed>(feedID);
        if (!feed) {
            throw Platform::waveloreError(kFeedNotFound);
        }
    };
    QString folder;
    bool video = false;
    std::optional<StoredFile> thumbnail;
    std::optional<double> thumbnailAspectRatio;
    StoredFile media;
    double duration = 0;
    try {
        resume();
        if (QFileInfo(path).isDir()) {
            throw Platform::waveloreError(sourceName + QStringLiteral(" is a folder, not an audio or video file."));
        }
        folder = storage().newEpisodeDirectory(*feed, episodeID);
        const StoredFile copied = co_await storage().importFile(path, *feed, episodeID, token);
        resume();
        const bool moving = co_await requireMedia(copied.url.toLocalFile(), sourceName);
        resume();
        // Sound alone in a video container (an .mp4 from a recorder, its cover shown by players
        // as a picture track) is a sound episode with that cover, converted like any sound.
        video = moving && copied.mimeType.startsWith(QStringLiteral("video/"));
        thumbnail = video ? co_await storage().makeVideoThumbnail(copied.url.toLocalFile(), *feed, episodeID)
                          : co_await storage().makeArtworkThumbnail(copied.url.toLocalFile(), *feed, episodeID);
        resume();
        if (thumbnail) {
            thumbnailAspectRatio = co_await StorageManager::pictureAspectRatio(thumbnail->url.toLocalFile());
            resume();
        }
        media = co_await convertMedia(copied, video, token);
        resume();
        duration = co_await StorageManager::mediaDuration(media.url.toLocalFile());
        resume();
    } catch (const std::exception& error) {
        // Whatever the import made is of no use to anyone: no episode will refer to it.
        if (self) {
            discardFolder(folder);
        } else if (!folder.isEmpty()) {
            StorageManager::removeTree(folder);
        }
        Platform::logFailure(QStringLiteral("local import"), path, Platform::errorText(error));
        if (Platform::isCancellation(error)) {
            co_return std::nullopt;
        }
        // A full disk or a folder that takes no files is told as the conversion tells it: the
        // episode's folder and why, nothing wrong with the file.
        if (const std::optional<QString> unwritten =
                folder.isEmpty() ? std::nullopt : Platform::couldNotWriteTo(folder, error)) {
            co_return *unwritten + QLatin1Char('.');
        }
        co_return Platform::errorText(error);
    }

    auto episode = std::make_unique<Episode>();
    episode->setId(episodeID);
    episode->setTitle(QFileInfo(path).completeBaseName());
    episode->setSourceKindRaw(rawValue(SourceKind::localFile));
    episode->setDurationSeconds(duration);
    if (thumbnail) {
        episode->setThumbnailFileName(thumbnail->fileName);
        if (thumbnailAspectRatio) {
            episode->setThumbnailAspectRatio(*thumbnailAspectRatio);
        }
    }
    if (video) {
        episode->setVideoFileName(media.fileName);
        episode->setVideoByteLength(media.byteLength);
    } else {
        episode->setAudioFileName(media.fileName);
        episode->setAudioByteLength(media.byteLength);
    }
    episode->setPublishedAt(StorageManager::fileDate(path));
    applyNewEpisodeDefaults(*episode);
    Episode* inserted = context().insert(std::move(episode));
    inserted->setFeed(feed);
    feed->setUpdatedAt(m_services.clock.now());
    saveContext();
    markEpisodeFolderFinished(folder);
    startEpisodeProcessing(episodeID);
    setSelectedFeedID(feedID);
    setSelectedEpisodeIDs({episodeID});
    co_return std::nullopt;
}

void AppController::queuePastedVideo(const QString& link, const YouTubeSource& source, const PodcastFeed& feed,
                                     ImportFormat format, std::optional<QUuid> createdFeedID)
{
    Episode* held = nullptr;
    for (Episode* episode : feed.episodes()) {
        if (episode->sourceIdentifier() == source.id) {
            held = episode;
        }
    }
    if (!held || downloads().hasActiveJob(source.id)) {
        enqueueYouTubeDownload(source.id, source.url, feed, format, std::nullopt, false);
        followPastedLinkDownload(link, source.id, createdFeedID);
        return;
    }
    // Already in the feed: the person sees where, and gets what the format adds to it.
    selectEpisode(*held);
    if (format != ImportFormat::audio && !held->videoFileName()) {
        enqueueVideoDownload(*held);
        if (downloads().hasActiveJob(source.id)) {
            followPastedLinkDownload(link, source.id, std::nullopt);
            return;
        }
    }
    if (format != ImportFormat::video && !held->audioFileName() && held->videoFileName()) {
        QPointer<AppController> self(this);
        const QUuid episodeID = held->id();
        Platform::startDetached(
            [self, episodeID]() -> QCoro::Task<> {
                if (self) {
                    co_await self->extractAudio(self->context().object<Episode>(episodeID));
                }
            },
            QStringLiteral("audio extraction"), QStringLiteral("episode ") + uuidText(episodeID));
        return;
    }
    setImportError(QStringLiteral("“%1” is already in your library, in the feed “%2”. It is selected there.")
                       .arg(held->title(), feed.title()));
}

bool AppController::isFeedOfFirstDownloads(const QUuid& feedID) const
{
    const PodcastFeed* feed = context().object<PodcastFeed>(feedID);
    if (!feed || !feed->episodes().empty()) {
        return false;
    }
    const QList<DownloadJobPtr>& jobs = m_downloads->downloadQueue().jobs();
    // A first download that brought its episode made the feed the person's, even after they
    // deleted that episode: a later paste into it is an ordinary download.
    return std::any_of(jobs.cbegin(), jobs.cend(), [&feedID](const DownloadJobPtr& job) {
        return job->feedID() == feedID && job->madeFeed() && job->phase().kind != DownloadJob::Phase::Kind::done;
    });
}

void AppController::followPastedLinkDownload(const QString& link, const QString& videoID,
                                             std::optional<QUuid> createdFeedID)
{
    DownloadQueue& queue = downloads().downloadQueue();
    DownloadJobPtr job;
    for (const DownloadJobPtr& listed : queue.jobs()) {
        if (listed->sourceID() == videoID && listed->isActive()) {
            job = listed;
        }
    }
    if (!job) {
        return; // the video was there already, or its download was running before the paste
    }
    const QUuid jobID = job->id();
    const QUuid feedID = job->feedID();
    // A link pasted into a feed that an earlier paste made, before any episode came into it, is
    // one of that feed's first downloads too: whichever of them ends last takes the feed.
    const bool madeFeed = createdFeedID.has_value() || isFeedOfFirstDownloads(feedID);
    // Remembered with the job, so that a first download the program's end cuts short takes the
    // feed with it at the next start, as its failure does now.
    job->setMadeFeed(madeFeed);
    // The feed the paste made goes again when its first download brought no episode into it,
    // unless another download is still on its way there.
    const auto dropMadeFeed = [this, jobID, feedID] {
        PodcastFeed* feed = context().object<PodcastFeed>(feedID);
        const QList<DownloadJobPtr>& jobs = downloads().downloadQueue().jobs();
        const bool feedBusy = std::any_of(jobs.cbegin(), jobs.cend(), [&](const DownloadJobPtr& other) {
            return other->id() != jobID && other->feedID() == feedID && other->isActive();
        });
        if (feed && feed->episodes().empty() && !feedBusy) {
            removeFeed(feed);
        }
    };
    connect(job.get(), &DownloadJob::changed, this, [this, job = job.get(), link, feedID, madeFeed, dropMadeFeed] {
        const DownloadJob::Phase& phase = job->phase();
        // A feed the person deleted meanwhile is no news to them.
        if (phase.kind != DownloadJob::Phase::Kind::failed || phase.message == kFeedNotFound) {
            return;
        }
        if (madeFeed || m_selectedFeedID != feedID) {
            setImportError(importFailureText(link, phase.message.value_or(QString()), ImportRetry::downloadsRow));
        }
        if (madeFeed) {
            dropMadeFeed();
        }
    });
    if (!madeFeed) {
        return;
    }
    // A job taken off the list before it finished was cancelled by the person.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(
        &queue, &DownloadQueue::jobsChanged, this, [this, watch, weak = std::weak_ptr(job), jobID, dropMadeFeed] {
            const DownloadJobPtr followed = weak.lock();
            const QList<DownloadJobPtr>& jobs = downloads().downloadQueue().jobs();
            const bool listed = std::any_of(jobs.cbegin(), jobs.cend(),
                                            [&](const DownloadJobPtr& other) { return other->id() == jobID; });
            if (listed) {
                return;
            }
            disconnect(*watch);
            if (!followed || followed->isActive()) {
                dropMadeFeed();
            }
        });
}

} // namespace Wavelore
