#include "Wavelore/Models/DetachedFeed.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"

namespace Wavelore {

DetachedFeed::DetachedFeed(const PodcastFeed& feed) : m_feed(new PodcastFeed(feed))
{
    // The copies point at the originals until they are linked among themselves here.
    m_feed->m_episodes.clear();
    m_feed->m_subscriptions.clear();
    m_episodes.reserve(feed.episodes().size());
    for (const Episode* episode : feed.episodes()) {
        // A copy has no store to read notes from later.
        episode->episodeDescription();
        auto copy = std::unique_ptr<Episode>(new Episode(*episode));
        copy->m_feed = m_feed.get();
        copy->m_rssMetadata = nullptr;
        if (const RSSItemMetadata* metadata = episode->rssMetadata()) {
            auto copiedMetadata = std::unique_ptr<RSSItemMetadata>(new RSSItemMetadata(*metadata));
            copiedMetadata->m_episode = copy.get();
            copy->m_rssMetadata = copiedMetadata.get();
            m_metadata.push_back(std::move(copiedMetadata));
        }
        m_feed->m_episodes.push_back(copy.get());
        m_episodes.push_back(std::move(copy));
    }
    for (const ChannelSubscription* subscription : feed.subscriptions()) {
        auto copy = std::unique_ptr<ChannelSubscription>(new ChannelSubscription(*subscription));
        copy->m_feed = m_feed.get();
        m_feed->m_subscriptions.push_back(copy.get());
        m_subscriptions.push_back(std::move(copy));
    }
}

DetachedFeed::~DetachedFeed() = default;

} // namespace Wavelore
