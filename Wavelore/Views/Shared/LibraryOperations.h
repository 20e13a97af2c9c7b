#pragma once

#include "Wavelore/Views/EpisodePane/EpisodePaneServices.h"
#include "Wavelore/Models/LibraryEnums.h"

#include <QString>

#include <functional>
#include <vector>

namespace Wavelore {

class ChannelSubscription;
class Episode;
class PodcastFeed;

// Operations on episodes and feed folders that the window offers but the controller provides
// elsewhere; a window built without one leaves its command disabled.
struct LibraryOperations {
    std::function<void(const PodcastFeed&)> revealFeed;
    std::function<void(const std::vector<Episode*>&)> deleteEpisodes;
    // Syncs every subscription now.
    std::function<void()> syncAll;

    // Episode pane: the shared player, the processing steps and the editor hook it uses.
    EpisodePaneServices episodePane;
    // Feed detail: editors and subscription operations -----------------------------------------
    // Open the feed or episode editor; without them the window sets the controller's
    // editingFeed / editingEpisode.
    std::function<void(PodcastFeed&)> editFeed;
    std::function<void(Episode&)> editEpisode;
    // A subscription's status line, preferred format and deletion.
    std::function<QString(const ChannelSubscription&)> subscriptionStatusText;
    std::function<void(ChannelSubscription&, ImportFormat)> setSubscriptionFormat;
    std::function<void(ChannelSubscription&)> deleteSubscription;
};

} // namespace Wavelore
