#pragma once

#include "Wavelore/Models/EpisodeChapters.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Models/PersistentModel.h"
#include "Wavelore/Support/SearchableText.h"
#include "Wavelore/Support/TextHelpers.h"
#include "CuemarkKit/CuemarkChapter.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

namespace Wavelore {

class PodcastFeed;
class RSSItemMetadata;

// One item of a feed: a downloaded video, a subscribed podcast's item, or an imported file.
// File names are names inside the episode's own folder, not paths. Deleting an episode
// deletes its RSS metadata record.
class Episode : public PersistentModel {
public:
    Episode();
    ~Episode() override;

    WAVELORE_STORED_PROPERTY(QString, title, setTitle);
public:
    // The notes. A long one stays in the store until it is first read (the library's load
    // leaves it there, so a library of long notes opens as fast as one of short notes); reading
    // it then fetches it once. A save keeps the stored notes of an episode whose notes were
    // never read.
    const QString& episodeDescription() const
    {
        if (!m_descriptionLoaded) {
            loadDescription();
        }
        return m_episodeDescription;
    }
    void setEpisodeDescription(QString value)
    {
        m_episodeDescription = std::move(value);
        m_descriptionLoaded = true;
        didChange();
    }
    // False while the notes are still only in the store.
    bool isDescriptionLoaded() const { return m_descriptionLoaded; }
    // Gives the notes read from the store elsewhere (on the thread pool, say) to an episode
    // whose notes are still only there; an episode that has its notes keeps them.
    void keepStoredDescription(QString stored) const;

    // Raw text of the SourceKind; read it through sourceKind().
    WAVELORE_STORED_PROPERTY(QString, sourceKindRaw, setSourceKindRaw) = QStringLiteral("localFile");
    WAVELORE_STORED_PROPERTY(std::optional<QString>, sourceURL, setSourceURL);
    // The video's identifier or the podcast item's guid.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, sourceIdentifier, setSourceIdentifier);
    // A video link the user gave the episode; wins over sourceIdentifier for sponsor look-ups.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, youtubeURL, setYoutubeURL);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, channelName, setChannelName);
    WAVELORE_STORED_PROPERTY(double, durationSeconds, setDurationSeconds) = 0;
    WAVELORE_STORED_PROPERTY(double, playbackPositionSeconds, setPlaybackPositionSeconds) = 0;
    WAVELORE_STORED_PROPERTY(std::optional<QString>, thumbnailFileName, setThumbnailFileName);
    WAVELORE_STORED_PROPERTY(double, thumbnailAspectRatio, setThumbnailAspectRatio) = 1.0;
    WAVELORE_STORED_PROPERTY(std::optional<QString>, audioFileName, setAudioFileName);
    WAVELORE_STORED_PROPERTY(qint64, audioByteLength, setAudioByteLength) = 0;
    WAVELORE_STORED_PROPERTY(std::optional<QString>, videoFileName, setVideoFileName);
    WAVELORE_STORED_PROPERTY(qint64, videoByteLength, setVideoByteLength) = 0;
    // The video file's own length when it was measured apart from durationSeconds, which is the
    // sound's when the episode has one: a video fetched later may be longer or shorter. 0 when
    // not measured; the video is then as long as durationSeconds says.
    WAVELORE_STORED_PROPERTY(double, videoDurationSeconds, setVideoDurationSeconds) = 0;
    WAVELORE_STORED_PROPERTY(QDateTime, createdAt, setCreatedAt);
    WAVELORE_STORED_PROPERTY(QDateTime, updatedAt, setUpdatedAt);
    WAVELORE_STORED_PROPERTY(QDateTime, publishedAt, setPublishedAt);
    // Deadline of retention by age (30 days after creation until the creator applies the settings).
    WAVELORE_STORED_PROPERTY(std::optional<QDateTime>, expiresAt, setExpiresAt);
    WAVELORE_STORED_PROPERTY(bool, autoDeleteEnabled, setAutoDeleteEnabled) = true;
    WAVELORE_STORED_PROPERTY(std::optional<QDateTime>, originalExpiresAt, setOriginalExpiresAt);
    WAVELORE_STORED_PROPERTY(bool, originalRemoved, setOriginalRemoved) = false;
    WAVELORE_STORED_PROPERTY(std::optional<QDateTime>, sponsorCheckedAt, setSponsorCheckedAt);
    WAVELORE_STORED_PROPERTY(bool, isHiddenFromRSS, setIsHiddenFromRSS) = false;
    WAVELORE_STORED_PROPERTY(std::optional<QDateTime>, rssReleaseAt, setRssReleaseAt);
    // None means the feed's language (effectiveLanguage()).
    WAVELORE_STORED_PROPERTY(std::optional<FeedLanguage>, language, setLanguage);
    WAVELORE_STORED_PROPERTY(bool, hasOriginalChapters, setHasOriginalChapters) = false;
    // The episode's one chapter list and the removal its files carry; the processing steps keep
    // it (EpisodeProcessor+ChapterList.cpp).
    WAVELORE_STORED_PROPERTY(EpisodeChapters, chapterList, setChapterList);

public:
    // The feed that holds the episode. Setting it moves the episode to the end of the new
    // feed's episodes; none takes it out of its feed without deleting anything.
    PodcastFeed* feed() const { return m_feed; }
    void setFeed(PodcastFeed* feed);
    // The podcast item's extra fields (deleted with the episode). Setting another record
    // detaches the previous one without deleting it.
    RSSItemMetadata* rssMetadata() const { return m_rssMetadata; }
    void setRssMetadata(RSSItemMetadata* metadata);

