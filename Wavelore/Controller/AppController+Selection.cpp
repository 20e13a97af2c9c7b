#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Models/LibraryStore.h"
#include "Wavelore/Models/ModelContext.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/ShortSteps.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace Wavelore {

namespace {

// An episode as the background search reads it: its texts (shared, not copied) and the
// searchable copy kept with it, if any. Notes the library's load left in the store are read by
// the search itself, one episode at a time: storedId is then the id its row is stored under.
struct SearchedEpisode {
    QUuid id;
    QDateTime publishedAt;
    QString title;
    QString description;
    std::optional<QString> channelName;
    std::shared_ptr<const Episode::SearchTexts> kept;
    std::optional<QUuid> storedId;
};

struct SearchedFeed {
    QUuid id;
    std::vector<SearchedEpisode> episodes;
};

// The library's store, for the notes still only there; none when no episode searched needs it.
using NotesInStore = std::optional<LibraryStore::NotesReader>;

struct SearchOutcome {
    std::vector<FoundFeed> found;
    // Searchable copies made on the way, to keep with their episodes.
    std::vector<std::pair<QUuid, std::shared_ptr<const Episode::SearchTexts>>> made;
    bool cancelled = false;
};

SearchOutcome searchFeeds(const std::vector<SearchedFeed>& feeds, const QString& query, const QLocale& locale,
                          const Platform::CancellationToken& cancel, NotesInStore& notesInStore)
{
    SearchOutcome outcome;
    const SearchQuery prepared(query, locale);
    struct Match {
        const SearchedEpisode* episode;
        std::optional<StyledText> snippet;
    };
    for (const SearchedFeed& feed : feeds) {
        std::vector<Match> matching;
        for (const SearchedEpisode& episode : feed.episodes) {
            if (cancel.isCancelled()) {
                outcome.cancelled = true;
                return outcome;
            }
            if (episode.storedId) {
                // Read, searched and let go here: searchable copies of long notes are not kept
                // with their episodes, which would hold every note of the library in memory. A row
                // that is gone reads as empty notes, as the episode itself would.
                const QString description =
                    (notesInStore ? notesInStore->read(*episode.storedId) : std::nullopt).value_or(QString());
                const std::shared_ptr<const Episode::SearchTexts> texts = Episode::SearchTexts::make(
                    episode.kept.get(), episode.title, description, episode.channelName, locale);
                if (texts->matches(prepared)) {
                    matching.push_back({&episode, descriptionSearchSnippet(episode.title, description, query)});
                }
                continue;
            }
            std::shared_ptr<const Episode::SearchTexts> texts = episode.kept;
            if (!texts || !texts->isFor(episode.title, episode.description, episode.channelName, locale)) {
                texts = Episode::SearchTexts::make(episode.kept.get(), episode.title, episode.description,
                                                   episode.channelName, locale);
                outcome.made.emplace_back(episode.id, texts);
            }
            if (texts->matches(prepared)) {
                matching.push_back(
                    {&episode, descriptionSearchSnippet(episode.title, episode.description, query)});
            }
        }
        // Newest first; equal dates keep the feed's order, as sortedEpisodes does.
        std::stable_sort(matching.begin(), matching.end(), [](const Match& a, const Match& b) {
            return a.episode->publishedAt > b.episode->publishedAt;
        });
        if (matching.empty()) {
            continue;
        }
        FoundFeed found{feed.id, {}};
        for (Match& match : matching) {
            found.episodes.push_back({match.episode->id, std::move(match.snippet)});
        }
        outcome.found.push_back(std::move(found));
    }
    return outcome;
}

} // namespace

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

