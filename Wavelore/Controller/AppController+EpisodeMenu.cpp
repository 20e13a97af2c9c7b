#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

void AppController::setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden)
{
    const QDateTime now = m_services.clock.now();
    std::vector<PodcastFeed*> touchedFeeds;
    for (Episode* episode : episodes) {
        if (!episode || episode->isDeleted() || episode->isHiddenFromRSS() == hidden) {
            continue;
        }
        episode->setIsHiddenFromRSS(hidden);
        // A hand-made choice ends any delayed release: it must not be undone later.
        episode->setRssReleaseAt(std::nullopt);
        episode->setUpdatedAt(now);
        if (PodcastFeed* feed = episode->feed()) {
            feed->setUpdatedAt(now);
            if (std::find(touchedFeeds.begin(), touchedFeeds.end(), feed) == touchedFeeds.end()) {
                touchedFeeds.push_back(feed);
            }
        }
    }
    if (touchedFeeds.empty()) {
        return;
    }
    saveContext();
    for (PodcastFeed* feed : touchedFeeds) {
        feedDidChange(feed);
    }
    if (m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease();
    }
}

void AppController::setAutoDelete(Episode& episode, bool enabled, bool restart)
{
    episode.setAutoDeleteEnabled(enabled);
    if (!enabled) {
        episode.setExpiresAt(std::nullopt);
    } else if (restart) {
        if (m_services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
            // A hand-edited day count below one would make the episode expire at once.
            const qint64 days = std::max<qint64>(1, m_services.preferences.autoDeleteRetentionDays());
            episode.setExpiresAt(m_services.clock.now().addSecs(days * 24 * 3600));
        } else {
            episode.setExpiresAt(std::nullopt);
        }
    }
    episode.setUpdatedAt(m_services.clock.now());
    saveContext();
}

void AppController::keepForever(const std::vector<Episode*>& episodes)
{
    for (Episode* episode : episodes) {
        if (!episode || episode->isDeleted()) {
            continue;
        }
        episode->setAutoDeleteEnabled(false);
        episode->setExpiresAt(std::nullopt);
        episode->setUpdatedAt(m_services.clock.now());
        saveContext();
    }
}

} // namespace Wavelore
