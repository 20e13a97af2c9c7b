/*
 * Exempts episodes from automatic deletion by switching the setting off and clearing the expiry
 * date together; null and deleted entries are skipped, and the episodes' feeds are not marked as
 * updated.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <algorithm>

namespace Wavelore {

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
