/*
 * Marks episodes for automatic deletion and carries that deletion out. setAutoDelete stores the
 * mark and, under the age policy, an expiry date; applyRetention later reads the policy and
 * removes either expired episodes or those beyond each feed's keep count. Both ways pass over
 * episodes still being processed, and expired originals are pruned afterwards under either policy.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

void AppController::setAutoDelete(Episode& episode, bool enabled)
{
    const QDateTime now = m_services.clock.now();
    episode.setAutoDeleteEnabled(enabled);
    if (enabled && m_services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        episode.setExpiresAt(m_services.preferences.autoDeleteExpiry(now));
    } else {
        // Clears an expiry set earlier, so deleteExpiredEpisodes passes this episode over even
        // while its mark is on.
        episode.setExpiresAt(std::nullopt);
    }
    episode.setUpdatedAt(now);
    saveContext();
}

void AppController::deleteExpiredEpisodes()
{
    const QDateTime now = m_services.clock.now();
    const EpisodeProcessing* processing = m_services.processing;
    // An episode expiring exactly now stays; one being processed waits for the next pass, as
    // its run still reads and writes its files.
    deleteEpisodes(context().fetch<Episode>([&now, processing](const Episode& episode) {
        // The check that an expiry exists must come before it is dereferenced; a marked episode
        // without one is not picked.
        return episode.autoDeleteEnabled() && episode.expiresAt() && *episode.expiresAt() < now &&
               !(processing && processing->isProcessing(episode.id()));
    }));
}

void AppController::enforceKeepCount()
{
    const qint64 keep = m_services.preferences.autoDeleteKeepCount();
    const EpisodeProcessing* processing = m_services.processing;
    for (PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        std::vector<Episode*> candidates;
        for (Episode* episode : feed->episodes()) {
            // Unmarked episodes are neither deleted nor counted towards the number to keep.
            if (episode->autoDeleteEnabled()) {
                candidates.push_back(episode);
            }
        }
        if (qint64(candidates.size()) <= keep) {
            continue;
        }
        // Newest first, so the excess is at the end; equal dates keep the feed's order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Episode* a, const Episode* b) {
            return a->publishedAt() > b->publishedAt();
        });
        // With keep 3 and five candidates, those at indexes 3 and 4 go. The size check above keeps
        // this start inside the vector.
        std::vector<Episode*> excess(candidates.begin() + keep, candidates.end());
        // An episode being processed still counts, so the newest ones are not deleted in its
        // place; it is deleted by a later pass.
        std::erase_if(excess, [processing](const Episode* episode) {
            return processing && processing->isProcessing(episode->id());
        });
        deleteEpisodes(excess);
    }
}

void AppController::pruneExpiredOriginals()
{
    // Processing may be null; the originals then stay where they are.
    if (m_services.processing) {
        m_services.processing->deleteExpiredOriginals();
    }
}

void AppController::applyRetention()
{
    if (m_services.preferences.autoDeletePolicy() == AutoDeletePolicy::count) {
        enforceKeepCount();
    } else {
        deleteExpiredEpisodes();
    }
    pruneExpiredOriginals();
}

} // namespace Wavelore
