#pragma once

#include "BrindleKit/PlayerMarker.h"
#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Controller/AppServices.h"
#include "Wavelore/Models/LibraryEnums.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Wavelore {

class ChannelSubscription;
class DownloadCoordinator;
class Episode;
class FeedDocumentWriter;
class LocalAddressCache;
class MediaConverter;
class PodcastFeed;
class RSSGenerator;
class RSSService;
class YouTubeService;

// Which file of an episode an operation wants; the other kind stands in when the episode has
// none of the wanted kind.
enum class MediaKind { audio, video };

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

// The one controller of the program: the user-interface state that several windows share and
// every operation on the library that a window, a command or a background task asks for.
// It holds no widget, so tests drive it headless.
//
// Members are split by topic into AppController+<Topic>.cpp files. State that views observe
// is a Qt property whose setter stores an equal value without emitting its signal.
//
// Main thread only. Across an await, operations hold ids and look their objects up again
// afterwards; an object deleted meanwhile ends the operation quietly.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool showingNewFeed READ showingNewFeed WRITE setShowingNewFeed NOTIFY showingNewFeedChanged)
    Q_PROPERTY(bool showingFileImporter READ showingFileImporter WRITE setShowingFileImporter NOTIFY
                   showingFileImporterChanged)
    Q_PROPERTY(bool showingDownloads READ showingDownloads WRITE setShowingDownloads NOTIFY showingDownloadsChanged)
    Q_PROPERTY(int pendingImports READ pendingImports WRITE setPendingImports NOTIFY pendingImportsChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing WRITE setIsSyncing NOTIFY isSyncingChanged)

public:
    // How often the playing episode's position is saved.
    static constexpr int kPositionSaveIntervalMs = 5000;

    explicit AppController(AppServices services, QObject* parent = nullptr);
    ~AppController() override;

    const AppServices& services() const { return m_services; }
    ModelContext& context() const { return m_services.context; }
    StorageManager& storage() const { return m_services.storage; }

    // Services ---------------------------------------------------------------------------
    RSSService& rssService() const { return *m_rssService; }
    DownloadCoordinator& downloads() const { return *m_downloads; }
    MediaConverter& mediaConverter() const { return *m_mediaConverter; }
    YouTubeService& youtube() const { return *m_youtube; }
    // The feed document writer and the local server, made on first use.
    RSSGenerator& rss();
    LocalPodcastServer& server();

    // Saves the library; a failure is logged and the caller goes on (the changes stay pending).
    void saveContext();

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
    const std::optional<QString>& onlineError() const { return m_onlineError; }
    void setOnlineError(const std::optional<QString>& error);
    // True while there is an online error; setting false clears it, setting true does nothing.
    bool showingOnlineError() const { return m_onlineError.has_value(); }
    void setShowingOnlineError(bool showing);
    const QSet<QUuid>& publishingFeedIDs() const { return m_publishingFeedIDs; }
    void setPublishingFeedIDs(const QSet<QUuid>& ids);

    // Lifecycle (AppController.cpp) --------------------------------------------------------
    // The episode whose folder holds the file; none for a file outside an episode folder or
    // of a deleted episode.
    Episode* episodeForMediaURL(const std::optional<QUrl>& url) const;
    // Stores where the player stands in the playing episode (0 when within a second of the end).
    void savePlaybackPosition();
    void selectEpisode(const Episode& episode);
    void editSelectedEpisode(PodcastFeed* feed);
    void processSelectedEpisodes(PodcastFeed* feed);
    void selectAllEpisodes(PodcastFeed* feed);
    void completeOnboarding(std::optional<OnboardingSource> source);

    // Feeds (AppController+Feeds.cpp) ------------------------------------------------------
    // The feed of that title (case-insensitive), made when there is none.
    PodcastFeed* findOrCreateFeed(const QString& title);
    // Rewrites the feed's document (on the thread pool, in order per feed) and uploads it when
    // the feed is online. A deleted feed is left alone.
    void feedDidChange(PodcastFeed* feed);
    // feedDidChange for every feed, one feed per turn of the event loop (start-up uses it).
    QCoro::Task<> rewriteAllFeeds();
    double nextFeedSortIndex() const;
    std::optional<QUrl> feedArtworkURL(const PodcastFeed& feed) const;
    // A slug for a new feed that no other feed has: the title's slug, else with "-2", "-3", …
    QString uniqueSlug(const QString& title) const;
    PodcastFeed* createFeed(const QString& title, const QString& description,
                            const std::optional<QString>& artworkPath, const FeedMetadata& metadata);
    void applyFeedMetadata(PodcastFeed& feed, const FeedMetadata& metadata);
    // Stores the picture, centred on a black square, as the feed's artwork; false (and nothing
    // changed) when it cannot be read, decoded or stored, or the feed was deleted meanwhile.
    // The picture is read and drawn off the main thread.
    QCoro::Task<bool> setFeedArtwork(PodcastFeed& feed, QString imagePath);
    std::optional<QString> chooseImageFile(const QString& message);
    // Renumbers the feeds 0, 1, 2, … after moving the rows at `sources` before the row at
    // `destination` (the end when it equals the count).
    void moveFeeds(const std::vector<PodcastFeed*>& feeds, const QList<int>& sources, int destination);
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
    // Every feed in sidebar order (ascending sort index).
    std::vector<PodcastFeed*> feedsInDisplayOrder() const;

    // File locations (AppController+Files.cpp) ---------------------------------------------
    std::optional<QUrl> mediaURL(const Episode& episode, MediaKind kind) const;
    std::optional<QUrl> episodeThumbnailURL(const Episode& episode) const;
    std::optional<QUrl> currentPlayerURL() const;
    std::vector<Episode*> selectedEpisodes(const PodcastFeed* feed) const;
    // The live episodes with these ids, in the order of the ids.
    std::vector<Episode*> episodesWithIDs(const QList<QUuid>& ids) const;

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
    // that episode.
    void stopPlaybackIfPlaying(const QUuid& episodeID);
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
    bool isExtractingAudio(const QUuid& episodeID) const { return m_audioExtractions.contains(episodeID); }
    // Removes one track, or the whole episode when that track is its only media.
    void deleteMediaKind(Episode* episode, MediaKind kind);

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
    void publishingFeedIDsChanged();
    void playerMarkersChanged();

