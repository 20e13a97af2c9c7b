#pragma once

#include "Wavelore/Views/EpisodePane/EpisodePaneServices.h"

#include <functional>
#include <vector>

namespace Wavelore {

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
};

} // namespace Wavelore
