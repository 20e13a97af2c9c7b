#include "Wavelore/Models/DetachedFeed.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"

#include <QHash>

namespace Wavelore {

namespace {

// Gives each copy the text read for its original, by their ids.
template <typename M, typename Give>
void giveRead(const std::vector<std::unique_ptr<M>>& copies, std::vector<std::pair<QUuid, QString>> read, Give give)
{
    QHash<QUuid, M*> byId;
    for (const std::unique_ptr<M>& copy : copies) {
        byId.insert(copy->id(), copy.get());
    }
    for (auto& [id, text] : read) {
        if (M* copy = byId.value(id)) {
            give(*copy, std::move(text));
        }
    }
}

} // namespace

DetachedFeed::DetachedFeed(const PodcastFeed& feed) : m_feed(new PodcastFeed(feed))
{
    // The copies point at the originals until they are linked among themselves here.
    m_feed->m_episodes.clear();
    m_feed->m_subscriptions.clear();
    m_episodes.reserve(feed.episodes().size());
    std::vector<const Episode*> notesInStore;
    std::vector<const RSSItemMetadata*> htmlInStore;
    for (const Episode* episode : feed.episodes()) {
        auto copy = std::unique_ptr<Episode>(new Episode(*episode));
        if (!episode->isDescriptionLoaded()) {
            notesInStore.push_back(episode);
            // Empty until readNotesLeftInStore: a copy has no store of its own to read them from.
            copy->m_episodeDescription = QString();
            copy->m_descriptionLoaded = true;
        }
        copy->m_feed = m_feed.get();
        copy->m_rssMetadata = nullptr;
        if (const RSSItemMetadata* metadata = episode->rssMetadata()) {
            auto copiedMetadata = std::unique_ptr<RSSItemMetadata>(new RSSItemMetadata(*metadata));
            if (!metadata->isHtmlDescriptionLoaded()) {
                htmlInStore.push_back(metadata);
                copiedMetadata->m_htmlDescription = std::nullopt;
                copiedMetadata->m_htmlDescriptionLoaded = true;
            }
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
    if (!notesInStore.empty() && feed.modelContext()) {
        m_readStoredNotes = feed.modelContext()->storedDescriptionsReader(notesInStore);
    }
    if (!htmlInStore.empty() && feed.modelContext()) {
        m_readStoredHTML = feed.modelContext()->storedHtmlDescriptionsReader(htmlInStore);
    }
}

void DetachedFeed::readNotesLeftInStore() const
{
    std::call_once(m_storedNotesRead, [this] {
        if (m_readStoredNotes) {
            giveRead(m_episodes, m_readStoredNotes(),
                     [](Episode& copy, QString notes) { copy.m_episodeDescription = std::move(notes); });
        }
        if (m_readStoredHTML) {
            giveRead(m_metadata, m_readStoredHTML(),
                     [](RSSItemMetadata& copy, QString html) { copy.m_htmlDescription = std::move(html); });
        }
    });
}

DetachedFeed::~DetachedFeed() = default;

} // namespace Wavelore