private:
    // Stores value; emits signal only when it differs from what was stored.
    template <typename T, typename Signal> void assign(T& stored, const T& value, Signal signal)
    {
        if (stored == value) {
            return;
        }
        stored = value;
        Q_EMIT(this->*signal)();
    }

    void uploadFeedDocument(const QString& fileName, QByteArray document);
    std::optional<QUrl> fileInEpisodeFolder(const Episode& episode, const QString& fileName) const;

    AppServices m_services;
    std::unique_ptr<RSSService> m_rssService;
    std::unique_ptr<DownloadCoordinator> m_downloads;
    std::unique_ptr<MediaConverter> m_mediaConverter;
    std::unique_ptr<YouTubeService> m_youtube;
    std::unique_ptr<RSSGenerator> m_rss;
    std::unique_ptr<LocalPodcastServer> m_server;
    std::unique_ptr<LocalAddressCache> m_localAddress;
    std::unique_ptr<FeedDocumentWriter> m_documentWriter;
    QTimer m_positionTimer;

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
    std::optional<QString> m_onlineError;
    QSet<QUuid> m_publishingFeedIDs;

    // Episode operations ---------------------------------------------------------------------
    void deleteEpisode(Episode& episode);
    static QCoro::Task<> loadPlayerMarkers(QPointer<AppController> self, QUuid episodeID, QUrl loadedURL);

    QList<Brindle::PlayerMarker> m_playerMarkers;
    // Running extractions by episode; deleting the episode cancels its token.
    QHash<QUuid, Platform::CancellationToken> m_audioExtractions;
    // Episodes whose folder is being moved; a second move waits for nothing and does nothing.
    QSet<QUuid> m_movingEpisodeIDs;
};

} // namespace Wavelore
