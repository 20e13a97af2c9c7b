#include "Wavelore/Processing/EpisodeTools.h"

#include "Platform/Async/Clock.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Processing/ProcessingHost.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Processing/EpisodeProcessor.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace Wavelore::EpisodeTools {

namespace {

std::optional<QString> localPath(const std::optional<QUrl>& url)
{
    if (!url || !url->isLocalFile()) {
        return std::nullopt;
    }
    return url->toLocalFile();
}

Episode* lookUp(const ProcessingHost& controller, const QUuid& id)
{
    return controller.context().object<Episode>(id);
}

} // namespace

bool shouldRefreshSponsors(const ProcessingHost& controller, const Episode& episode)
{
    const Preferences& preferences = controller.preferences();
    if (!preferences.removeSponsorBlockSegments() || !preferences.sponsorRefreshEnabled() ||
        !episode.youtubeVideoReference() || episode.originalRemoved() || !episode.sponsorCheckedAt()) {
        return false;
    }
    const QDateTime start = std::max(episode.publishedAt(), episode.createdAt());
    const qint64 hours = std::max<qint64>(1, preferences.sponsorRefreshWindowHours());
    return *episode.sponsorCheckedAt() < start.addSecs(hours * 3600);
}

std::optional<QString> processingSourcePath(const ProcessingHost& controller, const EpisodeProcessor* processor,
                                            const Episode& episode, bool preferVideo)
{
    const MediaKind kind = preferVideo ? MediaKind::video : MediaKind::audio;
    if (processor) {
        return processor->processingSourcePath(episode, kind);
    }
    // Without the processing steps nothing was ever cut, so the media is its own source.
    return localPath(controller.mediaURL(episode, kind));
}

bool hasKeptOriginal(const ProcessingHost&, const EpisodeProcessor* processor, const Episode& episode)
{
    return processor && processor->hasKeptOriginal(episode);
}

Snipwise::TimeRanges transcriptCuts(const ProcessingHost& controller, const EpisodeProcessor* processor,
                                    const Episode& episode)
{
    // The transcript is made from the kept original while there is one; the files that play lack
    // what the episode's removal takes beyond what that original lacked already.
    const std::optional<QString> source = processingSourcePath(controller, processor, episode, true);
    const std::optional<QString> media = localPath(controller.mediaURL(episode, MediaKind::video));
    if (!source || !media || *source != keptOriginalPath(*media)) {
        return {};
    }
    const EpisodeChapters& list = episode.chapterList();
    Snipwise::TimeRanges cuts;
    // The file that plays, and the transcript's, is the video where there is one: what it lacks.
    for (const ChapterSpan& span : list.removalOf(MediaKind::video)) {
        const qint64 start = ChapterTimeline::toCut(list.keptOriginalLacks, span.start);
        const qint64 end = ChapterTimeline::toCut(list.keptOriginalLacks, span.end);
        if (end > start) {
            cuts.append({double(start) / 1000.0, double(end) / 1000.0});
        }
    }
    return cuts;
}

std::optional<double> transcriptUncutEnd(const Episode& episode, const Snipwise::TimeRanges& cuts)
{
    // The length of the file the transcript is shown for: the video's where there is one.
    const double duration = episode.videoFileName() && episode.videoDurationSeconds() > 0
                                ? episode.videoDurationSeconds()
                                : episode.durationSeconds();
    if (!(duration > 0) || !std::isfinite(duration)) {
        return std::nullopt;
    }
    double removed = 0;
    for (const Snipwise::TimeRange& cut : Snipwise::MediaExporter::normalizedRanges(cuts)) {
        removed += cut.end - std::max(0.0, cut.start);
    }
    return duration + removed;
}

QCoro::Task<std::optional<Snipwise::SnipwiseRequest>> snipwiseRequest(ProcessingHost& controller,
                                                                      EpisodeProcessor* processor,
                                                                      QUuid episodeID)
{
    if (processor) {
        // A description's chapter lines are read on the thread pool and kept with the episode
        // before the editor opens: a long one is not read while the person waits for the window.
        QPointer<EpisodeProcessor> alive(processor);
        co_await processor->keepDescribedLines(episodeID);
        if (!alive) {
            co_return std::nullopt;
        }
    }
    const Episode* episode = lookUp(controller, episodeID);
    if (!episode) {
        co_return std::nullopt;
    }
    const std::optional<QString> media = processingSourcePath(controller, processor, *episode, true);
    if (!media) {
        co_return std::nullopt;
    }
    // The episode's chapters on the timeline of the file the editor cuts, to the millisecond.
    const QString chapterText = processor ? processor->chapterTextFor(*episode, *media) : QString();
    // The segment database's times lie on the uncut video: an editor on a file cut before whose
    // uncut original is gone is not handed the video to look them up for, so they never land in the
    // wrong places of its own timeline.
    const bool cutMedia = processor && processor->isCutWithoutOriginal(*episode, MediaKind::video);
    co_return Snipwise::SnipwiseRequest{episodeID, QUrl::fromLocalFile(*media), chapterText,
                                        cutMedia ? std::nullopt : episode->youtubeVideoReference()};
}

QCoro::Task<std::optional<Tallyloom::TallyloomRequest>> tallyloomRequest(ProcessingHost& controller,
                                                                        EpisodeProcessor& processor, QUuid episodeID)
{
    QPointer<EpisodeProcessor> alive(&processor);
    const Episode* episode = lookUp(controller, episodeID);
    if (!episode || !processor.processingSourcePath(*episode, MediaKind::video)) {
        co_return std::nullopt;
    }
    const bool transcriptOnly = co_await processor.shouldRequestTranscriptOnly(episodeID);
    // The media may have changed or gone while the chapters were read.
    episode = alive ? lookUp(controller, episodeID) : nullptr;
    const std::optional<QString> media =
        episode ? processor.processingSourcePath(*episode, MediaKind::video) : std::nullopt;
    if (!media) {
        co_return std::nullopt;
    }
    co_return Tallyloom::TallyloomRequest{episodeID, *media, rawValue(episode->effectiveLanguage()), transcriptOnly,
                                          processor.keepsOwnChapters(*episode)};
}

} // namespace Wavelore::EpisodeTools
