#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/ServedChapters.h"
#include "Wavelore/Subscriptions/RSSValues.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace Wavelore {

using Phase = ProcessingActivity::Phase;
using Snipwise::SnipwiseSegment;
using Segments = QList<SnipwiseSegment>;

namespace {

QCoro::Task<std::optional<double>> durationOf(QString path)
{
    try {
        co_return co_await Snipwise::MediaExporter::assetDuration(path);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Chapters as the sponsor cutter reads them, in order of start, times as they are.
QList<Snipwise::SnipwiseChapter> sponsorCutterChapters(QList<Snipwise::SnipwiseChapter> chapters)
{
    std::stable_sort(
        chapters.begin(), chapters.end(),
        [](const Snipwise::SnipwiseChapter& a, const Snipwise::SnipwiseChapter& b) { return a.start < b.start; });
    return chapters;
}

} // namespace

QString EpisodeProcessor::leftAsItIsText(const QString& path)
{
    return QStringLiteral("“%1” was left as it is: it was cut before and its uncut original is gone, so it cannot "
                          "be cut by the segments again.")
        .arg(QFileInfo(path).fileName());
}

bool EpisodeProcessor::isCutWithoutOriginal(const Episode& episode, MediaKind kind) const
{
    return !isCutFromKeptOriginal(episode, kind) && !episode.chapterList().removalOf(kind).isEmpty();
}

QCoro::Task<std::optional<Segments>> EpisodeProcessor::fetchSponsorBlockSegments(QUuid episodeID, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found || !m_host.preferences().removeSponsorBlockSegments()) {
        co_return Segments();
    }
    const std::optional<QString> reference = found->youtubeVideoReference();
    if (!reference) {
        co_return Segments();
    }
    // Earlier than every real time, and stored like one: "asked, but no answer yet".
    found->setSponsorCheckedAt(distantPast());
    const Snipwise::SponsorCategorySet categories = Snipwise::SponsorCategories::defaultCategories();
    Segments fetched;
    try {
        fetched = co_await Snipwise::SponsorBlockClient::fetchSegments(*reference, m_options.sponsorBlockTimeout);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!self || !(found = episode(episodeID))) {
        co_return std::nullopt;
    }
    Segments kept;
    for (const SnipwiseSegment& segment : std::as_const(fetched)) {
        if (categories.contains(segment.category)) {
            kept.append(segment);
        }
    }
    found->setSponsorCheckedAt(m_host.clock().now());
    if (!kept.isEmpty() && !found->originalRemoved() && !hasKeptOriginal(*found)) {
        if (!co_await applySponsorCut(episodeID, kept, categories, activity) && self) {
            setActivityPhase(activity, Phase::failed);
        }
    }
    co_return kept;
}

QCoro::Task<> EpisodeProcessor::cutYouTubeSponsors(QUuid episodeID, bool descriptionHasChapters,
                                                   std::optional<Segments> databaseSegments, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !m_host.preferences().removeChapterSponsors()) {
        co_return;
    }
    if (databaseSegments && !databaseSegments->isEmpty()) {
        co_return;
    }
    if (found->originalRemoved() || hasKeptOriginal(*found)) {
        co_return;
    }
    const Snipwise::SponsorCategorySet categories = Snipwise::SponsorCategories::defaultCategories();
    const Segments titleSegments = co_await sponsorSegmentsFromChapters(episodeID);
    if (!self) {
        co_return;
    }
    if (!titleSegments.isEmpty()) {
        if (!co_await applySponsorCut(episodeID, titleSegments, categories, activity) && self) {
            setActivityPhase(activity, Phase::failed);
        }
        co_return;
    }
    // Without an answer from the database, generated chapters would cut what it may still know.
    if (!databaseSegments) {
        co_return;
    }
    found = episode(episodeID);
    const std::optional<QString> source = found ? processingSourcePath(*found, MediaKind::audio) : std::nullopt;
    if (!source) {
        co_return;
    }
    const Tallyloom::TallyloomSegments generated = co_await generateEpisodeChapters(activity, true);
    if (!self) {
        co_return;
    }
    if (!descriptionHasChapters && !generated.isEmpty()) {
        co_await applyGeneratedChapters(episodeID, generated);
        if (!self) {
            co_return;
        }
    }
    co_await cutGeneratedSponsors(episodeID, generated, *source, activity);
}

