#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Log.h"
#include "Platform/WriteFailure.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace Wavelore {

namespace {

using Phase = ProcessingActivity::Phase;

Snipwise::TimeRanges inSeconds(const ChapterRemoval& removal)
{
    Snipwise::TimeRanges ranges;
    for (const ChapterSpan& span : removal) {
        ranges.append({double(span.start) / 1000.0, double(span.end) / 1000.0});
    }
    return ranges;
}

} // namespace

QString EpisodeProcessor::removalText(const ChapterRemoval& removal)
{
    // Hundredths: a video's cut may start a frame (40 ms) before the segment does, and that
    // frame is told too.
    QStringList spans;
    for (const ChapterSpan& span : removal) {
        spans.append(QStringLiteral("%1–%2 s")
                         .arg(double(span.start) / 1000.0, 0, 'f', 2)
                         .arg(double(span.end) / 1000.0, 0, 'f', 2));
    }
    return spans.join(QStringLiteral(", "));
}

void EpisodeProcessor::tellRow(const QUuid& episodeID, const ActivityPtr& activity, const QString& text)
{
    // Without a run, what a row of the episode still says is not said again: a refresh pass
    // that leaves the same file as it is every half hour tells it once.
    if (!activity && std::any_of(m_activities.cbegin(), m_activities.cend(), [&](const ActivityPtr& listed) {
            return listed->episodeID() == episodeID && listed->message() == text;
        })) {
        return;
    }
    const ActivityPtr row = activity ? activity : makeActivity(episodeID);
    row->setMessage(text);
    setActivityPhase(row, activity ? row->phase() : Phase::done);
}

