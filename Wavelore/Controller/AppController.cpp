#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/MediaConverter.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Controller/FeedDocumentWriter.h"
#include "Wavelore/Controller/LocalAddressCache.h"
#include "Wavelore/Controller/PlaybackSource.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace Wavelore {

AppController::AppController(AppServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_rssService(std::make_unique<RSSService>(m_services.network)),
      m_downloads(std::make_unique<DownloadCoordinator>()),
      m_mediaConverter(std::make_unique<MediaConverter>()),
      m_youtube(std::make_unique<YouTubeService>()),
      m_localAddress(std::make_unique<LocalAddressCache>(m_services.hostNameSources, m_services.localAddressMaxAgeMs)),
      m_documentWriter(std::make_unique<FeedDocumentWriter>())
{
    // Read without writing back: the value came from the setting, and writing the settings
    // file syncs it to disk, which start-up need not wait for.
    m_importFormat = m_services.preferences.defaultImportFormat();

    // The name service may take a while to answer; the interface address serves meanwhile.
    m_localAddress->refresh();
    // Every served document names the machine in its items' addresses: after a move to another
    // network, documents written with the old name would send podcast apps nowhere.
    connect(m_localAddress.get(), &LocalAddressCache::nameChanged, this,
            [this] { startRewritingAllFeeds(std::chrono::milliseconds(0)); });

    // The failures of earlier runs stay listed until the person retries or removes them, and
    // so do the downloads an earlier run ended before they finished.
    restoreFailedDownloads();
    const auto remember = [this] { rememberFailedDownloads(); };
    connect(&m_downloads->downloadQueue(), &DownloadQueue::failedJobsChanged, this, remember);
    connect(&m_downloads->downloadQueue(), &DownloadQueue::jobsChanged, this, remember);
    connect(&m_downloads->downloadQueue(), &DownloadQueue::listedJobChanged, this, remember);

    connect(&m_services.context, &ModelContext::backgroundSaveFailed, this, &AppController::logSaveFailure);
    // An episode that has its video, or its sound, by whatever road it came, leaves no failed
    // attempt at it; nor does an episode a later paste brought leave the failed download of the
    // same item.
    connect(&m_services.context, &ModelContext::modelChanged, this, [this](PersistentModel* model) {
        const auto* episode = dynamic_cast<const Episode*>(model);
        if (!episode || episode->isDeleted()) {
            return;
        }
        if (episode->videoFileName()) {
            forgetFailedVideoVersion(episode->id());
        }
        if (episode->audioFileName()) {
            forgetFailedSound(episode->id());
        }
        // A row of an attempt at the episode's video or sound names the episode as it is now.
        const QList<DownloadJobPtr> jobs = m_downloads->downloadQueue().jobs();
        for (const DownloadJobPtr& job : jobs) {
            if (job->episodeID() == episode->id()) {
                job->setTitle(episode->title());
            }
        }
        if (episode->feed() && episode->sourceIdentifier()) {
            forgetFailedJobs([feedID = episode->feed()->id(), kind = episode->sourceKind(),
                              source = *episode->sourceIdentifier()](const DownloadJob& job) {
                return !job.episodeID() && job.feedID() == feedID && job.sourceKind() == kind &&
                       job.sourceID() == source;
            });
        }
    });

    m_positionTimer.setInterval(kPositionSaveIntervalMs);
    connect(&m_positionTimer, &QTimer::timeout, this, [this] {
        savePlaybackPosition();
        if (!m_playbackRunning) {
            m_positionTimer.stop(); // it ran for a jump while paused
        }
    });
}

void AppController::endWorkAtQuit()
{
    m_endingRun = true;
    m_syncLoopStop.cancel();
    m_runEnds.cancel();
    m_downloads->stopAllWork();
    for (Platform::CancellationToken& extraction : m_audioExtractions) {
        extraction.cancel();
    }
}

AppController::~AppController()
{
    // Ends the automatic sync loop; its sleep would otherwise outlive the controller.
    m_syncLoopStop.cancel();
}

RSSGenerator& AppController::rss()
{
    if (!m_rss) {
        m_rss = std::make_unique<RSSGenerator>(m_services.storage);
    }
    return *m_rss;
}

LocalPodcastServer& AppController::server()
{
    if (!m_server) {
        m_server = std::make_unique<LocalPodcastServer>(m_services.storage, m_services.serverPort,
                                                        m_services.hostNameSources);
    }
    return *m_server;
}

void AppController::saveContext()
{
    // Written on the store's own thread: a change of an episode with long notes rewrites its row,
    // which must not hold the window.
    try {
        m_services.context.saveInBackground();
    } catch (const Platform::Error& error) {
        logSaveFailure(error.message());
    }
}

void AppController::logSaveFailure(const QString& message)
{
    Platform::logLine(QStringLiteral("Wavelore failed to save SQLite context: ") + message);
}

// State ------------------------------------------------------------------------------------

void AppController::setInputText(const QString& text)
{
    assign(m_inputText, text, &AppController::inputTextChanged);
}

void AppController::setImportFormat(ImportFormat format)
{
    assign(m_importFormat, format, &AppController::importFormatChanged);
    m_services.preferences.setDefaultImportFormat(format);
}

void AppController::setSelectedFeedID(const std::optional<QUuid>& id)
{
    assign(m_selectedFeedID, id, &AppController::selectedFeedIDChanged);
}

void AppController::setSelectedEpisodeIDs(const QSet<QUuid>& ids)
{
    assign(m_selectedEpisodeIDs, ids, &AppController::selectedEpisodeIDsChanged);
}

void AppController::setTargetFeedID(const std::optional<QUuid>& id)
{
    assign(m_targetFeedID, id, &AppController::targetFeedIDChanged);
}

void AppController::setPendingImports(int count)
{
    assign(m_pendingImports, count, &AppController::pendingImportsChanged);
}

void AppController::setShowingNewFeed(bool showing)
{
    assign(m_showingNewFeed, showing, &AppController::showingNewFeedChanged);
}

namespace {
// The import bar's source, which the bar itself keeps under this key.
const QString kImportSourceKey = QStringLiteral("importSource");

template <typename T> std::optional<QUuid> idOf(const T* object)
{
    return object ? std::optional<QUuid>(object->id()) : std::nullopt;
}
} // namespace

PodcastFeed* AppController::editingFeed() const
{
    return m_editingFeedID ? context().object<PodcastFeed>(*m_editingFeedID) : nullptr;
}

void AppController::setEditingFeed(PodcastFeed* feed)
{
    assign(m_editingFeedID, idOf(feed), &AppController::editingFeedChanged);
}

Episode* AppController::editingEpisode() const
{
    return m_editingEpisodeID ? context().object<Episode>(*m_editingEpisodeID) : nullptr;
}

void AppController::setEditingEpisode(Episode* episode)
{
    assign(m_editingEpisodeID, idOf(episode), &AppController::editingEpisodeChanged);
}

ChannelSubscription* AppController::viewingChannel() const
{
    return m_viewingChannelID ? context().object<ChannelSubscription>(*m_viewingChannelID) : nullptr;
}

void AppController::setViewingChannel(ChannelSubscription* subscription)
{
    assign(m_viewingChannelID, idOf(subscription), &AppController::viewingChannelChanged);
}

void AppController::setShowingFileImporter(bool showing)
{
    assign(m_showingFileImporter, showing, &AppController::showingFileImporterChanged);
}

void AppController::setShowingDownloads(bool showing)
{
    assign(m_showingDownloads, showing, &AppController::showingDownloadsChanged);
}

void AppController::setIsSyncing(bool syncing)
{
    assign(m_isSyncing, syncing, &AppController::isSyncingChanged);
}

void AppController::setSyncingFeedID(const std::optional<QUuid>& id)
{
    assign(m_syncingFeedID, id, &AppController::syncingFeedIDChanged);
}

void AppController::beginFeedSync(const QUuid& feedID)
{
    if (m_feedSyncs[feedID]++ == 0) {
        m_feedSyncOrder.append(feedID);
    }
    m_syncingFeedID = feedID;
    Q_EMIT syncingFeedIDChanged();
}

void AppController::endFeedSync(const QUuid& feedID)
{
    auto running = m_feedSyncs.find(feedID);
    if (running == m_feedSyncs.end()) {
        return;
    }
    if (--running.value() > 0) {
        return;
    }
    m_feedSyncs.erase(running);
    m_feedSyncOrder.removeOne(feedID);
    if (m_syncingFeedID == feedID) {
        m_syncingFeedID = m_feedSyncOrder.isEmpty() ? std::nullopt : std::optional<QUuid>(m_feedSyncOrder.last());
    }
    Q_EMIT syncingFeedIDChanged();
}

void AppController::setOnlineError(const std::optional<QString>& error)
{
    assign(m_onlineError, error, &AppController::onlineErrorChanged);
}

void AppController::setImportError(const std::optional<QString>& error)
{
    assign(m_importError, error, &AppController::importErrorChanged);
}

void AppController::setActionFailure(const std::optional<ActionFailure>& failure)
{
    assign(m_actionFailure, failure, &AppController::actionFailureChanged);
}

void AppController::setServerError(const std::optional<QString>& error)
{
    assign(m_serverError, error, &AppController::serverErrorChanged);
}

bool AppController::ensureServerRunning()
{
    if (!server().isRunning()) {
        server().start();
    }
    if (server().isRunning()) {
        return true;
    }
    setServerError(QStringLiteral("The local podcast server could not start (%1), so podcast apps cannot reach your "
                                  "feeds.\n\nQuit the program that uses this port, then relaunch Wavelore.")
                       .arg(server().startError().value_or(QStringLiteral("unknown error"))));
    return false;
}

void AppController::setShowingOnlineError(bool showing)
{
    if (!showing) {
        setOnlineError(std::nullopt);
    }
}

void AppController::setPublishingFeedIDs(const QSet<QUuid>& ids)
{
    assign(m_publishingFeedIDs, ids, &AppController::publishingFeedIDsChanged);
}

// Lifecycle --------------------------------------------------------------------------------

Episode* AppController::episodeForMediaURL(const std::optional<QUrl>& url) const
{
    if (!url || !url->isLocalFile()) {
        return nullptr;
    }
    const QString folderName = QFileInfo(QFileInfo(url->toLocalFile()).path()).fileName();
    const std::optional<QUuid> id = uuidFromText(folderName);
    return id ? context().object<Episode>(*id) : nullptr;
}

void AppController::savePlaybackPosition()
{
    Episode* episode = episodeForMediaURL(currentPlayerURL());
    if (!episode) {
        return;
    }
    const double time = m_services.playback->currentTime();
    const double duration = m_services.playback->duration();
    const double position = (duration > 0 && time >= duration - 1) ? 0 : time;
    if (episode->playbackPositionSeconds() == position) {
        return; // a paused player would otherwise save every five seconds for nothing
    }
    episode->setPlaybackPositionSeconds(position);
    saveContext();
}

void AppController::setPlaybackRunning(bool playing)
{
    m_playbackRunning = playing;
    if (playing) {
        if (!m_positionTimer.isActive()) {
            m_positionTimer.start();
        }
        return;
    }
    m_positionTimer.stop();
    savePlaybackPosition();
}

void AppController::playbackTimeMoved()
{
    if (!m_playbackRunning && !m_positionTimer.isActive()) {
        m_positionTimer.start();
    }
}

void AppController::selectEpisode(const Episode& episode)
{
    setSelectedFeedID(idOf(episode.feed()));
    setSelectedEpisodeIDs({episode.id()});
}

void AppController::editSelectedEpisode(PodcastFeed* feed)
{
    const std::vector<Episode*> selected = selectedEpisodes(feed);
    if (selected.empty() || m_selectedEpisodeIDs.size() != 1) {
        return;
    }
    setEditingEpisode(selected.front());
}

void AppController::processSelectedEpisodes(PodcastFeed* feed)
{
    if (!m_services.processing) {
        return;
    }
    for (const Episode* episode : selectedEpisodes(feed)) {
        EpisodeProcessing* processing = m_services.processing;
        const QUuid id = episode->id();
        Platform::startDetached([processing, id] { return processing->processEpisode(id); },
                                QStringLiteral("episode processing"), QStringLiteral("episode ") + uuidText(id));
    }
}

void AppController::selectAllEpisodes(PodcastFeed* feed)
{
    if (!feed) {
        return;
    }
    QSet<QUuid> ids;
    for (const Episode* episode : feed->episodes()) {
        ids.insert(episode->id());
    }
    setSelectedEpisodeIDs(ids);
}

void AppController::completeOnboarding(std::optional<OnboardingSource> source)
{
    // Only the first completion turns on start at login: redoing onboarding must not undo the
    // user's later choice to switch it off.
    const bool firstCompletion = !m_services.preferences.hasCompletedOnboarding();
    m_services.preferences.setHasCompletedOnboarding(true);
    if (firstCompletion) {
        Preferences::setLaunchAtLogin(true);
    }
    if (source == OnboardingSource::files) {
        setShowingFileImporter(true);
    } else if (source == OnboardingSource::everywhere) {
        setShowingNewFeed(true);
    }
    m_services.windows.openWindow(QStringLiteral("main"));
    // The source is chosen once the main window is up, so that the choice reaches its import bar
    // as a change, as a choice in its toolbar does, and the cursor waits in that source's field.
    if (source == OnboardingSource::youtube) {
        m_services.settings.setString(kImportSourceKey, rawValue(ImportSource::youtube));
    } else if (source == OnboardingSource::rss) {
        m_services.settings.setString(kImportSourceKey, rawValue(ImportSource::rss));
    }
    m_services.windows.closeWindow(QStringLiteral("onboarding"));
}

} // namespace Wavelore

namespace Wavelore {

void AppController::startRewritingAllFeeds(std::chrono::milliseconds after)
{
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self, after]() -> QCoro::Task<> {
            if (after.count() > 0) {
                co_await QCoro::sleepFor(after);
            }
            if (self) {
                co_await self->rewriteAllFeeds();
            }
        },
        QStringLiteral("feed rewrite"), QStringLiteral("all feeds"));
}

void AppController::startUp()
{
    if (m_startUpHeld) {
        m_startUpOwed = true;
        return;
    }
    ensureServerRunning();
    // Building every feed's document takes a while in a large library; the pause lets the
    // window paint first. The documents on disk stay served meanwhile.
    startRewritingAllFeeds(std::chrono::milliseconds(500));
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->prepareSearchTexts();
            }
        },
        QStringLiteral("search texts"), QStringLiteral("all episodes"));
    routeNotificationClicks();
    startUpSync();
}

void AppController::releaseStartUp()
{
    m_startUpHeld = false;
    if (std::exchange(m_startUpOwed, false)) {
        startUp();
    }
}

} // namespace Wavelore
