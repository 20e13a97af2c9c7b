/*
 * Computes what the tray menu shows, separately from the menu widgets. A set ordered by creation
 * time and a hash from id to place mirror the library's episodes, and both must change together.
 * Reported changes update the two, trayMenuContent reads the newest entries from them, and the
 * feeds are fetched afresh for each call.
 */
#include "Wavelore/App/TrayMenuModel.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QCoreApplication>

#include <limits>

namespace Wavelore {

bool onlyAgesDiffer(const TrayMenuContent& one, const TrayMenuContent& other)
{
    // Borrowing the subtitles of `one` leaves every other field to the ordinary comparison, so
    // fields added later count as well. Identical contents also give true.
    TrayMenuContent aged = other;
    if (aged.recentEpisodes.size() != one.recentEpisodes.size()) {
        return false;
    }
    for (qsizetype i = 0; i < aged.recentEpisodes.size(); ++i) {
        aged.recentEpisodes[i].subtitle = one.recentEpisodes[i].subtitle;
    }
    return aged == one;
}

RecentEpisodes::RecentEpisodes(const ModelContext& context) : m_context(context)
{
    for (const Episode* episode : context.fetch<Episode>()) {
        place(*episode);
    }
}

qint64 RecentEpisodes::createdMilliseconds(const Episode& episode)
{
    const QDateTime created = episode.createdAt();
    // Episodes without a valid date sort last, and compare as equal in date among themselves.
    return created.isValid() ? created.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

void RecentEpisodes::place(const Episode& episode)
{
    const qint64 created = createdMilliseconds(episode);
    const auto known = m_places.constFind(episode.id());
    if (known != m_places.cend()) {
        if (known->created == created) {
            return;
        }
        // The set finds an entry by its date and order, so the old place must go before a new date
        // is stored.
        m_order.erase(*known);
    }
    // An episode keeps its first place among those created at the same moment.
    const Place placed{created, known != m_places.cend() ? known->order : m_nextOrder++, episode.id()};
    // `known` is still valid above because the hash is untouched until the insert below. An
    // episode first seen as number 0 and redated keeps 0, so it precedes number 1 if their dates
    // coincide.
    m_order.insert(placed);
    m_places.insert(episode.id(), placed);
}

void RecentEpisodes::forget(const QUuid& id)
{
    const auto known = m_places.constFind(id);
    if (known != m_places.cend()) {
        m_order.erase(*known);
        m_places.erase(known);
    }
}

void RecentEpisodes::takeChanges(const QSet<QUuid>& changedIDs)
{
    for (const QUuid& id : changedIDs) {
        if (const Episode* episode = m_context.object<Episode>(id)) {
            place(*episode);
        } else {
            forget(id);
        }
    }
}

std::vector<const Episode*> RecentEpisodes::newest(qsizetype count)
{
    std::vector<const Episode*> found;
    auto it = m_order.begin();
    while (it != m_order.end() && qsizetype(found.size()) < count) {
        const Episode* episode = m_context.object<Episode>(it->id);
        // Whatever went by without a report (an id the library gave another object, say) is
        // set right as it comes up.
        if (!episode || createdMilliseconds(*episode) != it->created) {
            // Copied because forget() destroys the set entry that `it` points to.
            const QUuid id = it->id;
            forget(id);
            if (episode) {
                place(*episode);
            }
            // The corrected episode may now belong before those already collected, so the walk
            // starts over. Its stored date then matches, and it doesn't cause another restart.
            it = m_order.begin();
            found.clear();
            continue;
        }
        found.push_back(episode);
        ++it;
    }
    return found;
}

TrayMenuContent trayMenuContent(const ModelContext& context, RecentEpisodes& recent, bool downloadsPaused, bool syncing)
{
    TrayMenuContent content;
    content.pauseTitle = downloadsPaused ? QCoreApplication::translate("TrayMenu", "Resume Downloads")
                                         : QCoreApplication::translate("TrayMenu", "Pause Downloads");
    content.syncEnabled = !syncing;

    for (const Episode* episode : recent.newest(kTrayRecentEpisodes)) {
        content.recentEpisodes.append({episode->id(), episode->menuTitle(), episode->menuSubtitle()});
    }

    const std::vector<PodcastFeed*> feeds =
        context.fetch<PodcastFeed>({}, [](const PodcastFeed& a, const PodcastFeed& b) {
            if (a.sortIndex() != b.sortIndex()) {
                return a.sortIndex() < b.sortIndex();
            }
            return a.createdAt() < b.createdAt();
        });
    for (const PodcastFeed* feed : feeds) {
        // With seven feeds, the first five fill `feeds` and the last two go to `otherFeeds`.
        QList<TrayFeedEntry>& section = content.feeds.size() < kTrayFeeds ? content.feeds : content.otherFeeds;
        section.append({feed->id(), feed->title()});
    }
    return content;
}

} // namespace Wavelore
