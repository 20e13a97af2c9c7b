#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Memory.h"
#include "TallyloomKit/Transcriber.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Wavelore {

using Phase = ProcessingActivity::Phase;

namespace {

bool isFinished(const ProcessingActivity& activity)
{
    return activity.phase() == Phase::done || activity.phase() == Phase::failed;
}

// A fraction as a whole percentage in the user's locale (its digits and percent sign).
QString percentText(double fraction)
{
    const QLocale locale;
    return locale.toString(qRound(std::clamp(fraction, 0.0, 1.0) * 100)) + locale.percent();
}

} // namespace

EpisodeProcessor::ActivityPtr EpisodeProcessor::makeActivity(const QUuid& episodeID) const
{
    return std::make_shared<ProcessingActivity>(episodeID);
}

EpisodeProcessor::ActivityPtr EpisodeProcessor::makeRunActivity(const QUuid& episodeID) const
{
    ActivityPtr activity = makeActivity(episodeID);
    activity->setRun(true);
    return activity;
}

void EpisodeProcessor::setActivityPhase(const ActivityPtr& activity, Phase phase)
{
    if (activity->phase() != Phase::failed) {
        activity->setPhase(phase);
    }
    const bool listed = std::any_of(m_activities.cbegin(), m_activities.cend(),
                                    [&](const ActivityPtr& listed) { return listed->id() == activity->id(); });
    // A run that goes on for a moment after its episode was deleted lists no row for it.
    if (!listed && episode(activity->episodeID())) {
        if (activity->isRun()) {
            // The run tries again what an earlier run of the episode failed at: its row takes the
            // failed one's place, as a retried download's does, rather than standing beside a
            // failure it may mend.
            m_activities.removeIf([&](const ActivityPtr& earlier) {
                return earlier->episodeID() == activity->episodeID() && earlier->isRun() &&
                       earlier->phase() == Phase::failed;
            });
        }
        m_activities.append(activity);
        Q_EMIT processingActivitiesChanged();
    }
}

void EpisodeProcessor::finishActivity(ProcessingActivity& activity)
{
    const bool listed = std::any_of(m_activities.cbegin(), m_activities.cend(),
                                    [&](const ActivityPtr& listed) { return listed->id() == activity.id(); });
    if (listed && !isFinished(activity)) {
        activity.setPhase(Phase::done);
    }
    // The run's decoded media was freed on the pool's threads; hand it back once a batch ends.
    Platform::releaseFreedMemorySoon();
}

QString EpisodeProcessor::processingStatusText(const ProcessingActivity& activity) const
{
    const Episode* found = episode(activity.episodeID());
    const PodcastFeed* feed = found ? found->feed() : nullptr;
    QStringList parts{feed ? feed->title() : QStringLiteral("Unknown feed"),
                      activity.message().value_or(ProcessingActivity::rawValue(activity.phase()))};
    if (const std::optional<double> progress = transcriptionProgress(activity)) {
        parts.append(percentText(*progress));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<double> EpisodeProcessor::transcriptionProgress(const ProcessingActivity& activity) const
{
    if (activity.phase() != Phase::transcribing) {
        return std::nullopt;
    }
    const auto transcriber = m_activeTranscribers.constFind(activity.episodeID());
    if (transcriber == m_activeTranscribers.constEnd()) {
        return std::nullopt;
    }
    return (*transcriber)->progress();
}

int EpisodeProcessor::activeProcessingCount() const
{
    return int(std::count_if(m_activities.cbegin(), m_activities.cend(),
                             [](const ActivityPtr& activity) { return !isFinished(*activity); }));
}

bool EpisodeProcessor::hasFinishedActivities() const
{
    return activeProcessingCount() < m_activities.size();
}

void EpisodeProcessor::clearFinishedActivities()
{
    const qsizetype removed = m_activities.removeIf([](const ActivityPtr& activity) { return isFinished(*activity); });
    if (removed > 0) {
        Q_EMIT processingActivitiesChanged();
    }
}

} // namespace Wavelore
