/*
 * Changes two per-episode states: whether an episode is hidden from its feed's RSS, and whether it
 * expires. Hiding or showing also marks the feeds concerned as updated and announces them once the
 * library is saved, while the expiry setting touches the episode alone.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

void AppController::setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden)
{
    std::vector<Episode*> changing;
    for (Episode* episode : episodes) {
        // Episodes already in the wanted state are left out, so they keep their release time and
        // their feed is not announced for them.
        if (episode && !episode->isDeleted() && episode->isHiddenFromRSS() != hidden &&
            std::find(changing.begin(), changing.end(), episode) == changing.end()) {
            changing.push_back(episode);
        }
    }
    if (changing.empty()) {
        return;
    }
    const QDateTime now = m_services.clock.now();
    std::vector<PodcastFeed*> feeds;
    for (Episode* episode : changing) {
        episode->setIsHiddenFromRSS(hidden);
        // A direct choice in either direction replaces a planned release, which is why the release
        // schedule is renewed at the end.
        episode->setRssReleaseAt(std::nullopt);
        episode->setUpdatedAt(now);
        if (PodcastFeed* feed = episode->feed(); feed && std::find(feeds.begin(), feeds.end(), feed) == feeds.end()) {
            feed->setUpdatedAt(now);
            feeds.push_back(feed);
        }
    }
    saveContext();
    for (PodcastFeed* feed : feeds) {
        feedDidChange(feed);
    }
    if (m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease();
    }
}

void AppController::setAutoDelete(Episode& episode, bool enabled, bool reset)
{
    const QDateTime now = m_services.clock.now();
    episode.setAutoDeleteEnabled(enabled);
    if (enabled && m_services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        // Without `reset`, an expiry date already set stays, so enabling again does not prolong
        // the episode's life.
        if (reset || !episode.expiresAt()) {
            episode.setExpiresAt(m_services.preferences.autoDeleteExpiry(now));
        }
    } else {
        // Under a policy other than age, the episode can have automatic deletion enabled and still
        // carry no date.
        episode.setExpiresAt(std::nullopt);
    }
    episode.setUpdatedAt(now);
    saveContext();
}

} // namespace Wavelore