QCoro::Task<EpisodeProcessing::TakenSound> EpisodeProcessor::takeExtractedSound(QUuid episodeID, QString madePath,
                                                                                QString fileName,
                                                                                ExtractedSoundSource source)
{
    const TakenSound tookIt{true, std::nullopt};
    QPointer<EpisodeProcessor> self(this);
    // The made file goes on every way out unless it became the episode's sound.
    QString made = madePath;
    const auto dropMade = qScopeGuard([&made] {
        if (!made.isEmpty()) {
            QFile::remove(made);
        }
    });
    // Never beside a run, a sponsor re-check or a cut editor's save of the same episode.
    const std::unique_ptr<EpisodeGuard> guard = co_await waitForEpisode(episodeID);
    const auto gone = [&] { return !self || !guard || guard->isStale() || !episode(episodeID); };
    if (gone()) {
        co_return tookIt;
    }
    // The chapters the media came with are in the list before the files change.
    if (!co_await chapterList(episodeID) || gone()) {
        co_return tookIt;
    }
    Episode* found = episode(episodeID);
    const std::optional<QUrl> videoURL =
        found->videoFileName() ? m_host.mediaURL(*found, MediaKind::video) : std::nullopt;
    if (!found->feed() || found->audioFileName() || !videoURL) {
        co_return tookIt; // another sound came first, or the video went
    }
    const QString video = videoURL->toLocalFile();
    // A first cut of the video may have run while the sound was made: it kept the very file the
    // sound was made from as the uncut original.
    const bool fromUncut =
        source.keptOriginal || (source.stamp && source.stamp == Cuemark::FileStamp::of(keptOriginalPath(video)));
    if (!fromUncut && source.stamp && source.stamp != Cuemark::FileStamp::of(video)) {
        // Made from a cut of the video that a later cut replaced: what the sound lacks is known
        // from nothing left.
        const ActivityPtr row = makeActivity(episodeID);
        row->setMessage(QStringLiteral("Extract Audio Track failed: the video was cut while its sound was "
                                       "made. Choose Extract Audio Track again."));
        setActivityPhase(row, Phase::failed);
        co_return tookIt;
    }
    const QString sound = QDir(QFileInfo(video).path()).filePath(fileName);
    const QString title = found->title();
    const EpisodeChapters before = found->chapterList();
    const ChapterRemoval videoLacks = before.removalOf(MediaKind::video);
    // What the video's segments were as asked: the sound made from its uncut original is cut by
    // them, as one fetched with the video is.
    const std::optional<Snipwise::SnipwiseRecord> record =
        fromUncut ? Snipwise::SnipwiseStore::readRecord(keptOriginalPath(video)) : std::nullopt;
    const Snipwise::TimeRanges cuts =
        !fromUncut ? Snipwise::TimeRanges() : (record ? Snipwise::cutRanges(record->segments) : inSeconds(videoLacks));

    // An older sound of the same name is replaced, and an original left of one is no original of
    // this sound.
    const QString staleOriginal = keptOriginalPath(sound);
    QFile::remove(staleOriginal);
    Snipwise::SnipwiseStore::removeRecord(staleOriginal);
    Tallyloom::TallyloomProcessingStore::remove(staleOriginal);
    QFile::remove(sound);
    if (const std::optional<QString> why = Platform::renameFailure(made, sound)) {
        // The made file goes (above); who asked for the sound logs and tells why none came.
        co_return TakenSound{true, why};
    }
    made.clear();
    // The feed offers the sound once its chapters and length follow what it lacks.
    holdFeedUntilChaptersFollow(episodeID);
    const auto releaseFeed = qScopeGuard([self, episodeID] {
        if (self) {
            self->releaseHeldFeed(episodeID);
        }
    });
    qint64 byteLength = 0;
    try {
        byteLength = StorageManager::fileInfo(sound).byteLength;
    } catch (const std::exception&) {
    }
    QDateTime now = m_host.clock().now();
    found->setAudioFileName(fileName);
    found->setAudioByteLength(byteLength);
    found->setUpdatedAt(now);
    found->feed()->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(found->feed());
    noteMediaFileWritten(episodeID);

    if (!cuts.isEmpty()) {
        // Made from the uncut original: cut by the segments as asked, keeping its own original,
        // whose removal date is the video's.
        const std::optional<QDateTime> expiry = found->originalExpiresAt();
        const CutOutcome outcome = co_await cutEveryFile(episodeID, title, {sound}, cuts);
        if (gone()) {
            co_return tookIt;
        }
        found = episode(episodeID);
        if (!outcome.removed) {
            // An uncut sound beside the cut video would be served with the video's chapters and
            // cut by no later pass: it goes, and the row says why.
            QFile::remove(sound);
            QFile::remove(keptOriginalPath(sound));
            now = m_host.clock().now();
            found->setAudioFileName(std::nullopt);
            found->setAudioByteLength(0);
            found->setUpdatedAt(now);
            found->feed()->setUpdatedAt(now);
            m_host.saveContext();
            m_host.feedDidChange(found->feed());
            const ActivityPtr row = makeActivity(episodeID);
            row->setMessage(
                QStringLiteral("Extract Audio Track failed: %1")
                    .arg(outcome.note.isEmpty() ? QStringLiteral("the sound could not be cut.") : outcome.note));
            setActivityPhase(row, Phase::failed);
            co_return tookIt;
        }
        found->setOriginalExpiresAt(expiry);
        if (record) {
            Snipwise::SnipwiseStore::writeRecord(*record, {keptOriginalPath(sound)});
        }
        // The sound lacks the segments; the video keeps lacking what it lacked.
        co_await chaptersFollowCut(episodeID, FileCut{outcome.removed->value(0), true, cuts}, std::nullopt);
    } else {
        // Made from the video as it is: the sound lacks what the video lacks (what its original
        // lacked, when made from that), and carries the chapters as that places them.
        EpisodeChapters list = before;
        list.removal = fromUncut ? before.keptOriginalLacks : videoLacks;
        list.uncutAudioEndMs = before.uncutVideoEndMs ? before.uncutVideoEndMs : before.uncutAudioEndMs;
        list.setVideoRemoval(videoLacks);
        // Its chapters, like the video's, are measured on what the segments asked for.
        list.setAskedRemoval(before.asked());
        co_await storeChapterList(episodeID, list);
    }
    if (gone()) {
        co_return tookIt;
    }
    co_await finalizeEpisodeMedia(episodeID);
    if (gone()) {
        co_return tookIt;
    }
    if (!fromUncut && !videoLacks.isEmpty()) {
        // No uncut media is left to make it from: no later pass cuts it again, and the person is
        // told what it lacks.
        tellRow(episodeID, {},
                QStringLiteral("The audio track was made from the cut video, whose uncut original is gone: like "
                               "the video, it lacks %1.")
                    .arg(removalText(videoLacks)));
    }
    co_return tookIt;
}

} // namespace Wavelore
