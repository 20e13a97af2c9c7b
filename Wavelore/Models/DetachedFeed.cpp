#include "Wavelore/Models/DetachedFeed.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"

#include <QHash>

#include <limits>

namespace Wavelore {

namespace {

// Gives each copy the text read for its original, by their ids.
// Returns how many copies were given one.
template <typename M, typename Give>
std::size_t giveRead(const std::vector<std::unique_ptr<M>>& copies, std::vector<std::pair<QUuid, QString>> read,
                     Give give)
{
    QHash<QUuid, M*> byId;
    for (const std::unique_ptr<M>& copy : copies) {
        byId.insert(copy->id(), copy.get());
    }
    std::size_t given = 0;
    for (auto& [id, text] : read) {
        if (M* copy = byId.take(id)) {
            give(*copy, std::move(text));
            ++given;
        }
    }
    return given;
}

// The origin of a copy of a feed outside every context: no other copy is of the same values.
quint64 uniqueState()
{
    static std::atomic<quint64> last{0};
    // Counted down from the top, so it never meets a context's state.
    return std::numeric_limits<quint64>::max() - last++;
}

} // namespace

DetachedFeed::DetachedFeed(const PodcastFeed& feed)
    : m_feed(new PodcastFeed(feed)), m_origin{feed.id(),
                                              feed.modelContext() ? feed.modelContext()->state() : uniqueState()}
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
    m_notesInStore = notesInStore.size();
    m_htmlInStore = htmlInStore.size();
    m_whole = notesInStore.empty() && htmlInStore.empty();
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
        std::size_t notes = 0;
        std::size_t html = 0;
        if (m_readStoredNotes) {
            notes = giveRead(m_episodes, m_readStoredNotes(),
                             [](Episode& copy, QString notes) { copy.m_episodeDescription = std::move(notes); });
        }
        if (m_readStoredHTML) {
            html = giveRead(m_metadata, m_readStoredHTML(),
                            [](RSSItemMetadata& copy, QString html) { copy.m_htmlDescription = std::move(html); });
        }
        m_whole = notes == m_notesInStore && html == m_htmlInStore;
    });
}

bool DetachedFeed::isWhole() const
{
    return m_whole;
}

DetachedFeed::~DetachedFeed() = default;

} // namespace Wavelore
