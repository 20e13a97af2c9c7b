#pragma once

#include "BrindleKit/PlayerMarker.h"
#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Controller/AppServices.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Processing/ProcessingHost.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Subscriptions/PodcastDirectory.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Wavelore {

class ChannelSubscription;
class DownloadCoordinator;
class DownloadJob;
class Episode;
class FeedDocumentWriter;
class LocalAddressCache;
class MediaConverter;
class PodcastFeed;
class RSSGenerator;
class RSSService;
class YouTubeService;
struct YouTubeChannelInfo;
struct YouTubeMetadata;
struct YouTubeSource;

// The first action picked in onboarding.
enum class OnboardingSource { youtube, rss, files, everywhere };

// The author, category, type and language the feed editor hands over.
struct FeedMetadata {
    QString author;
    QString category;
    QString type;
    FeedLanguage language = FeedLanguage::english;
};

// One row of the search results: a feed and its matching episodes, newest first.
struct FeedSearchResult {
    PodcastFeed* feed = nullptr;
    std::vector<Episode*> episodes;
};

// The same, by id, as a search run in the background hands it over; each episode with the part
// of its description its row shows (Episode::searchSnippet of the query).
struct FoundFeed {
    struct Found {
        QUuid episodeID;
        std::optional<StyledText> snippet;
    };
    QUuid feedID;
    std::vector<Found> episodes;
};

// The one controller of the program: the user-interface state that several windows share and
// every operation on the library that a window, a command or a background task asks for.
// It holds no widget, so tests drive it headless.
//
// Members are split by topic into AppController+<Topic>.cpp files. State that views observe
// is a Qt property whose setter stores an equal value without emitting its signal.
//
// Main thread only. Across an await, operations hold ids and look their objects up again
// afterwards; an object deleted meanwhile ends the operation quietly.
class AppController : public QObject, public ProcessingHost {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool showingNewFeed READ showingNewFeed WRITE setShowingNewFeed NOTIFY showingNewFeedChanged)
    Q_PROPERTY(bool showingFileImporter READ showingFileImporter WRITE setShowingFileImporter NOTIFY
                   showingFileImporterChanged)
    Q_PROPERTY(bool showingDownloads READ showingDownloads WRITE setShowingDownloads NOTIFY showingDownloadsChanged)
    Q_PROPERTY(int pendingImports READ pendingImports WRITE setPendingImports NOTIFY pendingImportsChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing WRITE setIsSyncing NOTIFY isSyncingChanged)

