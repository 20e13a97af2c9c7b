#pragma once

#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Models/PersistentModel.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace Wavelore {

class ChannelSubscription;
class Episode;

// One private podcast feed: its channel fields, artwork, folder name, place in the feed lists,
// online flag, and the episodes and subscriptions that belong to it. Deleting a feed deletes
// its episodes (with their RSS metadata) and its subscriptions.
class PodcastFeed : public PersistentModel {
public:
    PodcastFeed();
    ~PodcastFeed() override;

    WAVELORE_STORED_PROPERTY(QString, title, setTitle);
    WAVELORE_STORED_PROPERTY(QString, feedDescription, setFeedDescription);
    // The artwork's file name inside the feed's folder; none without local artwork.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, artworkFileName, setArtworkFileName);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, sourceArtworkURL, setSourceArtworkURL);
    WAVELORE_STORED_PROPERTY(bool, hasCustomArtwork, setHasCustomArtwork) = false;
    // The feed's folder name under "Feeds"; set once from the title and never changed.
    WAVELORE_STORED_PROPERTY(QString, slug, setSlug);
    WAVELORE_STORED_PROPERTY(QString, author, setAuthor);
    // Empty means no category.
    WAVELORE_STORED_PROPERTY(QString, itunesCategory, setItunesCategory);
    WAVELORE_STORED_PROPERTY(QString, itunesType, setItunesType) = QStringLiteral("episodic");
    WAVELORE_STORED_PROPERTY(FeedLanguage, language, setLanguage) = FeedLanguage::english;
    WAVELORE_STORED_PROPERTY(QDateTime, createdAt, setCreatedAt);
    WAVELORE_STORED_PROPERTY(QDateTime, updatedAt, setUpdatedAt);
    // Position in the user's feed order (ascending; equal values by createdAt).
    WAVELORE_STORED_PROPERTY(double, sortIndex, setSortIndex) = 0;
    WAVELORE_STORED_PROPERTY(bool, isOnline, setIsOnline) = false;
    // The GUID its documents carry (podcast:guid), made at its first publication and never
    // changed afterwards; none until then.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, podcastGuid, setPodcastGuid);

public:
    // The episodes and subscriptions in the order they were added. Adding sets the other side
    // (Episode::setFeed does the same); removing leaves the object alive without a feed.
    const std::vector<Episode*>& episodes() const { return m_episodes; }
    void addEpisode(Episode* episode);
    void removeEpisode(Episode* episode);
    // removeEpisode of each of them that this feed holds, in one pass over the feed's list:
    // thousands leave at the cost of one.
    void removeEpisodes(const std::vector<Episode*>& episodes);
    const std::vector<ChannelSubscription*>& subscriptions() const { return m_subscriptions; }
    void addSubscription(ChannelSubscription* subscription);
    void removeSubscription(ChannelSubscription* subscription);

    // The feed document name: the first 12 characters of the upper-case id text plus ".xml".
    QString feedFileName() const;
    // Newest publication first; equal dates keep the collection's order.
    std::vector<Episode*> sortedEpisodes() const;
    // Largest media first; equal sizes keep the collection's order.
    std::vector<Episode*> episodesBySize() const;
    // The episodes of sortedEpisodes() that match the query (not trimmed).
    std::vector<Episode*> episodesMatching(const QString& query) const;
    qint64 totalAudioBytes() const;
    qint64 totalVideoBytes() const;

private:
    explicit PodcastFeed(FromStore) : PersistentModel(Kind::podcastFeed, FromStore{}) {}
    PodcastFeed(const PodcastFeed&) = default;

    // Moves an episode or subscription from the feed `current` to the end of `target`'s
    // collection, numbering it after the collection's last member.
    template <typename T>
    static void moveMember(T* member, PodcastFeed*& current, PodcastFeed* target,
                           std::vector<T*> PodcastFeed::*collection)
    {
        // A deleted object keeps no links, so it never shows up in a live feed.
        if (target == current || member->isDeleted()) {
            return;
        }
        if (current) {
            detachMember(member, current->*collection);
        }
        current = target;
        if (target) {
            auto& members = target->*collection;
            member->m_feedPosition = members.empty() ? 0 : members.back()->m_feedPosition + 1;
            members.push_back(member);
        }
    }
    template <typename T> static void detachMember(const T* member, std::vector<T*>& members)
    {
        members.erase(std::remove(members.begin(), members.end(), member), members.end());
    }

    friend class DetachedFeed;
    friend class Episode;
    friend class ChannelSubscription;
    friend class ModelContext;
    friend struct LibrarySchema;

    std::vector<Episode*> m_episodes;
    std::vector<ChannelSubscription*> m_subscriptions;
};

} // namespace Wavelore
