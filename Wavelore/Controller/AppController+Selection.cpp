#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Models/ModelContext.h"

namespace Wavelore {

std::vector<PodcastFeed*> AppController::feedsInDisplayOrder() const
{
    return context().fetch<PodcastFeed>({}, [](const PodcastFeed& a, const PodcastFeed& b) {
        if (a.sortIndex() != b.sortIndex()) {
            return a.sortIndex() < b.sortIndex();
        }
        return a.createdAt() < b.createdAt();
    });
}

PodcastFeed* AppController::selectedFeed(const std::vector<PodcastFeed*>& feeds) const
{
    if (feeds.empty()) {
        return nullptr;
    }
    if (m_selectedFeedID) {
        for (PodcastFeed* feed : feeds) {
            if (feed->id() == *m_selectedFeedID) {
                return feed;
            }
        }
    }
    return feeds.front();
}

Episode* AppController::selectedEpisode(const std::vector<PodcastFeed*>& feeds) const
{
    if (m_selectedEpisodeIDs.size() >= 2) {
        return nullptr;
    }
    const PodcastFeed* feed = selectedFeed(feeds);
    if (!feed) {
        return nullptr;
    }
    for (Episode* episode : feed->episodes()) {
        if (m_selectedEpisodeIDs.contains(episode->id())) {
            return episode;
        }
    }
    const std::vector<Episode*> newestFirst = feed->sortedEpisodes();
    return newestFirst.empty() ? nullptr : newestFirst.front();
}

void AppController::validateSelection(const std::vector<PodcastFeed*>& feeds)
{
    // Ids of deleted objects are dropped first: a selection naming a deleted feed would send
    // imports into that id while the window shows the first feed.
    if (m_selectedFeedID && !context().object<PodcastFeed>(*m_selectedFeedID)) {
        setSelectedFeedID(std::nullopt);
    }
    QSet<QUuid> liveEpisodes;
    for (const QUuid& id : m_selectedEpisodeIDs) {
        if (context().object<Episode>(id)) {
            liveEpisodes.insert(id);
        }
    }
    setSelectedEpisodeIDs(liveEpisodes);
    if (!m_selectedFeedID && !feeds.empty()) {
        setSelectedFeedID(feeds.front()->id());
    }
}

void AppController::selectFeedOfSelectedEpisode(const std::vector<PodcastFeed*>& feeds)
{
    if (m_selectedEpisodeIDs.isEmpty()) {
        return;
    }
    // With several selected episodes the first of them in display order decides, so the
    // choice does not depend on the set's hashing.
    for (PodcastFeed* feed : feeds) {
        for (const Episode* episode : feed->sortedEpisodes()) {
            if (m_selectedEpisodeIDs.contains(episode->id())) {
                setSelectedFeedID(feed->id());
                return;
            }
        }
    }
}

QString AppController::feedRowSubtitle(const PodcastFeed& feed) const
{
    if (isSyncingFeed(feed.id())) {
        return QStringLiteral("Syncing…");
    }
    const qsizetype count = qsizetype(feed.episodes().size());
    QString subtitle = QString::number(count) + (count == 1 ? QStringLiteral(" episode") : QStringLiteral(" episodes"));
    const auto& subscriptions = feed.subscriptions();
    if (std::any_of(subscriptions.begin(), subscriptions.end(),
                    [](const ChannelSubscription* subscription) { return subscription->isEnabled(); })) {
        subtitle += QStringLiteral(" · Auto-sync");
    }
    if (feed.isOnline()) {
        subtitle += QStringLiteral(" · Online");
    }
    return subtitle;
}

std::vector<FeedSearchResult> AppController::searchEpisodes(const QString& query,
                                                            const std::vector<PodcastFeed*>& feeds) const
{
    std::vector<FeedSearchResult> results;
    for (PodcastFeed* feed : feeds) {
        std::vector<Episode*> matches = feed->episodesMatching(query);
        if (!matches.empty()) {
            results.push_back({feed, std::move(matches)});
        }
    }
    return results;
}

} // namespace Wavelore
