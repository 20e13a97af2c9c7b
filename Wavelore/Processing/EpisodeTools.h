#pragma once

#include "SnipwiseKit/SnipwiseRequest.h"
#include "SnipwiseKit/TimeRange.h"
#include "TallyloomKit/TallyloomRequest.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace Wavelore {

class ProcessingHost;
class Episode;
class EpisodeProcessor;

// What the episode pane and the tool windows need to know about an episode's processing: the
// state its buttons and badges show, and the values a cut editor or chapter generator is
// opened with. Main thread only. The asynchronous functions take the episode's id and look it
// up again after each wait; a deleted episode gives none.
namespace EpisodeTools {

// Whether the sponsor-segment database is still watched for the episode: sponsor removal and
// its refresh are on, the episode has a video link, its uncut original is not gone, and it was
// last checked before its watch window (from the later of publication and creation) ended.
bool shouldRefreshSponsors(const ProcessingHost& controller, const Episode& episode);

// The file the tools analyse and cut: the kept original when there is one, else the media.
std::optional<QString> processingSourcePath(const ProcessingHost& controller, const EpisodeProcessor* processor,
                                            const Episode& episode, bool preferVideo);
bool hasKeptOriginal(const ProcessingHost& controller, const EpisodeProcessor* processor, const Episode& episode);

// The cuts the transcript of the source must skip to follow the media that plays; none while
// the media was never cut.
Snipwise::TimeRanges transcriptCuts(const ProcessingHost& controller, const EpisodeProcessor* processor,
                                    const Episode& episode);
// Where the transcript's uncut timeline ends: the episode's measured duration and what the cuts
// took from it; none while the duration is unknown.
std::optional<double> transcriptUncutEnd(const Episode& episode, const Snipwise::TimeRanges& cuts);

// The cut editor's request: the video-preferred processing source, the chapters of the
// audio-preferred one, and the episode's video link. None without media or once the episode
// is gone.
QCoro::Task<std::optional<Snipwise::SnipwiseRequest>> snipwiseRequest(ProcessingHost& controller,
                                                                      EpisodeProcessor* processor,
                                                                      QUuid episodeID);
// The chapter generator's request for the video-preferred processing source in the episode's
// language, transcript-only as the processing steps decide. None without media or once the
// episode is gone.
QCoro::Task<std::optional<Tallyloom::TallyloomRequest>> tallyloomRequest(ProcessingHost& controller,
                                                                        EpisodeProcessor& processor, QUuid episodeID);

} // namespace EpisodeTools

} // namespace Wavelore
