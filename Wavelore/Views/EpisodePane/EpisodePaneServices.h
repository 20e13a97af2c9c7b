#pragma once

#include <QUuid>

#include <functional>

namespace Brindle {
class MediaPlayer;
}

namespace Wavelore {

class EpisodeProcessor;

// What the episode pane works with besides the controller. Everything may be absent: without a
// player the pane shows no controls, without the processing steps no episode counts as having
// a kept original.
struct EpisodePaneServices {
    // The program's one shared player; the pane loads the selected episode into it.
    Brindle::MediaPlayer* player = nullptr;
    EpisodeProcessor* processor = nullptr;
    // Whether chapters of the episode are being generated now.
    std::function<bool(const QUuid& episodeID)> isGeneratingChapters;
};

} // namespace Wavelore
