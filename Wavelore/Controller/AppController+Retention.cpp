#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Controller/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

namespace {

constexpr qint64 kSecondsPerDay = 24 * 3600;

// A hand-edited setting below 1 would expire every episode at once or keep none of them.
qint64 atLeastOne(qint64 value)
{
    return std::max<qint64>(1, value);
}

} // namespace

void AppController::setAutoDelete(Episode& episode, bool enabled)
{
    const QDateTime now = m_services.clock.now();
    episode.setAutoDeleteEnabled(enabled);
    if (enabled && m_services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        const qint64 days = atLeastOne(m_services.preferences.autoDeleteRetentionDays());
        episode.setExpiresAt(now.addSecs(days * kSecondsPerDay));
    } else {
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
        return episode.autoDeleteEnabled() && episode.expiresAt() && *episode.expiresAt() < now &&
               !(processing && processing->isProcessing(episode.id()));
    }));
}

void AppController::enforceKeepCount()
{
    const qint64 keep = atLeastOne(m_services.preferences.autoDeleteKeepCount());
    const EpisodeProcessing* processing = m_services.processing;
    for (PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        std::vector<Episode*> candidates;
        for (Episode* episode : feed->episodes()) {
            if (episode->autoDeleteEnabled()) {
                candidates.push_back(episode);
            }
        }
        if (qint64(candidates.size()) <= keep) {
            continue;
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Episode* a, const Episode* b) {
            return a->publishedAt() > b->publishedAt();
        });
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