    // "youtube" and "rss" give their kinds; any other text gives localFile.
    SourceKind sourceKind() const;
    // language, else the feed's language, else english.
    FeedLanguage effectiveLanguage() const;
    qint64 totalByteLength() const;
    // youtubeURL when set (also empty); else for a video-site episode its sourceIdentifier.
    std::optional<QString> youtubeVideoReference() const;
    // Symbol name of the episode's media ("music.note.tv", "film", "play.rectangle",
    // "music.note", "waveform").
    QString mediaSymbolName() const;
    // "Audio", "Video", "Audio + Video" or "No media".
    QString mediaSummary() const;
    // Whole days (toward zero, negative once passed) until retention by age deletes the
    // episode; none unless it applies (auto-delete on, the age policy, an expiry date).
    std::optional<qint64> daysUntilAutoDelete() const;
    // Days until the kept original is deleted, a day begun counting whole: a copy kept for 1 day
    // is deleted "in 1 day" until it goes, not "in 0 days" a moment after the cut. None without
    // a date.
    std::optional<qint64> daysUntilOriginalExpires() const;
    // The title cut to 40 user-perceived characters with "…".
    QString menuTitle() const;
    // "<feed or channel name> · <createdAt relative to now>".
    QString menuSubtitle() const;
    // The part of the description around the first match of the term, with every match
    // emphasised; none for a blank term, a term in the title, or no match in the description.
    std::optional<StyledText> searchSnippet(const QString& term) const;
    // Locale-aware, case-insensitive containment in title, description or channel name.
    bool matchesSearch(const QString& query) const;
    bool matchesSearch(const SearchQuery& query) const;

    // The title, description and channel name in the form the search reads (SearchableText),
    // with the texts they were made from. Made once and kept with the episode, so a search
    // lowers a long description once, not at every keystroke. A plain value: made and read on
    // any thread.
    struct SearchTexts {
        struct Field {
            QString source;
            SearchableText text;
        };
        // Made from these texts; a field whose text is the one `earlier` was made from (or one
        // equal to it) keeps the form made then.
        static std::shared_ptr<const SearchTexts> make(const SearchTexts* earlier, const QString& title,
                                                       const QString& description,
                                                       const std::optional<QString>& channelName,
                                                       const QLocale& locale);
        // Made from these very texts (their characters, not only equal ones) under that locale.
        bool isFor(const QString& title, const QString& description, const std::optional<QString>& channelName,
                   const QLocale& locale) const;
        // Title, else description, else channel name.
        bool matches(const SearchQuery& query) const;

        QString localeName;
        Field title;
        Field description;
        std::optional<Field> channelName;
    };
    // The kept texts, whether or not they still are the episode's (none before the first search).
    std::shared_ptr<const SearchTexts> keptSearchTexts() const { return m_searchTexts; }
    // The kept texts when they were made from the episode's current texts under the locale;
    // otherwise they are made now (reusing what still holds) and kept.
    std::shared_ptr<const SearchTexts> searchTexts(const QLocale& locale = QLocale()) const;
    // Keeps texts made elsewhere (on the thread pool, say), when they were made from the
    // episode's current texts; others are dropped.
    void keepSearchTexts(std::shared_ptr<const SearchTexts> texts, const QLocale& locale = QLocale()) const;

    // The description's chapter lines ("0:00 Welcome", "[1:02:03] Outro"), with the description
    // they were read from and where each lies in it: the lines the chapter list takes are the
    // lines the served description rewrites. Reading them goes through the whole description, so
    // they are read once per description and kept with the episode, the way the search texts
    // are. A plain value: made on any thread.
    struct DescribedChapters {
        static std::shared_ptr<const DescribedChapters> read(const QString& description);
        // Read from these very characters.
        bool isFor(const QString& description) const;

        QString description;
        QList<Cuemark::ChapterLine> lines;
    };
    // The kept lines when they were read from the current description; otherwise they are read
    // now and kept.
    std::shared_ptr<const DescribedChapters> describedChapters() const;
    // The kept lines, whether or not they are the current description's (none before the first read).
    std::shared_ptr<const DescribedChapters> keptDescribedChapters() const { return m_describedChapters; }
    // Keeps lines read elsewhere (on the thread pool, say) when they were read from the current
    // description; others are dropped.
    void keepDescribedChapters(std::shared_ptr<const DescribedChapters> chapters) const;

private:
    explicit Episode(FromStore) : PersistentModel(Kind::episode, FromStore{}) {}
    Episode(const Episode&) = default;

    friend class DetachedFeed;
    friend class PodcastFeed;
    friend class RSSItemMetadata;
    friend class ModelContext;
    friend struct LibrarySchema;

    void loadDescription() const;

    mutable QString m_episodeDescription;
    mutable bool m_descriptionLoaded = true;
    PodcastFeed* m_feed = nullptr;
    RSSItemMetadata* m_rssMetadata = nullptr;
    qint64 m_feedPosition = 0; // order within the feed's episodes
    mutable std::shared_ptr<const SearchTexts> m_searchTexts;
    mutable std::shared_ptr<const DescribedChapters> m_describedChapters;
};

// Episode::searchSnippet of an episode with this title and description; any thread.
std::optional<StyledText> descriptionSearchSnippet(const QString& title, const QString& description,
                                                   const QString& term);

} // namespace Wavelore
