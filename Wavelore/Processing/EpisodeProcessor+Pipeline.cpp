/*
 * Runs the processing steps of one episode in a fixed order, with further requests for the same
 * episode waiting or dropping out. processEpisode takes the turn, holds the episode's guard and
 * picks one of two cutting sequences, which both end in finishRun. Each step goes through runStep,
 * whose result says whether the run may go on, not whether the step succeeded. The guard and the
 * activity are shared by all steps of a run.
 */
#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QScopeGuard>

namespace Wavelore {

namespace {

// Ends the activity's row on every way out of a run, so a run stopped half-way never shows as
// working.
auto finishedOnExit(EpisodeProcessor* processor, EpisodeProcessor::ActivityPtr activity)
{
    // The processor is held weakly because a suspended run may be unwound after it is gone.
    return qScopeGuard([self = QPointer<EpisodeProcessor>(processor), activity] {
        if (self) {
            self->finishActivity(*activity);
        }
    });
}

} // namespace

// With three requests in a row, the first runs, the second waits and the third returns at once,
// before any processing is done for it.
QCoro::Task<> EpisodeProcessor::processEpisode(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    if (m_processingEpisodeIDs.contains(episodeID)) {
        // One run may wait behind the running one; a further request adds nothing to it.
        if (m_queuedEpisodeIDs.contains(episodeID)) {
            co_return;
        }
        m_queuedEpisodeIDs.insert(episodeID);
        // This mark goes at the end of the enclosing block, before the run itself starts, so a
        // request made during that run can queue again.
        const auto unqueue = qScopeGuard([self, episodeID] {
            if (self) {
                self->m_queuedEpisodeIDs.remove(episodeID);
            }
        });
        Platform::Clock& clock = m_host.clock();
        while (self && self->m_processingEpisodeIDs.contains(episodeID)) {
            co_await clock.sleep(std::chrono::seconds(1));
        }
    }
    // The wait may have outlasted the processor or the episode; the lookup below dereferences the
    // episode unchecked.
    if (!self || !episode(episodeID)) {
        co_return;
    }
    // Lives in this frame until the awaited run ends, as the coroutines below hold it only by
    // reference.
    const EpisodeGuard guard(*this, episodeID);
    if (episode(episodeID)->youtubeVideoReference()) {
        co_await processYouTubeEpisode(guard);
    } else {
        co_await processPlainEpisode(guard);
    }
}

// Returns false only when the run must stop: the guard is stale or the processor is gone. A step
// that threw still gives true.
QCoro::Task<bool> EpisodeProcessor::runStep(QString name, const EpisodeGuard& guard, ActivityPtr activity,
                                            std::function<QCoro::Task<>()> step)
{
    if (guard.isStale()) {
        co_return false;
    }
    QPointer<EpisodeProcessor> self(this);
    const QUuid episodeID = activity->episodeID();
    const QString title = episode(episodeID)->title();
    std::optional<QString> failure;
    try {
        // Inside the try, so an exception from this hook counts as the step's failure and the step
        // is not started.
        if (m_options.stepStarting) {
            m_options.stepStarting(name, episodeID);
        }
        co_await step();
    } catch (const Platform::Error& error) {
        // A cancellation is neither logged nor shown as failed; the guard check below decides
        // whether the run goes on.
        if (!error.isCancellation()) {
            failure = error.message();
        }
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
    }
    // Comes before the failure is handled, so an error from a run that has gone stale is dropped.
    if (!self || guard.isStale()) {
        co_return false;
    }
    if (failure) {
        // A step that fails unexpectedly fails the run's status; the later steps still run.
        Platform::logFailure(QStringLiteral("episode processing"), title, name + QStringLiteral(": ") + *failure);
        setActivityPhase(activity, ProcessingActivity::Phase::failed);
    }
    co_return true;
}

QCoro::Task<> EpisodeProcessor::processYouTubeEpisode(const EpisodeGuard& guard)
{
    const QUuid id = guard.episodeID();
    const ActivityPtr activity = makeRunActivity(id);
    const auto finish = finishedOnExit(this, activity);
    bool descriptionHasChapters = false;
    // Stays nullopt if the fetch throws, and the cutting step still runs with that; an empty list
    // is a different value.
    std::optional<QList<Snipwise::SnipwiseSegment>> databaseSegments;
    if (!co_await runStep(QStringLiteral("detectOriginalChapters"), guard, activity,
                          [&]() -> QCoro::Task<> { descriptionHasChapters = co_await detectOriginalChapters(id); })) {
        co_return;
    }
    if (!co_await runStep(QStringLiteral("fetchSponsorBlockSegments"), guard, activity,
                          [&]() -> QCoro::Task<> {
                              databaseSegments = co_await fetchSponsorBlockSegments(id, activity);
                          })) {
        co_return;
    }
    if (!co_await runStep(QStringLiteral("cutYouTubeSponsors"), guard, activity, [&]() -> QCoro::Task<> {
            co_await cutYouTubeSponsors(id, descriptionHasChapters, databaseSegments, activity);
        })) {
        co_return;
    }
    co_await finishRun(guard, activity);
}

QCoro::Task<> EpisodeProcessor::processPlainEpisode(const EpisodeGuard& guard)
{
    const QUuid id = guard.episodeID();
    const ActivityPtr activity = makeRunActivity(id);
    const auto finish = finishedOnExit(this, activity);
    if (!co_await runStep(QStringLiteral("detectOriginalChapters"), guard, activity,
                          [&]() -> QCoro::Task<> { co_await detectOriginalChapters(id); })) {
        co_return;
    }
    // If this step throws, the row is marked failed and cutTranscriptSponsors is still tried.
    if (!co_await runStep(QStringLiteral("cutChapterSponsors"), guard, activity,
                          [&]() -> QCoro::Task<> { co_await cutChapterSponsors(id, activity); })) {
        co_return;
    }
    if (!co_await runStep(QStringLiteral("cutTranscriptSponsors"), guard, activity,
                          [&]() -> QCoro::Task<> { co_await cutTranscriptSponsors(id, activity); })) {
        co_return;
    }
    co_await finishRun(guard, activity);
}

QCoro::Task<> EpisodeProcessor::finishRun(const EpisodeGuard& guard, ActivityPtr activity)
{
    const QUuid id = guard.episodeID();
    if (!co_await runStep(QStringLiteral("generateChaptersIfNeeded"), guard, activity,
                          [&]() -> QCoro::Task<> { co_await generateChaptersIfNeeded(activity, false); })) {
        co_return;
    }
    if (!co_await runStep(QStringLiteral("finalizeEpisodeMedia"), guard, activity,
                          [&]() -> QCoro::Task<> { co_await finalizeEpisodeMedia(id); })) {
        co_return;
    }
    // Chapter generation transcribes on its own way, but returns before that when, for example,
    // the episode has original chapters or generation is turned off. The transcript is then made
    // here, after the media is finalized.
    if (!activity->transcriptionAttempted()) {
        co_await runStep(QStringLiteral("transcribeEpisode"), guard, activity,
                         [&]() -> QCoro::Task<> { co_await transcribeEpisode(activity); });
    }
}

} // namespace Wavelore