QCoro::Task<> EpisodeProcessor::cutGeneratedSponsors(QUuid episodeID, Tallyloom::TallyloomSegments generated,
                                                     QString source, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    const std::optional<double> duration = co_await durationOf(source);
    QList<Snipwise::SnipwiseChapter> chapters;
    for (const Tallyloom::TallyloomSegment& chapter : std::as_const(generated)) {
        chapters.append({chapter.id, chapter.text, chapter.start});
    }
    const Segments segments =
        Snipwise::ChapterParser::chapterSponsorSegments(sponsorCutterChapters(chapters), duration);
    if (!self || segments.isEmpty()) {
        co_return;
    }
    if (!co_await applySponsorCut(episodeID, segments, Snipwise::SponsorCategories::defaultCategories(), activity) &&
        self) {
        setActivityPhase(activity, Phase::failed);
    }
}

QCoro::Task<> EpisodeProcessor::cutChapterSponsors(QUuid episodeID, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !m_host.preferences().removeChapterSponsors() || found->originalRemoved() ||
        hasKeptOriginal(*found)) {
        co_return;
    }
    const Segments segments = co_await sponsorSegmentsFromChapters(episodeID);
    if (!self || segments.isEmpty()) {
        co_return;
    }
    if (!co_await applySponsorCut(episodeID, segments, Snipwise::SponsorCategories::defaultCategories(), activity) &&
        self) {
        setActivityPhase(activity, Phase::failed);
    }
}

QCoro::Task<> EpisodeProcessor::cutTranscriptSponsors(QUuid episodeID, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !m_host.preferences().removeChapterSponsors() || found->originalRemoved() ||
        hasKeptOriginal(*found)) {
        co_return;
    }
    const std::optional<QString> source = processingSourcePath(*found, MediaKind::audio);
    if (!source) {
        co_return;
    }
    if (!(co_await sponsorSegmentsFromChapters(episodeID)).isEmpty() || !self) {
        co_return;
    }
    Tallyloom::TallyloomSegments generated = co_await generateEpisodeChapters(activity, true);
    if (!self || !(found = episode(episodeID))) {
        co_return;
    }
    if (generated.isEmpty()) {
        // Chapters generated and stored in an earlier run are not generated again.
        if (const std::optional<QString> video = processingSourcePath(*found, MediaKind::video)) {
            if (const auto record = Tallyloom::TallyloomProcessingStore::load(*video)) {
                generated = record->chapters;
            }
        }
    }
    if (generated.isEmpty()) {
        co_return;
    }
    if (!found->hasOriginalChapters()) {
        co_await applyGeneratedChapters(episodeID, generated);
        if (!self) {
            co_return;
        }
    }
    co_await cutGeneratedSponsors(episodeID, generated, *source, activity);
}

QCoro::Task<Segments> EpisodeProcessor::sponsorSegmentsFromChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    const std::optional<QString> source = found ? processingSourcePath(*found, MediaKind::audio) : std::nullopt;
    if (!source) {
        co_return {};
    }
    const std::optional<double> duration = co_await durationOf(*source);
    // The chapters the media came with (its file's, else its description's), as the list keeps
    // them on the uncut timeline the source has.
    const std::optional<EpisodeChapters> list = self ? co_await chapterList(episodeID) : std::nullopt;
    if (!self || !list) {
        co_return {};
    }
    // The description's lines, where they stand in for the list, are read on the thread pool
    // and kept with the episode: a description runs to megabytes.
    const bool described = (co_await currentDescribedChapters(episodeID)).has_value();
    if (!self || !described || !(found = episode(episodeID))) {
        co_return {};
    }
    QList<Snipwise::SnipwiseChapter> chapters;
    for (const ListedChapter& chapter : ServedChapters::listOrDescription(*found).inForce()) {
        if (chapter.origin != ChapterOrigin::generated) {
            chapters.append({chapter.id, chapter.title, double(chapter.startMs) / 1000.0});
        }
    }
    co_return Snipwise::ChapterParser::chapterSponsorSegments(sponsorCutterChapters(chapters), duration);
}

