#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <algorithm>

namespace Wavelore {

namespace {

// The release task sleeps at most this long at a time and then measures again against the wall
// clock: a timer's interval is bounded (about 24 days), and a suspended machine stops the
// timer's clock but not the release time.
constexpr std::chrono::milliseconds kReleaseSlice = std::chrono::minutes(1);

std::vector<Episode*> episodesWithReleaseTimes(const ModelContext& context)
{
    return context.fetch<Episode>(
        [](const Episode& episode) { return episode.isHiddenFromRSS() && episode.rssReleaseAt().has_value(); });
}

// Sleeps until the time on `clock`, in slices. Throws the cancellation once the token is
// cancelled.
QCoro::Task<> sleepUntil(Platform::Clock& clock, QDateTime deadline, Platform::CancellationToken token)
{
    for (;;) {
        const qint64 remaining = clock.now().msecsTo(deadline);
        if (remaining <= 0) {
            co_return;
        }
        co_await clock.sleep(std::min(std::chrono::milliseconds(remaining), kReleaseSlice), token);
    }
}

void appendOnce(QList<QUuid>& feedIDs, const PodcastFeed* feed)
{
    if (feed && !feedIDs.contains(feed->id())) {
        feedIDs.append(feed->id());
    }
}

} // namespace

bool EpisodeProcessor::isDueForRSSRelease(const Episode& episode) const
{
    return episode.isHiddenFromRSS() && episode.rssReleaseAt() &&
           *episode.rssReleaseAt() <= m_host.clock().now();
}

PodcastFeed* EpisodeProcessor::setEpisodeHiddenFromRSS(Episode& episode, bool hidden)
{
    const QDateTime now = m_host.clock().now();
    episode.setIsHiddenFromRSS(hidden);
    episode.setRssReleaseAt(std::nullopt);
    episode.setUpdatedAt(now);
    PodcastFeed* feed = episode.feed();
    if (feed) {
        feed->setUpdatedAt(now);
    }
    return feed;
}

void EpisodeProcessor::scheduleRSSRelease()
{
    if (m_releaseToken) {
        m_releaseToken->cancel();
    }
    m_releaseToken.reset();
    m_releaseAt.reset();
    std::optional<QDateTime> earliest;
    for (const Episode* episode : episodesWithReleaseTimes(m_host.context())) {
        if (!earliest || *episode->rssReleaseAt() < *earliest) {
            earliest = *episode->rssReleaseAt();
        }
    }
    if (!earliest) {
        return;
    }
    const Platform::CancellationToken token;
    m_releaseToken = token;
    m_releaseAt = earliest;
    QPointer<EpisodeProcessor> self(this);
    Platform::Clock* clock = &m_host.clock();
    Platform::startDetached(
        [self, clock, token, deadline = *earliest]() -> QCoro::Task<> {
            co_await sleepUntil(*clock, deadline, token);
            if (token.isCancelled() || !self) {
                co_return;
            }
            co_await self->releaseDueEpisodes(token);
        },
        QStringLiteral("feed release"), QStringLiteral("hidden episodes"));
}

QCoro::Task<> EpisodeProcessor::releaseDueEpisodes(Platform::CancellationToken token)
{
    QPointer<EpisodeProcessor> self(this);
    QList<QUuid> dueIDs;
    for (const Episode* episode : episodesWithReleaseTimes(m_host.context())) {
        if (isDueForRSSRelease(*episode)) {
            dueIDs.append(episode->id());
        }
    }
    QList<QUuid> feedIDs;
    bool cancelled = false;
    for (const QUuid& id : std::as_const(dueIDs)) {
        // The pipeline's cuts are in the media before anyone can download it.
        while (!cancelled && m_processingEpisodeIDs.contains(id)) {
            try {
                co_await pollPause(token);
            } catch (const Platform::Error&) {
            }
            if (!self) {
                co_return;
            }
            cancelled = token.isCancelled();
        }
        if (cancelled) {
            break;
        }
        Episode* found = episode(id);
        if (!found || !isDueForRSSRelease(*found)) {
            continue;
        }
        co_await refreshEpisodeSponsors(id, true);
        if (!self) {
            co_return;
        }
        found = episode(id);
        if (!found || !isDueForRSSRelease(*found)) {
            continue;
        }
        appendOnce(feedIDs, setEpisodeHiddenFromRSS(*found, false));
        if (token.isCancelled()) {
            cancelled = true;
            break;
        }
    }
    // Also after a cancel: what this pass released is saved and published now, not left to
    // whatever saves next.
    if (!feedIDs.isEmpty()) {
        m_host.saveContext();
        for (const QUuid& feedID : std::as_const(feedIDs)) {
            if (PodcastFeed* feed = m_host.context().object<PodcastFeed>(feedID); feed && !feed->isDeleted()) {
                m_host.feedDidChange(feed);
            }
        }
    }
    if (!cancelled) {
        // Whoever cancelled this pass has armed the next one already.
        scheduleRSSRelease();
    }
}

void EpisodeProcessor::setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden)
{
    // One implementation serves the pane, the menus and the pipeline: the controller's, which
    // saves, republishes the touched feeds and reschedules the release through this pipeline.
    std::vector<Episode*> living;
    std::copy_if(episodes.begin(), episodes.end(), std::back_inserter(living),
                 [](const Episode* episode) { return episode && !episode->isDeleted(); });
    m_host.setHiddenFromRSS(living, hidden);
}

} // namespace Wavelore
