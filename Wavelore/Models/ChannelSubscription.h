#pragma once

#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Models/PersistentModel.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace Wavelore {

class PodcastFeed;

// One watched source that fills a feed: a video-site channel or playlist, or a podcast's RSS
// feed, with the baseline of item identifiers already seen. Deleting a subscription only
// takes it out of its feed.
class ChannelSubscription : public PersistentModel {
public:
    ChannelSubscription();
    ~ChannelSubscription() override;

    // Raw text of the SourceKind; read it through sourceKind().
    WAVELORE_STORED_PROPERTY(QString, sourceKindRaw, setSourceKindRaw) = QStringLiteral("youtube");
    WAVELORE_STORED_PROPERTY(QString, channelURL, setChannelURL);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, channelIdentifier, setChannelIdentifier);
    WAVELORE_STORED_PROPERTY(QString, channelName, setChannelName);
    // Raw text of the ImportFormat; read it through preferredFormat().
    WAVELORE_STORED_PROPERTY(QString, preferredFormatRaw, setPreferredFormatRaw) = QStringLiteral("audio");
    WAVELORE_STORED_PROPERTY(bool, isEnabled, setIsEnabled) = false;
    WAVELORE_STORED_PROPERTY(std::optional<QDateTime>, lastSyncedAt, setLastSyncedAt);
    WAVELORE_STORED_PROPERTY(QDateTime, createdAt, setCreatedAt);
    // Encoded set of item identifiers already seen; none until a sync records a baseline.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, baselineSourceIDsRaw, setBaselineSourceIDsRaw);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, rssDescription, setRssDescription);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, rssAuthor, setRssAuthor);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, rssLink, setRssLink);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, rssArtworkURL, setRssArtworkURL);
    WAVELORE_STORED_PROPERTY(bool, rssHasVideo, setRssHasVideo) = false;
    WAVELORE_STORED_PROPERTY(std::optional<qint64>, itunesCollectionID, setItunesCollectionID);

public:
    // The feed that receives the source's items; setting it moves the subscription to the end
    // of the new feed's subscriptions.
    PodcastFeed* feed() const { return m_feed; }
    void setFeed(PodcastFeed* feed);

    // "localFile" and "rss" give their kinds; any other text gives youtube.
    SourceKind sourceKind() const;
    // "video" and "both" give their formats; any other text gives audio.
    ImportFormat preferredFormat() const;
    // The decoded baseline: split at line feeds when there is one, else at commas; empty
    // pieces dropped, nothing trimmed.
    QSet<QString> baselineSourceIDs() const;
    // Stores the identifiers sorted by code point and joined by line feeds; none when empty.
    void setBaselineSourceIDs(const QSet<QString>& identifiers);
    // A video-site source whose URL contains "list=".
    bool isPlaylist() const;

private:
    explicit ChannelSubscription(FromStore) : PersistentModel(Kind::channelSubscription, FromStore{}) {}
    ChannelSubscription(const ChannelSubscription&) = default;

    friend class DetachedFeed;
    friend class PodcastFeed;
    friend class ModelContext;
    friend struct LibrarySchema;

    PodcastFeed* m_feed = nullptr;
    qint64 m_feedPosition = 0; // order within the feed's subscriptions
};

} // namespace Wavelore
