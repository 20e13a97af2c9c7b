/*
 * Keeps a feed's member lists in step with the feed pointer each episode and subscription holds,
 * and derives sorted views, search results and byte totals from them. Single additions and
 * removals go through the member's setFeed, while bulk removal and the destructor write the
 * pointers themselves. The views are built afresh on each call and hold plain pointers to episodes
 * the feed does not own.
 */
#include "Wavelore/Models/PodcastFeed.h"

#include <QSet>

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include "Platform/Async/Clock.h"

#include <algorithm>
#include <numeric>

namespace Wavelore {

PodcastFeed::PodcastFeed() : PersistentModel(Kind::podcastFeed)
{
    m_createdAt = Platform::Clock::shared().now();
    m_updatedAt = Platform::Clock::shared().now();
}

PodcastFeed::~PodcastFeed()
{
    // A feed outside any context (or one whose context is gone) lets go of its members.
    for (Episode* episode : m_episodes) {
        // Written directly, because unlinking through moveMember would erase from the list this
        // loop is walking.
        episode->m_feed = nullptr;
    }
    for (ChannelSubscription* subscription : m_subscriptions) {
        subscription->m_feed = nullptr;
    }
}

void PodcastFeed::addEpisode(Episode* episode)
{
    episode->setFeed(this);
}

void PodcastFeed::removeEpisode(Episode* episode)
{
    // An episode held by another feed must not lose that link here.
    if (episode->feed() == this) {
        episode->setFeed(nullptr);
    }
}

void PodcastFeed::removeEpisodes(const std::vector<Episode*>& episodes)
{
    std::vector<Episode*> leaving;
    // Drops repeats and makes the erase test a hash lookup: for [a, b, a], leaving becomes [a, b]
    // and each is notified once.
    QSet<const Episode*> left;
    for (Episode* episode : episodes) {
        // As setFeed: a deleted episode keeps the links it had.
        if (episode && episode->m_feed == this && !episode->isDeleted() && !left.contains(episode)) {
            leaving.push_back(episode);
            left.insert(episode);
        }
    }
    if (leaving.empty()) {
        return;
    }
    // The list shrinks before the first didChange, so an observer called from it finds no leaving
    // episode in episodes().
    std::erase_if(m_episodes, [&](const Episode* episode) { return left.contains(episode); });
    for (Episode* episode : leaving) {
        episode->m_feed = nullptr;
        episode->didChange();
    }
}

void PodcastFeed::addSubscription(ChannelSubscription* subscription)
{
    subscription->setFeed(this);
}

void PodcastFeed::removeSubscription(ChannelSubscription* subscription)
{
    if (subscription->feed() == this) {
        subscription->setFeed(nullptr);
    }
}

QString PodcastFeed::feedFileName() const
{
    return uuidText(id()).left(12) + QStringLiteral(".xml");
}

std::vector<Episode*> PodcastFeed::sortedEpisodes() const
{
    // Sorting a copy keeps m_episodes in its own order, which moveMember relies on when it numbers
    // a new member after the last.
    std::vector<Episode*> sorted = m_episodes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Episode* a, const Episode* b) { return a->publishedAt() > b->publishedAt(); });
    return sorted;
}

std::vector<Episode*> PodcastFeed::episodesBySize() const
{
    std::vector<Episode*> sorted = m_episodes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Episode* a, const Episode* b) { return a->totalByteLength() > b->totalByteLength(); });
    return sorted;
}

std::vector<Episode*> PodcastFeed::episodesMatching(const QString& query) const
{
    // Filtering first sorts only the matches; the stable sort keeps the collection's order
    // among equal dates, as sortedEpisodes does.
    std::vector<Episode*> matching;
    const SearchQuery prepared(query, QLocale());
    for (Episode* episode : m_episodes) {
        if (episode->matchesSearch(prepared)) {
            matching.push_back(episode);
        }
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Episode* a, const Episode* b) { return a->publishedAt() > b->publishedAt(); });
    return matching;
}

qint64 PodcastFeed::totalAudioBytes() const
{
    // The qint64(0) start sets the type of the running sum; a plain 0 would make it int, too small
    // for three episodes of 1,000,000,000 bytes.
    return std::accumulate(m_episodes.begin(), m_episodes.end(), qint64(0),
                           [](qint64 sum, const Episode* episode) { return sum + episode->audioByteLength(); });
}

qint64 PodcastFeed::totalVideoBytes() const
{
    return std::accumulate(m_episodes.begin(), m_episodes.end(), qint64(0),
                           [](qint64 sum, const Episode* episode) { return sum + episode->videoByteLength(); });
}

} // namespace Wavelore
