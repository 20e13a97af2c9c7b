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
    // The processing steps: the tool buttons' titles, the tool windows' requests, kept originals.
    EpisodeProcessor* processor = nullptr;
};

} // namespace Wavelore