public:
    // How often the position is saved while an episode plays.
    static constexpr int kPositionSaveIntervalMs = 5000;

    explicit AppController(AppServices services, QObject* parent = nullptr);
    ~AppController() override;

    const AppServices& services() const { return m_services; }
    ModelContext& context() const override { return m_services.context; }
    StorageManager& storage() const override { return m_services.storage; }
    Platform::Clock& clock() const override { return m_services.clock; }
    QNetworkAccessManager& network() const override { return m_services.network; }
    Platform::SettingsStore& settings() const override { return m_services.settings; }
    Preferences& preferences() const override { return m_services.preferences; }

    // Services ---------------------------------------------------------------------------
    RSSService& rssService() const { return *m_rssService; }
    DownloadCoordinator& downloads() const { return *m_downloads; }
    MediaConverter& mediaConverter() const { return *m_mediaConverter; }
    YouTubeService& youtube() const { return *m_youtube; }
    // The feed document writer and the local server, made on first use.
    RSSGenerator& rss();
    LocalPodcastServer& server();

    // Saves the library on the store's own thread (ModelContext::saveInBackground); a failure is
    // logged and the caller goes on (the changes stay pending).
    void saveContext() override;

    // State ------------------------------------------------------------------------------
    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    ImportFormat importFormat() const { return m_importFormat; }
    // Also stores the format as the default of the next run, equal or not.
    void setImportFormat(ImportFormat format);
    const std::optional<QUuid>& selectedFeedID() const { return m_selectedFeedID; }
    void setSelectedFeedID(const std::optional<QUuid>& id);
    const QSet<QUuid>& selectedEpisodeIDs() const { return m_selectedEpisodeIDs; }
    void setSelectedEpisodeIDs(const QSet<QUuid>& ids);
    const std::optional<QUuid>& targetFeedID() const { return m_targetFeedID; }
    void setTargetFeedID(const std::optional<QUuid>& id);
    int pendingImports() const { return m_pendingImports; }
    void setPendingImports(int count);
    bool showingNewFeed() const { return m_showingNewFeed; }
    void setShowingNewFeed(bool showing);
    // The sheets hold ids: an object deleted while its sheet is up reads as none.
    PodcastFeed* editingFeed() const;
    void setEditingFeed(PodcastFeed* feed);
    Episode* editingEpisode() const;
    void setEditingEpisode(Episode* episode);
    ChannelSubscription* viewingChannel() const;
    void setViewingChannel(ChannelSubscription* subscription);
    bool showingFileImporter() const { return m_showingFileImporter; }
    void setShowingFileImporter(bool showing);
    bool showingDownloads() const { return m_showingDownloads; }
    void setShowingDownloads(bool showing);
    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing);
    const std::optional<QUuid>& syncingFeedID() const { return m_syncingFeedID; }
    void setSyncingFeedID(const std::optional<QUuid>& id);
    // A check of one feed's source starts or ends. Several run at once (an OPML import runs
    // five first syncs side by side): a feed is marked while any check of it runs, and
    // syncingFeedID names the feed checked last among those still running. Each change of the
    // marks emits syncingFeedIDChanged.
    void beginFeedSync(const QUuid& feedID);
    void endFeedSync(const QUuid& feedID);
    bool isSyncingFeed(const QUuid& feedID) const
    {
        return m_syncingFeedID == feedID || m_feedSyncs.contains(feedID);
    }
    const std::optional<QString>& onlineError() const { return m_onlineError; }
    void setOnlineError(const std::optional<QString>& error);
    // True while there is an online error; setting false clears it, setting true does nothing.
    bool showingOnlineError() const { return m_onlineError.has_value(); }
    void setShowingOnlineError(bool showing);
    // Why the last import the person started (a pasted or dropped link, a feed address, an OPML
    // list) failed, in words that say what to do; the window shows it where they acted and
    // clears it when it is read.
    const std::optional<QString>& importError() const { return m_importError; }
    void setImportError(const std::optional<QString>& error);
    // Why the local podcast server is not running, in words that say what to do; set when its
    // start fails (at start-up, or when a local link is asked for), cleared when read.
    const std::optional<QString>& serverError() const { return m_serverError; }
    void setServerError(const std::optional<QString>& error);
    // Why something else the person did on an episode (an export, a move to another feed)
    // failed: the message's title ("Couldn't export") and, in words that say what to do, the
    // reason; the main window shows it and clears it when it is read.
    struct ActionFailure {
        QString title;
        QString text;
        bool operator==(const ActionFailure&) const = default;
    };
    const std::optional<ActionFailure>& actionFailure() const { return m_actionFailure; }
    void setActionFailure(const std::optional<ActionFailure>& failure);
    // Starts the local server unless it runs; a failure sets serverError. True when it runs.
    bool ensureServerRunning();
    const QSet<QUuid>& publishingFeedIDs() const { return m_publishingFeedIDs; }
    void setPublishingFeedIDs(const QSet<QUuid>& ids);

    // Lifecycle (AppController.cpp) --------------------------------------------------------
    // The episode whose folder holds the file; none for a file outside an episode folder or
    // of a deleted episode.
    Episode* episodeForMediaURL(const std::optional<QUrl>& url) const;
    // Stores where the player stands in the playing episode (0 when within a second of the end).
    void savePlaybackPosition() override;
    // The shell tells when the player starts or stops playing: the position is saved every few
    // seconds only while it plays, and once more when it stops, so an idle program wakes for nothing.
    void setPlaybackRunning(bool playing);
    // The shell tells when the position jumps while the player is paused (a seek): it is saved
    // once, within the same few seconds, and nothing runs afterwards.
    void playbackTimeMoved();
    bool isSavingPlaybackPosition() const { return m_positionTimer.isActive(); }
    void selectEpisode(const Episode& episode);
    void editSelectedEpisode(PodcastFeed* feed);
    void processSelectedEpisodes(PodcastFeed* feed);
    void selectAllEpisodes(PodcastFeed* feed);
    void completeOnboarding(std::optional<OnboardingSource> source);
    // The work each showing of the main window starts: the local server, every feed's document,
    // the routing of notification clicks, retention and (once) the automatic sync. Safe to call
    // again.
    void startUp();
    // While held, startUp() only notes that it was asked for; the release runs it then. The
    // program holds it until its library is known to be whole.
    void holdStartUp() { m_startUpHeld = true; }
    void releaseStartUp();
    // Removes what an earlier run of the program left unfinished in the library (see the two
    // sweeps below), and the feeds its cut-short first downloads had made. The listing decides
    // what goes, so it must run before any work of this run can start, which then owns staged
    // files and episode folders of its own: the program calls it once, as it is assembled. Later
    // calls do nothing.
    void sweepLeftoversOfEarlierRuns();
    // The program is ending: every long piece of work of the controller (downloads with their
    // conversions, imports with their copies) is cancelled where it is, and the downloads and
    // imports that had not finished stay remembered, to be shown at the next start as failed,
    // with Retry. What it leaves in the library is removed by the next start's sweep.
    void endWorkAtQuit();

    // Processing (AppController+Processing.cpp) ---------------------------------------------
    // The pipeline is made over the controller, so it is attached after both exist. It also
    // keeps the release schedule (AppServices::scheduleRSSRelease) when none was given.
    void setProcessing(EpisodeProcessing* processing);
    // One pass of the sponsor-segment re-check over the watched episodes; start-up runs it 15 s
    // after the main window is first shown, and every full sync at its end. Without a pipeline
    // it does nothing.
    QCoro::Task<> refreshSponsorSegments();

    // Feeds (AppController+Feeds.cpp) ------------------------------------------------------
    // The feed of that title (case-insensitive), made when there is none.
    PodcastFeed* findOrCreateFeed(const QString& title);
    // Rewrites the feed's document (on the thread pool, in order per feed) and uploads it when
    // the feed is online. A deleted feed is left alone.
    void feedDidChange(PodcastFeed* feed) override;
    void holdFeedWrites(const QUuid& feedID) override;
    void releaseFeedWrites(const QUuid& feedID) override;
    // feedDidChange for every feed, one feed per turn of the event loop (start-up uses it).
    QCoro::Task<> rewriteAllFeeds();
    // The same, started on its own after the pause given.
    void startRewritingAllFeeds(std::chrono::milliseconds after);
    // Reads on the pool the notes the library's load left in the store for these episodes, so
    // the passes that read every description never read a long one on the main thread.
    QCoro::Task<> loadStoredDescriptions(std::vector<const Episode*> episodes);
    double nextFeedSortIndex() const;
    std::optional<QUrl> feedArtworkURL(const PodcastFeed& feed) const;
    // A slug for a new feed that no other feed has: the title's slug, else with "-2", "-3", …
    QString uniqueSlug(const QString& title) const;
    PodcastFeed* createFeed(const QString& title, const QString& description,
                            const std::optional<QString>& artworkPath, const FeedMetadata& metadata);
    void applyFeedMetadata(PodcastFeed& feed, const FeedMetadata& metadata);
    // Stores the picture, centred on a black square, as the feed's artwork; false (and nothing
    // changed) when it cannot be read, decoded or stored, the feed was deleted meanwhile, or a
    // later call for the feed superseded it. The picture is read, drawn, encoded and written off
    // the main thread.
    QCoro::Task<bool> setFeedArtwork(PodcastFeed& feed, QString imagePath);
    // setFeedArtwork without waiting for it (the feed editors use it).
    void startFeedArtwork(const PodcastFeed& feed, const QString& imagePath);
    std::optional<QString> chooseImageFile(const QString& message);
    // The name patterns of the artwork formats this machine's image reader decodes (JPEG, PNG,
    // and HEIC/HEIF only when a plugin reads them), for the artwork panel.
    static QStringList artworkNamePatterns();
    // Renumbers the feeds 0, 1, 2, … after moving the rows at `sources` before the row at
    // `destination` (the end when it equals the count).
    void moveFeeds(const std::vector<PodcastFeed*>& feeds, const QList<int>& sources, int destination);
    // Deletes the feed, its episodes and files; its failed downloads leave the list with it, as
    // the person has acted on them.
    void deleteFeed(PodcastFeed* feed);
    // Completes when every document write and removal started so far has ended.
    QCoro::Task<> feedWritesFinished();

    // Publishing (AppController+Publishing.cpp) --------------------------------------------
    void setFeedOnline(PodcastFeed* feed, bool online);
    // Rewrites the feed, then puts its address (or the app's subscribe link) on the clipboard.
    void openFeedURL(PodcastFeed* feed, PreferredPodcastApp app, bool preferLocal);
    // The local server's base URL from the cached host name.
    QUrl localBaseURL();
    QUrl localFeedURL(const PodcastFeed& feed);
    // None while online hosting is not configured.
    std::optional<QUrl> onlineFeedURL(const PodcastFeed& feed) const;
    // Looks the local host name up again off the main thread.
    void refreshLocalAddress();

    // Selection (AppController+Selection.cpp) ----------------------------------------------
    PodcastFeed* selectedFeed(const std::vector<PodcastFeed*>& feeds) const;
    Episode* selectedEpisode(const std::vector<PodcastFeed*>& feeds) const;
    void validateSelection(const std::vector<PodcastFeed*>& feeds);
    void selectFeedOfSelectedEpisode(const std::vector<PodcastFeed*>& feeds);
    QString feedRowSubtitle(const PodcastFeed& feed) const;
    std::vector<FeedSearchResult> searchEpisodes(const QString& query, const std::vector<PodcastFeed*>& feeds) const;
    // searchEpisodes with the texts read on the thread pool, so a keystroke never waits on the
    // library's texts: the main thread only gathers the episodes. Each episode's texts are read
    // from the searchable copy kept with it, made on the pool the first time (or when its texts
    // changed) and kept. Feeds deleted meanwhile are left out. None when cancelled.
    QCoro::Task<std::optional<std::vector<FoundFeed>>> searchEpisodesInBackground(QString query,
                                                                                  std::vector<QUuid> feedIDs,
                                                                                  Platform::CancellationToken cancel);
    // Makes, on the pool, the searchable copy of every episode that has none for its current
    // texts, and keeps it with the episode, so the first keystroke of a search does not wait for
    // (or compete with) the folding of long descriptions.
    QCoro::Task<> prepareSearchTexts();
    // Every feed in sidebar order (ascending sort index).
    std::vector<PodcastFeed*> feedsInDisplayOrder() const;

    // File locations (AppController+Files.cpp) ---------------------------------------------
    std::optional<QUrl> mediaURL(const Episode& episode, MediaKind kind) const override;
    std::optional<QUrl> episodeThumbnailURL(const Episode& episode) const override;
    std::optional<QUrl> currentPlayerURL() const override;
    std::vector<Episode*> selectedEpisodes(const PodcastFeed* feed) const;
    // The live episodes with these ids, in the order of the ids.
    std::vector<Episode*> episodesWithIDs(const QList<QUuid>& ids) const;

    // Imports (AppController+Imports.cpp) --------------------------------------------------
    // The import bar's paste: the clipboard's text goes into the bar and is submitted.
    void pasteAndImport(const std::vector<PodcastFeed*>& feeds);
    // Imports the bar's text into the picked destination among `feeds` and clears the bar.
    void submitImport(const std::vector<PodcastFeed*>& feeds);
    // A video link becomes a download job (into the target, else its channel's feed) in the
    // format given, else the bar's; a channel or playlist link a subscription. A video the feed
    // holds already is selected and gets the track the format asks for that it lacks. Never
    // throws: failures are logged and told.
    QCoro::Task<> importURL(QString text, std::optional<QUuid> targetFeedID,
                            std::optional<ImportFormat> format = std::nullopt);
    // The picked destination, else the selected feed, among `feeds`.
    PodcastFeed* importTargetFeed(const std::vector<PodcastFeed*>& feeds) const;
    QCoro::Task<> runImportLocalFiles(QStringList paths, std::optional<QUuid> targetFeedID);
    // Dropped files are imported as media; dropped web links one after another as video-site
    // links or, when the video site does not take them, as podcast feed addresses.
    void handleDrop(const QList<QUrl>& urls, const std::vector<PodcastFeed*>& feeds);
    // Each file becomes an episode of the target feed (else "General"), converted to MP3 or
    // MP4; a file that fails is logged, leaves nothing behind, and the next is taken. Until a
    // file is an episode or has failed, it is remembered: should the program end first, the next
    // start tells it as not imported, with Retry.
    QCoro::Task<> importLocalFiles(QStringList paths, std::optional<QUuid> targetFeedID);

    // Video download jobs (AppController+VideoJobs.cpp) -----------------------------------------
    // Queues a job that turns the video into a new episode of the feed, unless the video is
    // being fetched already or the feed holds it.
    void enqueueYouTubeDownload(const QString& videoID, const QUrl& url, const PodcastFeed& feed, ImportFormat format,
                                const std::optional<QString>& title, bool fromSync);
    // Follows the download a pasted link started: its failure is told as an alert unless its
    // feed is the one on screen (where its red row shows), and its failure or cancellation
    // removes the feed the paste created, while that feed is still empty (then the failure is
    // always told, its row having no feed to show in).
    void followPastedLinkDownload(const QString& link, const QString& videoID, std::optional<QUuid> createdFeedID);
    // Whether the feed was made by a pasted link and still waits for its first episode: a
    // listed download into it is one of its first, and it holds no episode.
    bool isFeedOfFirstDownloads(const QUuid& feedID) const;
    // Queues a job that adds the video track to a video-site episode that has none.
    void enqueueVideoDownload(const Episode& episode);
    // Whether a video version of the episode is on its way: its download queued or running, or
    // the download waiting to be cut and stored. A second one is not queued meanwhile.
    bool isFetchingVideoVersion(const Episode& episode) const;
    // Gives the feed its channel's avatar as artwork (looking the channel up when the video's
    // metadata names no avatar). Never throws but the token's cancellation.
    QCoro::Task<> adoptChannelAvatar(YouTubeMetadata metadata, QUuid feedID, Platform::CancellationToken token = {});
    // Fetches the avatar and stores it as the feed's artwork; records the avatar's address in
    // any case and saves. False when the feed was deleted meanwhile.
    QCoro::Task<bool> storeChannelAvatar(QUrl avatarURL, QUuid feedID, Platform::CancellationToken token = {});

    // New episodes (AppController+NewEpisodes.cpp) -------------------------------------------
    // Brings a stored file into the form feeds serve (MP4 for video, MP3 otherwise) beside
    // the source; throws "Could not convert <name> to MP3|MP4" when the conversion fails. A
    // cancelled token stops the conversion at once and throws the cancellation error.
    QCoro::Task<StoredFile> convertMedia(StoredFile file, bool video, Platform::CancellationToken token = {});
    // The retention settings a new episode starts with.
    void applyNewEpisodeDefaults(Episode& episode) const;
    // The desktop notification of an episode that arrived by itself.
    void announceNewEpisode(const Episode& episode, const PodcastFeed& feed);
    // A click on a new-episode notification: selects the episode and brings up the main window.
    void openEpisodeFromNotification(const QString& key);
    // From now on a click on a notification opens its episode (start-up calls this).
    void routeNotificationClicks();

    // Channel subscriptions (AppController+Subscriptions.cpp) -------------------------------
    // The comparison form of a channel address: no blanks, lower case, no scheme, no tab suffix.
    static QString normalizedChannelURL(const QString& text);
    ChannelSubscription* subscriptionMatching(const PodcastFeed& feed, const YouTubeChannelInfo& info) const;
    // Refreshes the feed's subscription of the channel, or makes a disabled one.
    void ensureSubscription(const YouTubeChannelInfo& info, PodcastFeed& feed);
    // Subscribes the feed (else the channel's own feed) to the channel and switches it on.
    QCoro::Task<> subscribeToChannel(YouTubeChannelInfo info, std::optional<QUuid> feedID);
    void setSubscriptionEnabled(ChannelSubscription& subscription, bool enabled);
    // Downloads already queued keep their format.
    void setSubscriptionFormat(ChannelSubscription& subscription, ImportFormat format);
    // Touches the feed and deletes the subscription; the feed and its episodes stay.
    void deleteSubscription(ChannelSubscription* subscription);
    // "Syncing now…", "Sync off", "Watching new uploads" or "Watching · synced <when>".
    QString subscriptionStatusText(const ChannelSubscription& subscription) const;

    // Start-up and automatic sync (AppController+Sync.cpp) ------------------------------------
    // How long after the first start-up the automatic sync first looks, and how long it waits
    // after finding the library busy.
    static constexpr std::chrono::seconds kFirstSyncDelay{15};
    static constexpr std::chrono::seconds kBusyRetryDelay{60};
    // At most this many new uploads or items are queued per subscription and pass.
    static constexpr int kMaxQueuedPerSync = 25;
    // Checks every enabled subscription in turn, then applies retention. A call while a pass
    // runs returns at once.
    QCoro::Task<> syncAllSubscriptions();
    // Queues the new uploads of a channel or playlist subscription (the first check only
    // records what is there). Never throws.
    QCoro::Task<> syncChannel(QUuid subscriptionID);
    // True while a sync pass, an import, a download or a processing run is going on.
    bool isLibraryBusy() const;
    // The machine woke from suspend: the automatic sync looks again at once, so a pass that
    // fell due while asleep runs now.
    void systemDidWake();
    // Removes the folders of deleted feeds and episodes that an earlier run left behind, off the
    // main thread.
    void sweepDeletedFeedFolders();
    // Removes, off the main thread, what an interrupted import, download or conversion left in
    // the feeds' folders: the unfinished files of the program's own writers (staged and
    // partial files) and episode folders that no stored episode owns and that hold nothing else.
    // A folder no episode owns that holds anything else stays, with the log naming it.
    void sweepUnownedEpisodeFiles();
    // Removes the feeds that pasted links made for first downloads an earlier run cut short, as
    // the failure of such a download removes its feed: each one that holds no episode and that
    // no other listed download goes to.
    void removeFeedsOfCutShortFirstDownloads();
    bool m_sweptLeftovers = false;
    bool m_startUpHeld = false;
    bool m_startUpOwed = false;
    // Takes a folder of the library out of its place at once, by renaming it to a hidden
    // ".deleted-" folder under Feeds, and removes its tree on the thread pool (start-up sweeps
    // what a crash or a failed removal leaves there). A folder that cannot be renamed is removed
    // in place, also off the main thread. Nothing happens when there is no folder.
    void discardFolder(const QString& folder);
    // Takes the unfinished mark out of a new episode's folder once the episode is in the store.
    void markEpisodeFolderFinished(const QString& folder);
    // Deletes the feed, its episodes and files, and leaves the failed downloads of the feed listed
    // (a pasted link's failed first download takes the feed it made, and stays told).
    void removeFeed(PodcastFeed* feed);

    // Retention (AppController+Retention.cpp) ----------------------------------------------------
    // Switching retention on under the age policy starts a fresh period.
    void setAutoDelete(Episode& episode, bool enabled);
    // Deletes the episodes whose expiry date has passed.
    void deleteExpiredEpisodes();
    // Keeps the newest unprotected episodes of each feed up to the keep count.
    void enforceKeepCount();
    // Deletes the kept uncut originals whose expiry date has passed.
    void pruneExpiredOriginals();
    // The policy's rule, then the pruning of originals.
    void applyRetention();

    // Podcast subscriptions (AppController+RSS.cpp) ------------------------------------------
    // The three routes into a subscription: fetch the feed, subscribe the target feed (else the
    // feed of the channel's title) and queue one item. Never throw: failures are logged, and
    // each hands back the failure (none when it subscribed or was ended).
    struct SubscribeFailure {
        QString message;
        // The feed's document arrived whole (it could not be read, or the server refused it
        // with a status): the connection is not to blame.
        bool documentArrived = false;
    };
    QCoro::Task<std::optional<SubscribeFailure>> subscribeToFeedURL(QUrl url, std::optional<QUuid> targetFeedID);
    QCoro::Task<std::optional<SubscribeFailure>> subscribeToDirectoryPodcast(ITunesPodcast podcast,
                                                                             std::optional<QUuid> targetFeedID);
    QCoro::Task<std::optional<SubscribeFailure>> subscribeToDirectoryEpisode(ITunesEpisodeHit hit,
                                                                             std::optional<QUuid> targetFeedID);
    // Fills the feed's empty metadata and artwork from the channel, finds or makes its RSS
    // subscription and, with enableAndSync, switches it on and records its baseline. The id of
    // the feed that holds the subscription; none when the target feed was deleted meanwhile.
    QCoro::Task<std::optional<QUuid>> subscribeToRSSChannel(RSSChannel channel, QUrl feedURL,
                                                            std::optional<ITunesPodcast> podcast,
                                                            std::optional<QUuid> targetFeedID, bool enableAndSync);
    ChannelSubscription* createRSSSubscription(const QString& feedURL, const RSSChannel& channel, PodcastFeed& feed);
    // Refetches the subscription's feed: the first run records the baseline, later runs queue
    // the new recent items (at most 25, oldest first). Never throws.
    QCoro::Task<> syncRSSSubscription(QUuid subscriptionID);

    // Failed downloads (AppController+Retry.cpp) ----------------------------------------------
    // Whether a failed job can be tried again: its podcast feed, or the episode it adds a video
    // to, is still there (a pasted video's link is imported again when its feed went, unless the
    // person deleted that feed before the job ran).
    bool canRetryDownload(const DownloadJob& job) const;
    // Takes the failed job off the list and queues its download again (a podcast item is looked
    // up again in its feed, whose address may now give a working file).
    void retryDownload(const QUuid& jobID);
    // The file that keeps the failed downloads between runs, so that each stays told until the
    // person retries or removes it.
    QString failedDownloadsPath() const;

    // RSS item download jobs (AppController+RSSJobs.cpp) ----------------------------------------
    // Queues a job that turns the item into a new episode of the feed, unless a job for the
    // item is queued or running or the feed holds it already. The job runs runRSSItemJob.
    void enqueueRSSItem(const RSSItem& item, const QUrl& feedURL, const PodcastFeed& feed,
                        const std::optional<QString>& title, bool fromSync);

    // Import-bar podcast search and the RSS browser (AppController+RSS.cpp) -----------------------
    const QString& rssSearchQuery() const { return m_rssSearchQuery; }
    void setRssSearchQuery(const QString& query);
    const QList<RSSSearchResult>& rssSearchSuggestions() const { return m_rssSearchSuggestions; }
    void setRssSearchSuggestions(const QList<RSSSearchResult>& suggestions);
    // The text of invisible tag characters that stands for a suggestion in the text field.
    static QString invisibleTagCharacters(const QString& text);
    static QString suggestionMarker(const RSSSearchResult& suggestion);
    // Searches the directory for the query after a 0.25 s pause; a newer call (the text
    // changed) cancels the older one. A picked suggestion's marker subscribes it instead.
    QCoro::Task<> refreshRSSSuggestions(std::vector<PodcastFeed*> feeds);
    void submitRSSInput(const std::vector<PodcastFeed*>& feeds);
    void pasteRSSInput(const std::vector<PodcastFeed*>& feeds);
    // An http(s) address with a dotted host, else none.
    static std::optional<QUrl> feedURLFromInput(const QString& text);
    // The browser's channel, loading flag, error and queued guids, and the subscription they
    // belong to: a load for one subscription never fills the browser of another.
    const std::optional<RSSChannel>& rssBrowserChannel() const { return m_rssBrowserChannel; }
    bool rssBrowserIsLoading() const { return m_rssBrowserIsLoading; }
    const std::optional<QString>& rssBrowserError() const { return m_rssBrowserError; }
    const QSet<QString>& rssBrowserQueued() const { return m_rssBrowserQueued; }
    const std::optional<QUuid>& rssBrowserSubscriptionID() const { return m_rssBrowserSubscriptionID; }
    QCoro::Task<> loadRSSBrowser(QUuid subscriptionID);
    // Queues the item into the subscription's feed; only for the subscription the browser shows.
    void queueRSSBrowserItem(const RSSItem& item, const ChannelSubscription& subscription);
    std::optional<QUrl> rssBrowserFallbackArtworkURL(const RSSChannel& channel,
                                                     const ChannelSubscription& subscription) const;
    bool isRSSItemImported(const RSSItem& item, const ChannelSubscription& subscription) const;

    // OPML (AppController+OPML.cpp) -------------------------------------------------------------
    // Asks for an OPML file and subscribes to its feeds, at most five at a time.
    void importOPML();
    // Subscribes to the entries' feeds, at most five at a time, in list order.
    QCoro::Task<> importOPMLEntries(QList<OPMLEntry> entries);
    // Asks where to save and writes the address of every feed as an OPML list.
    void exportOPML();
    // The export's entries: every feed with its online address, else its local one.
    QList<OPMLEntry> opmlExportEntries();

    // Episode operations (AppController+Episodes.cpp) --------------------------------------
    // Attaches the video-site link on the clipboard to the episode; processes the episode when
    // it had no video link before.
    void pasteYouTubeLink(Episode* episode);
    // Gives the episode's media files names after the new title (the editor saves afterwards).
    // A name that another file of the episode holds is left alone: no file is ever replaced.
    void renameEpisodeFiles(Episode& episode, const QString& newTitle);
    std::optional<StoredFile> renameMediaFile(const std::optional<QString>& fileName,
                                              const std::optional<QString>& otherFileName, const QString& newTitle,
                                              const PodcastFeed& feed, const Episode& episode);
    // Moves the episode's folder into the target feed's, then assigns the episode to it. A
    // move that fails leaves the files and the episode where they were.
    QCoro::Task<> moveEpisode(Episode* episode, PodcastFeed* target);
    // Deletes the episodes with their folders, saves once and rewrites each touched feed once.
    void deleteEpisodes(const std::vector<Episode*>& episodes);
    // Saves the position, clears the markers and empties the player when it plays a file of
    // one of those episodes.
    void stopPlaybackIfPlaying(const QSet<QUuid>& episodeIDs);
    void revealEpisodeInFinder(const Episode& episode);
    void revealFeedInFinder(const PodcastFeed& feed);
    // Asks where to save a copy of the episode's file and writes it there.
    QCoro::Task<> exportEpisode(Episode* episode, MediaKind kind);

    // Playback (AppController+Playback.cpp) ------------------------------------------------
    // Loads the episode (its video when it has one) into the player and fills the markers
    // from its best chapter source.
    void playEpisode(Episode* episode);
    const QList<Brindle::PlayerMarker>& playerMarkers() const { return m_playerMarkers; }
    // Every assignment notifies, equal or not.
    void setPlayerMarkers(const QList<Brindle::PlayerMarker>& markers);

    // Tracks (AppController+Tracks.cpp) ----------------------------------------------------
    // Makes an MP3 of a video-only episode's sound. One extraction per episode at a time.
    QCoro::Task<> extractAudio(Episode* episode);
    // The same, stopped by `token`; why no sound came, in words whose way to try again is
    // `again` ("choose Retry"). None once the sound is made, or no longer wanted.
    QCoro::Task<std::optional<ActionFailure>> makeSoundOfVideo(QUuid episodeID, Platform::CancellationToken token,
                                                               QString again);
    // What a person reads when the sound of "title" could not be made from its `video` into
    // `folder`: the folder and the system's reason when the write failed (`unwritten`), else
    // whether the video has any sound at all.
    static QCoro::Task<ActionFailure> soundNotMade(QString title, QString folder, QString video,
                                                   std::optional<QString> unwritten, QString again);
    bool isExtractingAudio(const QUuid& episodeID) const { return m_audioExtractions.contains(episodeID); }
    // Removes one track, or the whole episode when that track is its only media.
    void deleteMediaKind(Episode* episode, MediaKind kind);

    // Episode state (AppController+EpisodeState.cpp) ----------------------------------------
    // Shows or hides the episodes in their feeds; episodes already so are left alone, and
    // nothing happens when none differs. Drops any pending release date.
    void setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden) override;
    // Switches retention by age on or off for the episode. Switching on (or reset) under the
    // age policy starts the timer from now unless a date is set and no reset is asked.
    void setAutoDelete(Episode& episode, bool enabled, bool reset);
    // Turns automatic deletion off for each episode, saving after each.
    void keepForever(const std::vector<Episode*>& episodes);