QCoro::Task<bool> EpisodeProcessor::applySponsorCut(QUuid episodeID, Segments segments,
                                                    Snipwise::SponsorCategorySet categories, ActivityPtr activity)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found) {
        co_return true;
    }
    const Snipwise::TimeRanges ranges = Snipwise::cutRanges(segments);
    if (ranges.isEmpty() || !processingSourcePath(*found, MediaKind::audio)) {
        co_return true;
    }
    // The chapters the media came with are in the list before the cut changes the file.
    if (!co_await chapterList(episodeID) || !self || !(found = episode(episodeID))) {
        co_return true;
    }
    const std::optional<QString> audio = processingSourcePath(*found, MediaKind::audio);
    if (!audio) {
        co_return true;
    }
    const bool fromKeptOriginal = hasKeptOriginal(*found);
    const bool videoFromKeptOriginal = isCutFromKeptOriginal(*found, MediaKind::video);
    // Segments lie on the uncut timeline: a file that lost part of it and keeps no uncut original
    // would lose them a second time, elsewhere. It is left as it is, and the row says why.
    if (isCutWithoutOriginal(*found, MediaKind::audio)) {
        tellRow(episodeID, activity, leftAsItIsText(*audio));
        co_return true;
    }
    QStringList inputs{*audio};
    if (found->videoFileName()) {
        const std::optional<QString> video = processingSourcePath(*found, MediaKind::video);
        if (video && *video != *audio && isCutWithoutOriginal(*found, MediaKind::video)) {
            tellRow(episodeID, activity, leftAsItIsText(*video));
        } else if (video && *video != *audio) {
            const std::optional<double> audioDuration = co_await durationOf(*audio);
            const std::optional<double> videoDuration = co_await durationOf(*video);
            // A video whose timeline differs from the audio's would be cut in the wrong places.
            if (audioDuration && videoDuration && std::abs(*audioDuration - *videoDuration) < 1.0) {
                inputs.append(*video);
            }
        }
        if (!self || !(found = episode(episodeID))) {
            co_return true;
        }
    }
    // The feed held once a cut file is stored is written when the chapters followed, or when this
    // cut ends without them; the run goes on long after.
    const auto feedWritten = qScopeGuard([self, episodeID] {
        if (self) {
            self->releaseHeldFeed(episodeID);
        }
    });
    const CutOutcome outcome = co_await cutEveryFile(episodeID, found->title(), inputs, ranges);
    const bool ok = outcome.removed.has_value();
    if (!self) {
        co_return ok;
    }
    if (activity && !outcome.note.isEmpty()) {
        // The row says what the log says: why the cut failed, or what the video lost besides.
        activity->setMessage(ok ? outcome.note : QStringLiteral("Sponsor cut failed: %1").arg(outcome.note));
        setActivityPhase(activity, activity->phase());
    }
    found = episode(episodeID);
    if (!ok || !found) {
        co_return ok;
    }
    QStringList targets;
    if (const std::optional<QString> audioSource = processingSourcePath(*found, MediaKind::audio)) {
        targets.append(*audioSource);
    }
    if (inputs.size() == 2) {
        if (const std::optional<QString> videoSource = processingSourcePath(*found, MediaKind::video);
            videoSource && !targets.contains(*videoSource)) {
            targets.append(*videoSource);
        }
    }
    // Every file was cut by the segments as they are, and its record keeps them so.
    Snipwise::SnipwiseStore::writeRecord({segments, categories}, targets);
    // The chapters follow each file's new removal into the file and the served feed; a video
    // left uncut keeps lacking what it lacked.
    std::optional<FileCut> videoCut;
    if (inputs.size() == 2) {
        videoCut = FileCut{outcome.removed->value(1), videoFromKeptOriginal, ranges};
    }
    co_await chaptersFollowCut(episodeID, FileCut{outcome.removed->value(0), fromKeptOriginal, ranges}, videoCut);
    co_return ok;
}

} // namespace Wavelore
