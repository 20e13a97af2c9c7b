#include "Wavelore/Processing/EpisodeProcessor.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/ShortSteps.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"

#include <QScopeGuard>

#include <algorithm>

namespace Wavelore {

namespace {

// Two lookups of one episode by the periodic pass are at least this far apart.
constexpr qint64 kRefreshThrottleSeconds = 1800;

} // namespace

EpisodeProcessor::SponsorWatch EpisodeProcessor::SponsorWatch::of(const Preferences& preferences)
{
    return {preferences.sponsorRefreshEnabled(), preferences.removeSponsorBlockSegments(),
            std::max<qint64>(1, preferences.sponsorRefreshWindowHours())};
}

QDateTime EpisodeProcessor::SponsorWatch::windowEnd(const Episode& episode) const
{
    return std::max(episode.publishedAt(), episode.createdAt()).addSecs(windowHours * 3600);
}

bool EpisodeProcessor::SponsorWatch::watches(const Episode& episode) const
{
    return refreshEnabled && removeSegments && episode.youtubeVideoReference() && !episode.originalRemoved() &&
           episode.sponsorCheckedAt() && *episode.sponsorCheckedAt() < windowEnd(episode);
}

QDateTime EpisodeProcessor::sponsorRefreshWindowEnd(const Episode& episode) const
{
    return SponsorWatch::of(m_host.preferences()).windowEnd(episode);
}

bool EpisodeProcessor::shouldRefreshSponsors(const Episode& episode) const
{
    return SponsorWatch::of(m_host.preferences()).watches(episode);
}

Episode* EpisodeProcessor::episodeDueForSponsorRefresh(const QUuid& episodeID, bool force, const SponsorWatch& watch,
                                                       const QDateTime& now) const
{
    if (!watch.removeSegments) {
        return nullptr;
    }
    Episode* found = episode(episodeID);
    if (!found || found->originalRemoved() || !found->youtubeVideoReference() ||
        m_processingEpisodeIDs.contains(episodeID)) {
        return nullptr;
    }
    if (!force && (!watch.watches(*found) || !found->sponsorCheckedAt() ||
                   found->sponsorCheckedAt()->secsTo(now) < kRefreshThrottleSeconds)) {
        return nullptr;
    }
    return found;
}

QCoro::Task<> EpisodeProcessor::refreshSponsorSegments()
{
    if (m_refreshingSponsorSegments) {
        co_return;
    }
    QPointer<EpisodeProcessor> self(this);
    m_refreshingSponsorSegments = true;
    Q_EMIT isRefreshingSponsorSegmentsChanged();
    const auto lower = qScopeGuard([self] {
        if (self) {
            self->m_refreshingSponsorSegments = false;
            Q_EMIT self->isRefreshingSponsorSegmentsChanged();
        }
    });
    const Preferences& preferences = m_host.preferences();
    if (!preferences.sponsorRefreshEnabled() || !preferences.removeSponsorBlockSegments()) {
        co_return;
    }
    const std::vector<Episode*> episodes = m_host.context().fetch<Episode>();
    QList<QUuid> ids;
    ids.reserve(qsizetype(episodes.size()));
    for (const Episode* found : episodes) {
        ids.append(found->id());
    }
    // A library holds thousands of episodes, of which a pass looks up a few: the others are
    // passed over in short steps, each reading the settings and the clock once, so the window
    // keeps turning and the pass asks the allocator for nothing per episode (on a busy machine
    // the thread pool holds the allocator's lock often).
    Platform::ShortSteps steps;
    SponsorWatch watch = SponsorWatch::of(preferences);
    QDateTime now = m_host.clock().now();
    for (const QUuid& id : std::as_const(ids)) {
        if (steps.due()) {
            co_await steps.pause();
            if (!self) {
                co_return;
            }
            watch = SponsorWatch::of(preferences);
            now = m_host.clock().now();
        }
        if (!episodeDueForSponsorRefresh(id, false, watch, now)) {
            continue;
        }
        co_await refreshEpisodeSponsors(id, false);
        if (!self) {
            co_return;
        }
        steps.begin();
        watch = SponsorWatch::of(preferences);
        now = m_host.clock().now();
    }
    m_host.saveContext();
}

QCoro::Task<> EpisodeProcessor::refreshEpisodeSponsors(QUuid episodeID, bool force)
{
    QPointer<EpisodeProcessor> self(this);
    const Preferences& preferences = m_host.preferences();
    if (!preferences.removeSponsorBlockSegments()) {
        co_return;
    }
    Episode* found = episodeDueForSponsorRefresh(episodeID, force, SponsorWatch::of(preferences), m_host.clock().now());
    if (!found) {
        co_return;
    }
    const EpisodeGuard guard(*this, episodeID);
    const Snipwise::SponsorCategorySet categories = Snipwise::SponsorCategories::defaultCategories();
    const QString reference = *found->youtubeVideoReference();

    QList<Snipwise::SnipwiseSegment> fetched;
    try {
        fetched = co_await Snipwise::SponsorBlockClient::fetchSegments(reference, m_options.sponsorBlockTimeout);
    } catch (const std::exception&) {
        if (self && !force && (found = episode(episodeID))) {
            const QDateTime failedAt = m_host.clock().now();
            // A video that keeps failing stops being watched once its window is over.
            if (failedAt > sponsorRefreshWindowEnd(*found)) {
                found->setSponsorCheckedAt(failedAt);
            }
        }
        co_return;
    }
    if (!self || guard.isStale()) {
        co_return;
    }
    found = episode(episodeID);
    QList<Snipwise::SnipwiseSegment> kept;
    for (const Snipwise::SnipwiseSegment& segment : std::as_const(fetched)) {
        if (categories.contains(segment.category)) {
            kept.append(segment);
        }
    }
    found->setSponsorCheckedAt(m_host.clock().now());

    if (!Snipwise::cutRanges(kept).isEmpty()) {
        // The answer is compared with the previous one, which the record keeps beside the person's
        // switches: what the person switched off in the cut editor stays off, and only a changed
        // answer cuts again.
        const std::optional<QString> source = processingSourcePath(*found, MediaKind::audio);
        const std::optional<Snipwise::SnipwiseRecord> record =
            source ? Snipwise::SnipwiseStore::readRecord(*source) : std::nullopt;
        const std::optional<QList<Snipwise::SnipwiseSegment>> segments =
            Snipwise::segmentsWithAnswer(record, kept, categories, found->videoFileName().has_value());
        if (!segments) {
            co_return;
        }
        if (record && Snipwise::cutRanges(*segments) == Snipwise::cutRanges(record->segments)) {
            // Nothing more or less leaves the files (what changed is switched off): the records
            // take the answer in and the files stay as they are.
            QStringList targets;
            for (MediaKind kind : {MediaKind::audio, MediaKind::video}) {
                const std::optional<QString> path = processingSourcePath(*found, kind);
                if (path && !targets.contains(*path) && Snipwise::SnipwiseStore::readRecord(*path)) {
                    targets.append(*path);
                }
            }
            Snipwise::SnipwiseStore::writeRecord({*segments, record->enabledCategories}, targets);
            co_return;
        }
        // The cut takes the episode's chapters along onto the new removal.
        co_await applySponsorCut(episodeID, *segments, record ? record->enabledCategories : categories);
        if (!self || guard.isStale()) {
            co_return;
        }
        co_await finalizeEpisodeMedia(episodeID);
        co_return;
    }
    if (preferences.removeChapterSponsors() && !found->originalRemoved() && !hasKeptOriginal(*found)) {
        const QList<Snipwise::SnipwiseSegment> segments = co_await sponsorSegmentsFromChapters(episodeID);
        if (!self || guard.isStale() || segments.isEmpty()) {
            co_return;
        }
        co_await applySponsorCut(episodeID, segments, categories);
        if (self && !guard.isStale()) {
            co_await finalizeEpisodeMedia(episodeID);
        }
    }
}

} // namespace Wavelore