Q_SIGNALS:
    void inputTextChanged();
    void importFormatChanged();
    void selectedFeedIDChanged();
    void selectedEpisodeIDsChanged();
    void targetFeedIDChanged();
    void pendingImportsChanged();
    void showingNewFeedChanged();
    void editingFeedChanged();
    void editingEpisodeChanged();
    void viewingChannelChanged();
    void showingFileImporterChanged();
    void showingDownloadsChanged();
    void isSyncingChanged();
    void syncingFeedIDChanged();
    void onlineErrorChanged();
    void importErrorChanged();
    void serverErrorChanged();
    void actionFailureChanged();
    void publishingFeedIDsChanged();
    void playerMarkersChanged();
    // Import-bar podcast search and the RSS browser.
    void rssSearchQueryChanged();
    void rssSearchSuggestionsChanged();
    void rssBrowserChanged();

private:
    // Puts the address, or the app's subscribe link to it, on the clipboard.
    void copyFeedAddress(const QUrl& address, PreferredPodcastApp app);
    // Stores value; emits signal only when it differs from what was stored.
    template <typename T, typename Signal> void assign(T& stored, const T& value, Signal signal)
    {
        if (stored == value) {
            return;
        }
        stored = value;
        Q_EMIT(this->*signal)();
    }

    void logSaveFailure(const QString& message);
    // Uploads the document made from `source` on the pool, in its turn among the feed's requests.
    void uploadFeedDocument(const QString& fileName, RSSGenerator::DocumentSource source);
    // Gives the feed its podcast GUID when it is made or first published (stored with the next save); a
    // stored one stays as it is.
    void keepPodcastGuid(PodcastFeed& feed);
    std::optional<QUrl> fileInEpisodeFolder(const Episode& episode, const QString& fileName) const;

    // Imports --------------------------------------------------------------------------------
    // Marks a job that failed with the error, or with "Feed not found" when its feed went
    // meanwhile; a job no longer listed (the user cleared it) is left alone.
    void failListedJob(const std::shared_ptr<DownloadJob>& job, const QUuid& feedID, const std::exception& error);
    // Queues a job that adds to a feed. When its turn comes it fails with "Feed not found" if the
    // feed went meanwhile, else `run` does the work (while the controller is there).
    void enqueueFeedJob(const std::shared_ptr<DownloadJob>& job, const QUuid& feedID,
                        std::function<QCoro::Task<>(AppController&, Platform::CancellationToken)> run);
    // After every wait of a feed's job: the job's token, the controller and the feed must all still
    // be there. Throws a cancellation, or "Feed not found" for a feed deleted meanwhile.
    static PodcastFeed& feedAfterWait(const QPointer<AppController>& self, const Platform::CancellationToken& token,
                                      const QUuid& feedID);
    static void setEpisodeMediaFiles(Episode& episode, const std::optional<StoredFile>& audio,
                                     const std::optional<StoredFile>& video);
    // Adds a download's new episode to its feed and selects it, saves, ends the job and starts
    // the episode's processing; a sync's new episode is announced. An episode held back from
    // the feed document wakes the release schedule.
    // With `soundFailure` (the sound of a video fetched with it could not be made), the job
    // fails with that reason instead, its Retry making the sound.
    Episode* addDownloadedEpisode(std::unique_ptr<Episode> episode, PodcastFeed& feed, const QDateTime& now,
                                  const std::shared_ptr<DownloadJob>& job, bool fromSync,
                                  const std::optional<QString>& soundFailure = std::nullopt);
    // Starts the post-import pipeline for the episode without waiting for it.
    void startEpisodeProcessing(const QUuid& episodeID);
    QCoro::Task<> runYouTubeDownloadJob(std::shared_ptr<DownloadJob> job, QUrl url, QUuid feedID, bool fromSync,
                                        Platform::CancellationToken token);
    QCoro::Task<> runVideoDownloadJob(std::shared_ptr<DownloadJob> job, QUuid episodeID, QString videoID,
                                      Platform::CancellationToken token);
    // The pasted video goes into the feed, unless the feed holds it already: then the person is
    // shown that episode, and a track the format asks for that it lacks is added.
    void queuePastedVideo(const QString& link, const YouTubeSource& source, const PodcastFeed& feed,
                          ImportFormat format, std::optional<QUuid> createdFeedID);
    // Failed downloads (AppController+Retry.cpp).
    // Restores the failed downloads kept by earlier runs, and the ones an earlier run ended
    // before they finished, as failed.
    void restoreFailedDownloads();
    // Keeps the failed downloads, and those not yet finished, for the next run.
    void rememberFailedDownloads();
    // Whether what the job was to make is in the library (work that ended just as its run did):
    // the item in its feed, the video of a video version, the episode of an import.
    bool libraryHoldsDownload(const DownloadJob& job) const;
    // Imports the person's file of a failed import again, or says on its row that the file is
    // gone from where it was chosen.
    void retryImport(const std::shared_ptr<DownloadJob>& failed);
    // A new attempt at a failed video version, or the row saying why none can start now.
    void retryVideoVersion(const std::shared_ptr<DownloadJob>& failed);
    // A new attempt at making a sound from the episode's video, in the failed row's place.
    void retrySound(const std::shared_ptr<DownloadJob>& failed);
    QCoro::Task<> runSoundJob(std::shared_ptr<DownloadJob> job, QUuid episodeID, Platform::CancellationToken token);
    // Takes the failed downloads into the feed off the list.
    void forgetFailedDownloads(const QUuid& feedID);
    // Takes the failed attempts at the episode's video version off the list: a new attempt
    // replaces them, and an episode that has its video needs none.
    void forgetFailedVideoVersion(const QUuid& episodeID);
    // The same for the failed attempts at making the episode's sound from its video.
    void forgetFailedSound(const QUuid& episodeID);
    void forgetFailedJobs(const std::function<bool(const DownloadJob&)>& forgotten);
    void enqueueRSSRetry(const DownloadJob& failed, const PodcastFeed& feed);
    QCoro::Task<> runRSSRetryJob(std::shared_ptr<DownloadJob> job, QUrl feedURL, QUuid feedID, bool fromSync,
                                 Platform::CancellationToken token);
    // What the failed-downloads file holds now (as last written or read).
    QByteArray m_rememberedFailures;
    // The person's files being imported (or waiting their turn), each as the failed job it
    // becomes at the next start should the program end before it is an episode.
    QList<std::shared_ptr<DownloadJob>> m_runningImports;
    // The feeds pasted links made for first downloads an earlier run cut short.
    QList<QUuid> m_cutShortFeedIDs;
    // Set as the program ends: the downloads listed then stay remembered as they are.
    bool m_endingRun = false;
    // Cancelled as the program ends; the work that no job or episode token covers (imports)
    // stops with it.
    Platform::CancellationToken m_runEnds;
    // None when the file became the episode of that id (or the import was cancelled), else why
    // not.
    QCoro::Task<std::optional<QString>> importLocalFile(QString path, QUuid episodeID, QUuid feedID);
    // The import of the person's file into the feed as it is remembered while it runs: the id of
    // the episode it makes is its source's id.
    static std::shared_ptr<DownloadJob> runningImport(const QString& path, const PodcastFeed& feed);
    // The channel's page on the video site; none for an identifier outside the site's alphabet,
    // which could otherwise turn the address into another one.
    static std::optional<QUrl> channelPageURL(const std::optional<QString>& identifier);

    AppServices m_services;
    std::unique_ptr<RSSService> m_rssService;
    std::unique_ptr<DownloadCoordinator> m_downloads;
    std::unique_ptr<MediaConverter> m_mediaConverter;
    std::unique_ptr<YouTubeService> m_youtube;
    std::unique_ptr<RSSGenerator> m_rss;
    std::unique_ptr<LocalPodcastServer> m_server;
    std::unique_ptr<LocalAddressCache> m_localAddress;
    std::unique_ptr<FeedDocumentWriter> m_documentWriter;
    // Feeds whose documents wait for a change to be whole (holdFeedWrites), with how many holds
    // each; those that changed meanwhile are written when the last hold ends.
    QHash<QUuid, int> m_feedWriteHolds;
    QSet<QUuid> m_feedsChangedWhileHeld;
    // The newest setFeedArtwork call per feed: pictures decode at their own pace, and the one
    // chosen last must win over an older, slower one.
    QHash<QUuid, quint64> m_artworkRequests;
    quint64 m_lastArtworkRequest = 0;
    QTimer m_positionTimer;
    bool m_playbackRunning = false;

    QString m_inputText;
    ImportFormat m_importFormat = ImportFormat::audio;
    std::optional<QUuid> m_selectedFeedID;
    QSet<QUuid> m_selectedEpisodeIDs;
    std::optional<QUuid> m_targetFeedID;
    int m_pendingImports = 0;
    bool m_showingNewFeed = false;
    std::optional<QUuid> m_editingFeedID;
    std::optional<QUuid> m_editingEpisodeID;
    std::optional<QUuid> m_viewingChannelID;
    bool m_showingFileImporter = false;
    bool m_showingDownloads = false;
    bool m_isSyncing = false;
    std::optional<QUuid> m_syncingFeedID;
    // The checks running per feed, and the feeds in the order their first running check began.
    QHash<QUuid, int> m_feedSyncs;
    QList<QUuid> m_feedSyncOrder;
    std::optional<QString> m_onlineError;
    std::optional<QString> m_importError;
    std::optional<QString> m_serverError;
    std::optional<ActionFailure> m_actionFailure;
    QSet<QUuid> m_publishingFeedIDs;

    // Start-up and automatic sync -------------------------------------------------------------
    // Passes at the person's interval while automatic sync is on; switched off, the loop ends
    // (an idle program keeps no timer for it) and switching it on starts it again.
    static QCoro::Task<> autoSyncLoop(QPointer<AppController> self, Platform::CancellationToken stop,
                                      std::chrono::milliseconds firstDelay);
    void startAutoSyncLoop(std::chrono::milliseconds firstDelay);
    // Sleeps for the time from now to `due`, measured by the timer; only a wake-up from suspend
    // measures again against the wall clock.
    static QCoro::Task<> sleepUntil(QPointer<AppController> self, Platform::CancellationToken stop, QDateTime due);
    bool autoSyncAllowed() const;
    // Start-up's share of this topic: retention, the release schedule, the downloader and, the
    // first time only, the sponsor refresh and the loop.
    void startUpSync();
    bool m_syncLoopStarted = false;
    bool m_autoSyncLooping = false;
    // Cancelled when the controller goes, which ends the loop.
    Platform::CancellationToken m_syncLoopStop;
    // Cancelled (and replaced) to wake the loop's current sleep.
    Platform::CancellationToken m_syncLoopWake;

    // Podcast subscriptions --------------------------------------------------------------------
    QCoro::Task<> runRSSItemJob(std::shared_ptr<DownloadJob> job, RSSItem item, QUrl feedURL, QUuid feedID,
                                bool fromSync, Platform::CancellationToken token);
    void subscribeToSearchResult(const RSSSearchResult& suggestion, std::optional<QUuid> targetFeedID);
    QCoro::Task<std::optional<SubscribeFailure>> subscribeAndQueueFirstItem(QUrl url,
                                                                            std::optional<ITunesPodcast> podcast,
                                                                            std::optional<QUuid> targetFeedID,
                                                                            QString operation);
    // What the person is told when a feed address they gave could not be subscribed to.
    static QString subscribeFailureText(const QUrl& url, const SubscribeFailure& failure);
    // What the person is told when a podcast directory's result they chose could not be subscribed to.
    static QString searchResultFailureText(const RSSSearchResult& result, const SubscribeFailure& failure);
    void setRssBrowserState(std::optional<RSSChannel> channel, bool loading, std::optional<QString> error);

    QString m_rssSearchQuery;
    QList<RSSSearchResult> m_rssSearchSuggestions;
    Platform::CancellationToken m_rssSuggestionsToken;
    std::optional<RSSChannel> m_rssBrowserChannel;
    bool m_rssBrowserIsLoading = false;
    std::optional<QString> m_rssBrowserError;
    QSet<QString> m_rssBrowserQueued;
    std::optional<QUuid> m_rssBrowserSubscriptionID;
    quint64 m_rssBrowserGeneration = 0;

    // Episode operations ---------------------------------------------------------------------
    // Ends the downloads of the episodes' video versions, waiting, running or failed: they are
    // the episodes' work and go with them.
    void cancelEpisodeDownloads(const QSet<QUuid>& episodeIDs);

    // The stored notes being read on the pool, by episode: one who asks for an episode's notes
    // while they are read waits for that reading instead of reading them again. The object goes
    // once they are kept.
    QHash<QUuid, QPointer<QObject>> m_storedNotesReads;
    // Counts the marker lists set, so markers found in the background for an earlier episode are dropped.
    quint64 m_playerMarkersGeneration = 0;
    QList<Brindle::PlayerMarker> m_playerMarkers;
    // Running extractions by episode; deleting the episode cancels its token.
    QHash<QUuid, Platform::CancellationToken> m_audioExtractions;
    // Episodes whose folder is being moved; a second move waits for nothing and does nothing.
    QSet<QUuid> m_movingEpisodeIDs;
};

} // namespace Wavelore
