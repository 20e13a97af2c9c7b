#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/ErrorDetail.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Log.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Wavelore {

namespace {

// Uploads at these positions of a channel's listing are checked.
constexpr int kFirstListedUpload = 1;
constexpr int kLastListedUpload = 30;
// A hand-edited interval below a minute would make the loop spin; a year is the longest that
// still means "now and then".
constexpr qint64 kShortestIntervalMinutes = 1;
constexpr qint64 kLongestIntervalMinutes = 366 * 24 * 60;

// Marks the feed as syncing for as long as the check runs, however it ends.
class SyncingFeed {
public:
    SyncingFeed(AppController& controller, const QUuid& feedID) : m_controller(&controller), m_feedID(feedID)
    {
        controller.beginFeedSync(feedID);
    }
    ~SyncingFeed()
    {
        if (m_controller) {
            m_controller->endFeedSync(m_feedID);
        }
    }
    SyncingFeed(const SyncingFeed&) = delete;
    SyncingFeed& operator=(const SyncingFeed&) = delete;

private:
    QPointer<AppController> m_controller;
    QUuid m_feedID;
};

} // namespace

// Start-up -------------------------------------------------------------------------------------

void AppController::startUpSync()
{
    // The first look-ups and downloads come soon after a start; what they need loaded once is
    // loaded beside the window instead of in its first request.
    Platform::prepareForRequests();
    applyRetention();
    if (m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease();
    }
    if (m_services.preinstallDownloader) {
        // Failures are left to the first download, which tries again.
        m_services.preinstallDownloader();
    }
    if (m_syncLoopStarted) {
        return;
    }
    m_syncLoopStarted = true;
    QPointer<AppController> self(this);
    Platform::CancellationToken stop = m_syncLoopStop;
    Platform::Clock* clock = &m_services.clock;
    Platform::startDetached(
        [self, stop, clock]() -> QCoro::Task<> {
            try {
                co_await clock->sleep(kFirstSyncDelay, stop);
            } catch (const Platform::Error&) {
            }
            if (!stop.isCancelled() && self && self->m_services.processing) {
                co_await self->m_services.processing->refreshSponsorSegments();
            }
        },
        QStringLiteral("sponsor refresh"), QStringLiteral("recent episodes"));
    startAutoSyncLoop(kFirstSyncDelay);
    // Switched on again after the loop ended, the first pass comes a minute later.
    connect(&m_services.preferences, &Preferences::changed, this, [this] {
        if (m_services.preferences.autoSyncEnabled()) {
            startAutoSyncLoop(kBusyRetryDelay);
        }
    });
}

void AppController::startAutoSyncLoop(std::chrono::milliseconds firstDelay)
{
    if (m_autoSyncLooping) {
        return;
    }
    m_autoSyncLooping = true;
    QPointer<AppController> self(this);
    Platform::CancellationToken stop = m_syncLoopStop;
    Platform::startDetached([self, stop, firstDelay] { return autoSyncLoop(self, stop, firstDelay); },
                            QStringLiteral("automatic sync"), QStringLiteral("all subscriptions"));
}

void AppController::sweepLeftoversOfEarlierRuns()
{
    if (m_sweptLeftovers) {
        return;
    }
    m_sweptLeftovers = true;
    sweepDeletedFeedFolders();
    // After the listing above, which the folder of a feed removed now, renamed aside, is not
    // in; and before the walk below, so that its removal never works in a folder set aside.
    removeFeedsOfCutShortFirstDownloads();
    sweepUnownedEpisodeFiles();
}

