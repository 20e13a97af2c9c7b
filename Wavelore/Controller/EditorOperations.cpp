/*
 * Changes an episode's retention or its visibility in feeds, and carries the consequences through
 * the controller. Both functions take the time from the controller's clock, edit the models first
 * and save the context afterwards. A visibility change goes further than a retention change: it
 * gathers the feeds it touched and, once the save is done, announces each of them and asks for the
 * release schedule to be renewed.
 */
#include "Wavelore/Controller/EditorOperations.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

void setAutoDelete(AppController& controller, Episode& episode, bool enabled, bool reset)
{
    const AppServices& services = controller.services();
    const QDateTime now = services.clock.now();
    episode.setAutoDeleteEnabled(enabled);
    if (enabled && services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        // Without reset an existing expiry stays, so enabling an episode that is already enabled
        // does not prolong its life.
        if (reset || !episode.expiresAt()) {
            // At least one day, so a hand-edited 0 never expires an episode the moment it is kept.
            const qint64 days = std::max<qint64>(1, services.preferences.autoDeleteRetentionDays());
            // A setting of 0 counts as 1 and expires 86,400 seconds from now; 7 gives 604,800
            // seconds.
            episode.setExpiresAt(now.addSecs(days * 24 * 3600));
        }
    } else {
        episode.setExpiresAt(std::nullopt);
    }
    episode.setUpdatedAt(now);
    controller.saveContext();
}

void setHiddenFromRSS(AppController& controller, const std::vector<Episode*>& episodes, bool hidden)
{
    const QDateTime now = controller.services().clock.now();
    std::vector<PodcastFeed*> feeds;
    bool changed = false;
    for (Episode* episode : episodes) {
        if (!episode || episode->isDeleted() || episode->isHiddenFromRSS() == hidden) {
            continue;
        }
        // Stays false when every entry was null, deleted or already in the wanted state, which
        // skips the save and the rescheduling.
        changed = true;
        episode->setIsHiddenFromRSS(hidden);
        episode->setRssReleaseAt(std::nullopt);
        episode->setUpdatedAt(now);
        if (PodcastFeed* feed = episode->feed()) {
            feed->setUpdatedAt(now);
            if (std::find(feeds.begin(), feeds.end(), feed) == feeds.end()) {
                feeds.push_back(feed);
            }
        }
    }
    if (!changed) {
        return;
    }
    controller.saveContext();
    for (PodcastFeed* feed : feeds) {
        controller.feedDidChange(feed);
    }
    if (controller.services().scheduleRSSRelease) {
        controller.services().scheduleRSSRelease();
    }
}

} // namespace Wavelore