QCoro::Task<std::optional<std::vector<FoundFeed>>>
AppController::searchEpisodesInBackground(QString query, std::vector<QUuid> feedIDs, Platform::CancellationToken cancel)
{
    // Notes the library's load left in the store are read by the search on the pool, not here.
    std::optional<QString> storePath;
    std::vector<SearchedFeed> feeds;
    for (const QUuid& feedID : feedIDs) {
        const PodcastFeed* feed = context().object<PodcastFeed>(feedID);
        if (!feed || feed->isDeleted()) {
            continue;
        }
        SearchedFeed searched{feedID, {}};
        searched.episodes.reserve(feed->episodes().size());
        for (const Episode* episode : feed->episodes()) {
            if (const std::optional<ModelContext::StoredNotesPlace> place = context().storedNotesPlace(*episode)) {
                storePath = place->storePath;
                searched.episodes.push_back({episode->id(), episode->publishedAt(), episode->title(), QString(),
                                             episode->channelName(), episode->keptSearchTexts(), place->storedId});
                continue;
            }
            searched.episodes.push_back({episode->id(), episode->publishedAt(), episode->title(),
                                         episode->episodeDescription(), episode->channelName(),
                                         episode->keptSearchTexts()});
        }
        feeds.push_back(std::move(searched));
    }
    const QLocale locale;
    QPointer<AppController> self(this);
    SearchOutcome outcome =
        co_await Platform::runInBackground([feeds = std::move(feeds), query, locale, cancel, storePath] {
            NotesInStore notesInStore;
            if (storePath) {
                notesInStore.emplace(*storePath);
            }
            return searchFeeds(feeds, query, locale, cancel, notesInStore);
        });
    if (!self) {
        co_return std::nullopt;
    }
    // What was made is kept even when the search was cancelled: the next one reads it.
    for (auto& [id, texts] : outcome.made) {
        if (const Episode* episode = context().object<Episode>(id)) {
            episode->keepSearchTexts(std::move(texts), locale);
        }
    }
    if (outcome.cancelled || cancel.isCancelled()) {
        co_return std::nullopt;
    }
    // Episodes deleted while the search ran drop out, and so does a feed left without any.
    std::vector<FoundFeed> found;
    for (FoundFeed& feed : outcome.found) {
        if (!context().object<PodcastFeed>(feed.feedID)) {
            continue;
        }
        std::erase_if(feed.episodes,
                      [this](const FoundFeed::Found& episode) { return !context().object<Episode>(episode.episodeID); });
        if (!feed.episodes.empty()) {
            found.push_back(std::move(feed));
        }
    }
    co_return found;
}

QCoro::Task<> AppController::prepareSearchTexts()
{
    struct Unprepared {
        QUuid id;
        QString title;
        QString description;
        std::optional<QString> channelName;
        std::shared_ptr<const Episode::SearchTexts> kept;
    };
    const QLocale locale;
    QPointer<AppController> self(this);
    // A library holds thousands of episodes, of which a subscription adds a few: they are looked
    // at in short steps, by id, so the window keeps turning however large the library is.
    // Episodes whose long notes the library's load left in the store are left to the search,
    // which reads those notes when it runs: a searchable copy kept here would hold them all in
    // memory from start-up on.
    QList<QUuid> ids;
    for (const Episode* episode : context().fetch<Episode>()) {
        if (episode->isDescriptionLoaded()) {
            ids.append(episode->id());
        }
    }
    Platform::ShortSteps steps;
    std::vector<Unprepared> episodes;
    for (const QUuid& id : std::as_const(ids)) {
        if (steps.due()) {
            co_await steps.pause();
            if (!self) {
                co_return;
            }
        }
        const Episode* episode = context().object<Episode>(id);
        if (!episode || !episode->isDescriptionLoaded()) {
            continue;
        }
        std::shared_ptr<const Episode::SearchTexts> kept = episode->keptSearchTexts();
        if (kept &&
            kept->isFor(episode->title(), episode->episodeDescription(), episode->channelName(), locale)) {
            continue;
        }
        episodes.push_back({episode->id(), episode->title(), episode->episodeDescription(), episode->channelName(),
                            std::move(kept)});
    }
    if (episodes.empty()) {
        co_return;
    }
    auto made = co_await Platform::runInBackground([episodes = std::move(episodes), locale] {
        std::vector<std::pair<QUuid, std::shared_ptr<const Episode::SearchTexts>>> made;
        made.reserve(episodes.size());
        for (const Unprepared& episode : episodes) {
            made.emplace_back(episode.id, Episode::SearchTexts::make(episode.kept.get(), episode.title,
                                                                     episode.description, episode.channelName,
                                                                     locale));
        }
        return made;
    });
    if (!self) {
        co_return;
    }
    // An episode whose texts changed meanwhile drops what was made for the old ones.
    steps.begin();
    for (auto& [id, texts] : made) {
        if (steps.due()) {
            co_await steps.pause();
            if (!self) {
                co_return;
            }
        }
        if (const Episode* episode = context().object<Episode>(id)) {
            episode->keepSearchTexts(std::move(texts), locale);
        }
    }
}

} // namespace Wavelore