void AppController::sweepDeletedFeedFolders()
{
    const QString feeds = QDir(storage().rootDirectory()).filePath(QStringLiteral("Feeds"));
    const QStringList leftovers =
        QDir(feeds).entryList({QStringLiteral(".deleted-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    if (leftovers.isEmpty()) {
        return;
    }
    QStringList paths;
    for (const QString& name : leftovers) {
        paths.append(QDir(feeds).filePath(name));
    }
    // A folder of thousands of episodes takes a while to remove.
    (void)QtConcurrent::run(&Platform::workPool(), [paths] {
        for (const QString& path : paths) {
            StorageManager::removeTree(path);
        }
    });
}

namespace {

// The unfinished files the program's own writers leave in an episode's folder (staged siblings
// and partial downloads and copies, a download's work folder), and whether anything else
// is there.
struct FolderLeftovers {
    QStringList unfinished;
    bool holdsOtherThings = false;
    // The folder of an episode that was still being made (a download, a conversion, an import).
    bool markedUnfinished = false;
};

// What the program's own writers name their work in progress: a file (a staged sibling, a
// writer's partial) or a download's work folder, never a link.
bool isOwnWorkInProgress(const QFileInfo& entry)
{
    if (entry.isSymLink()) {
        return false;
    }
    const QString name = entry.fileName();
    return (entry.isFile() &&
            (StorageLayout::isWorkInProgressName(name) || StorageLayout::isUnfinishedEpisodeMark(name))) ||
           (entry.isDir() && StorageLayout::isWorkFolderName(entry.fileName()));
}

// The media file's name in an earlier version's download partial ("Talk.mp3" of "Talk.mp3.part")
// without its extension.
QString downloadStem(const QString& partialName)
{
    return StorageLayout::deletingPathExtension(StorageLayout::deletingPathExtension(partialName));
}

// Earlier versions named a download's partial "<name>.<extension>.part", a name a person's
// file may have too. They wrote it only into the folder of an episode that did not exist yet,
// beside nothing but what that download makes: the episode's picture and its other format
// under the same name. Only such a folder tells their partials apart; in any other the
// name is left alone.
bool holdsOnlyAnEarlierDownload(const QFileInfoList& entries)
{
    QSet<QString> stems;
    for (const QFileInfo& entry : entries) {
        if (StorageLayout::isEarlierDownloadPartialName(entry.fileName())) {
            stems.insert(downloadStem(entry.fileName()));
        }
    }
    if (stems.isEmpty()) {
        return false;
    }
    return std::all_of(entries.begin(), entries.end(), [&stems](const QFileInfo& entry) {
        const QString name = entry.fileName();
        if (isOwnWorkInProgress(entry)) {
            return true;
        }
        if (entry.isSymLink() || !entry.isFile()) {
            return false;
        }
        return StorageLayout::isEarlierDownloadPartialName(name) || name == QLatin1String("thumbnail.jpg") ||
               stems.contains(StorageLayout::deletingPathExtension(name));
    });
}

FolderLeftovers leftoversIn(const QString& folder, bool ownedByAnEpisode)
{
    FolderLeftovers found;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const bool earlierDownload = !ownedByAnEpisode && holdsOnlyAnEarlierDownload(entries);
    for (const QFileInfo& entry : entries) {
        const bool plainFile = !entry.isSymLink() && entry.isFile();
        const bool earlierPartial =
            earlierDownload && plainFile && StorageLayout::isEarlierDownloadPartialName(entry.fileName());
        if (isOwnWorkInProgress(entry) || earlierPartial) {
            found.unfinished.append(entry.absoluteFilePath());
            found.markedUnfinished = found.markedUnfinished || StorageLayout::isUnfinishedEpisodeMark(entry.fileName());
        } else {
            found.holdsOtherThings = true;
        }
    }
    return found;
}

} // namespace

void AppController::sweepUnownedEpisodeFiles()
{
    // Each episode's folder with the names of the files its episode refers to: those stay
    // whatever they are called.
    QHash<QUuid, QSet<QString>> owned;
    for (const Episode* episode : context().fetch<Episode>()) {
        QSet<QString>& names = owned[episode->id()];
        for (const std::optional<QString>& name :
             {episode->audioFileName(), episode->videoFileName(), episode->thumbnailFileName()}) {
            if (name) {
                names.insert(*name);
            }
        }
    }
    const QString root = storage().rootDirectory();
    QStringList leftovers;
    QStringList keptFolders;
    for (const PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        if (!StorageLayout::isValidSlug(feed->slug())) {
            continue;
        }
        const QDir feedFolder(StorageLayout::feedFolder(root, feed->slug()));
        const QFileInfoList entries =
            feedFolder.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (entry.isSymLink()) {
                continue; // never followed out of the library
            }
            if (!entry.isDir()) {
                if (StorageLayout::isWorkInProgressName(name)) {
                    leftovers.append(entry.absoluteFilePath());
                }
                continue;
            }
            // Only folders named as the program names an episode's folder.
            const std::optional<QUuid> id = uuidFromText(name);
            if (!id || uuidText(*id) != name) {
                continue;
            }
            FolderLeftovers found = leftoversIn(entry.absoluteFilePath(), owned.contains(*id));
            // Whatever an episode that was never stored began to gather is the program's own.
            const bool unfinishedEpisode = !owned.contains(*id) && found.markedUnfinished;
            if (owned.contains(*id) || (found.holdsOtherThings && !unfinishedEpisode)) {
                const QSet<QString> recorded = owned.value(*id);
                found.unfinished.removeIf(
                    [&recorded](const QString& path) { return recorded.contains(QFileInfo(path).fileName()); });
                leftovers.append(found.unfinished);
                if (!owned.contains(*id)) {
                    keptFolders.append(entry.absoluteFilePath());
                }
            } else {
                // Nothing but what an interrupted import, download or conversion began, or the
                // folder of an episode that such work was still making.
                leftovers.append(entry.absoluteFilePath());
            }
        }
    }
    if (!keptFolders.isEmpty()) {
        Platform::logLine(QStringLiteral("Wavelore start-up: %1 folders that no episode refers to hold files Wavelore "
                                         "did not leave unfinished, so they stay in place: %2")
                              .arg(keptFolders.size())
                              .arg(keptFolders.join(QStringLiteral(", "))));
    }
    if (leftovers.isEmpty()) {
        return;
    }
    Platform::logLine(QStringLiteral("Wavelore start-up: removing %1 unfinished files and folders that an earlier run "
                                     "left behind.")
                          .arg(leftovers.size()));
    (void)QtConcurrent::run(&Platform::workPool(), [leftovers] {
        for (const QString& path : leftovers) {
            StorageManager::removeTree(path);
        }
    });
}

// The loop ---------------------------------------------------------------------------------------

bool AppController::isLibraryBusy() const
{
    return isSyncing() || pendingImports() > 0 || m_downloads->isBusy() ||
           (m_services.processing && m_services.processing->hasActiveProcessing());
}

bool AppController::autoSyncAllowed() const
{
    const Preferences& preferences = m_services.preferences;
    if (!preferences.autoSyncEnabled()) {
        return false;
    }
    if (preferences.syncRequiresPower()) {
        const bool onPower = m_services.isOnACPower ? m_services.isOnACPower() : Preferences::isOnACPower();
        if (!onPower) {
            return false;
        }
    }
    return !isLibraryBusy();
}

void AppController::systemDidWake()
{
    Platform::CancellationToken sleeping = m_syncLoopWake;
    m_syncLoopWake = Platform::CancellationToken();
    sleeping.cancel();
}

QCoro::Task<> AppController::sleepUntil(QPointer<AppController> self, Platform::CancellationToken stop, QDateTime due)
{
    while (!stop.isCancelled() && self) {
        Platform::Clock& clock = self->m_services.clock;
        const qint64 remaining = clock.now().msecsTo(due);
        if (remaining <= 0) {
            co_return;
        }
        // Waking from suspend cancels this sleep; the wall clock then tells whether the time
        // came while the machine slept (timers stand still during a suspend). A sleep that runs
        // out by itself is the whole wait: measuring again against the wall clock would let a
        // clock set back meanwhile put the pass off by as much.
        Platform::CancellationToken wake = self->m_syncLoopWake;
        const int forwarded = stop.onCancel([wake]() mutable { wake.cancel(); });
        bool woken = false;
        try {
            co_await clock.sleep(std::chrono::milliseconds(remaining), wake);
        } catch (const Platform::Error&) {
            woken = true;
        }
        stop.removeHandler(forwarded);
        if (!woken) {
            co_return;
        }
    }
}

QCoro::Task<> AppController::autoSyncLoop(QPointer<AppController> self, Platform::CancellationToken stop,
                                          std::chrono::milliseconds firstDelay)
{
    if (!self) {
        co_return;
    }
    co_await sleepUntil(self, stop, self->m_services.clock.now().addMSecs(firstDelay.count()));
    while (!stop.isCancelled() && self) {
        if (!self->m_services.preferences.autoSyncEnabled()) {
            self->m_autoSyncLooping = false;
            co_return;
        }
        std::chrono::milliseconds pause = kBusyRetryDelay;
        if (self->autoSyncAllowed()) {
            co_await self->syncAllSubscriptions();
            if (stop.isCancelled() || !self) {
                co_return;
            }
            // Read after each pass, so a changed setting counts from the next wait.
            const qint64 minutes = std::clamp(self->m_services.preferences.autoSyncIntervalMinutes(),
                                              kShortestIntervalMinutes, kLongestIntervalMinutes);
            pause = std::chrono::minutes(minutes);
        }
        co_await sleepUntil(self, stop, self->m_services.clock.now().addMSecs(pause.count()));
    }
}

// The pass ---------------------------------------------------------------------------------------

QCoro::Task<> AppController::syncAllSubscriptions()
{
    if (isSyncing()) {
        co_return;
    }
    setIsSyncing(true);
    QPointer<AppController> self(this);
    QList<QPair<QUuid, SourceKind>> enabled;
    for (const ChannelSubscription* subscription : context().fetch<ChannelSubscription>()) {
        if (subscription->isEnabled()) {
            enabled.append({subscription->id(), subscription->sourceKind()});
        }
    }
    if (!enabled.isEmpty()) {
        for (const auto& [id, kind] : std::as_const(enabled)) {
            switch (kind) {
            case SourceKind::rss:
                co_await syncRSSSubscription(id);
                break;
            case SourceKind::localFile:
                break;
            case SourceKind::youtube:
                co_await syncChannel(id);
                break;
            }
            if (!self) {
                co_return;
            }
        }
        applyRetention();
    }
    if (m_services.processing) {
        co_await m_services.processing->refreshSponsorSegments();
        if (!self) {
            co_return;
        }
    }
    setIsSyncing(false);
}

QCoro::Task<> AppController::syncChannel(QUuid subscriptionID)
{
    ChannelSubscription* subscription = context().object<ChannelSubscription>(subscriptionID);
    if (!subscription || !subscription->feed()) {
        co_return;
    }
    const QString channelURL = subscription->channelURL();
    const QUuid feedID = subscription->feed()->id();
    SyncingFeed syncing(*this, feedID);
    QPointer<AppController> self(this);
    QList<YouTubeUpload> uploads;
    try {
        uploads = co_await youtube().fetchUploads(channelURL, kFirstListedUpload, kLastListedUpload);
    } catch (const std::exception& error) {
        if (self) {
            Platform::logFailure(QStringLiteral("channel sync"), channelURL, Platform::errorLogText(error));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Switched off, deleted or moved to another feed while the listing ran: what it found is
    // no longer wanted there.
    subscription = context().object<ChannelSubscription>(subscriptionID);
    if (!subscription || !subscription->isEnabled() || !subscription->feed() ||
        subscription->feed()->id() != feedID) {
        co_return;
    }
    PodcastFeed& feed = *subscription->feed();
    QSet<QString> fetched;
    for (const YouTubeUpload& upload : std::as_const(uploads)) {
        fetched.insert(upload.videoID);
    }
    const QDateTime now = m_services.clock.now();
    if (!subscription->baselineSourceIDsRaw()) {
        subscription->setBaselineSourceIDs(fetched);
        subscription->setLastSyncedAt(now);
        saveContext();
        co_return;
    }
    const QSet<QString> baseline = subscription->baselineSourceIDs();
    QSet<QString> inFeed;
    for (const Episode* episode : feed.episodes()) {
        if (episode->sourceIdentifier()) {
            inFeed.insert(*episode->sourceIdentifier());
        }
    }
    QList<YouTubeUpload> fresh;
    for (const YouTubeUpload& upload : std::as_const(uploads)) {
        if (!baseline.contains(upload.videoID) && !inFeed.contains(upload.videoID)) {
            fresh.append(upload);
        }
    }
    subscription->setBaselineSourceIDs(baseline | fetched);
    subscription->setLastSyncedAt(now);
    // Listings put the newest first; queueing from the back makes the oldest download first.
    const ImportFormat format = subscription->preferredFormat();
    for (qsizetype index = std::min<qsizetype>(fresh.size(), kMaxQueuedPerSync) - 1; index >= 0; --index) {
        const YouTubeUpload& upload = fresh.at(index);
        enqueueYouTubeDownload(upload.videoID, upload.url, feed, format, upload.title, true);
    }
    saveContext();
}

} // namespace Wavelore
