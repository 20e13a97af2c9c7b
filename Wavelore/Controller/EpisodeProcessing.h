#pragma once

#include <QUuid>

#include <qcoro/qcorotask.h>

namespace Wavelore {

// The post-import pipeline of an episode (chapters, sponsor cuts, transcription), as the
// controller starts it. The pipeline lives in Processing/ and is handed to the controller, so
// the controller's own operations stay testable without it.
class EpisodeProcessing {
public:
    virtual ~EpisodeProcessing() = default;
    // Runs the pipeline for the episode; looks the episode up itself and ends quietly when it
    // is gone.
    virtual QCoro::Task<> processEpisode(QUuid episodeID) = 0;
};

} // namespace Wavelore
