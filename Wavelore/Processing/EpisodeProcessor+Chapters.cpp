#include "Wavelore/Processing/EpisodeProcessor.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "Platform/Async/Clock.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace Wavelore {

namespace {

std::optional<QString> localPath(const std::optional<QUrl>& url)
{
    if (!url) {
        return std::nullopt;
    }
    return url->toLocalFile();
}

} // namespace

QCoro::Task<bool> EpisodeProcessor::detectOriginalChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return false;
    }
    const bool descriptionHasChapters = !Cuemark::parseChapterText(found->episodeDescription()).isEmpty();
    // Ends the step: records the finding and republishes the feed, when the episode still
    // exists after the waits.
    const auto finish = [this, episodeID](std::optional<bool> hasOriginalChapters) {
        Episode* current = episode(episodeID);
        if (!current || !current->feed()) {
            return;
        }
        if (hasOriginalChapters) {
            current->setHasOriginalChapters(*hasOriginalChapters);
        }
        m_host.saveContext();
        m_host.feedDidChange(current->feed());
    };

    if (!found->audioFileName()) {
        finish(descriptionHasChapters);
        co_return descriptionHasChapters;
    }

    const std::optional<QString> source = processingSourcePath(*found, MediaKind::audio);
    if (descriptionHasChapters) {
        const QString text = co_await ChapterEmbedding::chapterTextWithoutSponsors(found->episodeDescription(), source);
        if (!self) {
            co_return true;
        }
        bool hasChapters = co_await embedChapters(episodeID, text);
        if (self && !hasChapters) {
            hasChapters = co_await fileHasChapters(episodeID);
        }
        if (self) {
            finish(hasChapters);
        }
        co_return true;
    }

    // The chapters of the processing source decide: after a cut the current file may carry
    // chapters generated in an earlier run, which are no chapters of the episode's own and must
    // not stop them from being made again for a new cut.
    const std::optional<QString> mediaPath = localPath(m_host.mediaURL(*found, MediaKind::audio));
    const std::optional<QString> keptOriginal = source != mediaPath ? source : std::optional<QString>();
    // Chapters generated before the first cut were embedded into the file that became the kept
    // original: an episode whose chapters are generated keeps counting them as generated.
    const std::optional<QString> recordSource = processingSourcePath(*found, MediaKind::video);
    const auto record = recordSource ? Tallyloom::TallyloomProcessingStore::load(*recordSource) : std::nullopt;
    const bool chaptersGenerated = !found->hasOriginalChapters() && record && !record->chapters.isEmpty();
    std::optional<bool> hasOriginalChapters;
    if (m_host.episodeThumbnailURL(*found)) {
        // The empty text adds no chapter: the file keeps its own and gets the thumbnail.
        bool currentHasChapters = co_await embedChapters(episodeID, QString());
        if (self && !currentHasChapters) {
            currentHasChapters = co_await fileHasChapters(episodeID);
        }
        hasOriginalChapters = currentHasChapters;
        if (self && keptOriginal) {
            hasOriginalChapters = !(co_await ChapterEmbedding::readChapterText(*keptOriginal)).isEmpty();
        }
    } else if (source) {
        hasOriginalChapters = !(co_await ChapterEmbedding::readChapterText(*source)).isEmpty();
    }
    if (chaptersGenerated) {
        hasOriginalChapters = false;
    }
    if (self) {
        finish(hasOriginalChapters);
    }
    co_return false;
}

QCoro::Task<bool> EpisodeProcessor::fileHasChapters(QUuid episodeID)
{
    // A rewrite that failed tells nothing of the chapters the file has: they are read instead,
    // so chapters a file came with are never taken for none.
    const Episode* found = episode(episodeID);
    const std::optional<QString> audioPath = found ? localPath(m_host.mediaURL(*found, MediaKind::audio)) : std::nullopt;
    co_return audioPath && !(co_await ChapterEmbedding::readChapterText(*audioPath)).isEmpty();
}

QCoro::Task<bool> EpisodeProcessor::embedChapters(QUuid episodeID, QString chapterText,
                                                  std::optional<Cuemark::FileStamp> expected,
                                                  bool replaceFileChapters, ChapterEmbedding::ChapterPictures pictures)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found) {
        co_return false;
    }
    const std::optional<QString> audioPath = localPath(m_host.mediaURL(*found, MediaKind::audio));
    if (!audioPath) {
        co_return false;
    }
    if (isHeldByEditor(*audioPath, QStringLiteral("chapter embedding"), found->title())) {
        co_return !(co_await ChapterEmbedding::readChapterText(*audioPath)).isEmpty();
    }
    // The file is never rewritten under the player; playback does not resume afterwards.
    releasePlayerIfPlaying(*audioPath);
    const ChapterEmbedding::WriteOutcome outcome = co_await ChapterEmbedding::writeChapterText(
        *audioPath, localPath(m_host.episodeThumbnailURL(*found)), chapterText, found->title(), expected,
        replaceFileChapters, pictures);
    if (!self) {
        co_return outcome.hasChapters;
    }
    if (outcome.written) {
        if (Episode* current = episode(episodeID)) {
            try {
                current->setAudioByteLength(StorageManager::fileInfo(*audioPath).byteLength);
            } catch (const std::exception&) {
            }
        }
        noteMediaFileWritten(episodeID);
    }
    co_return outcome.hasChapters;
}

QCoro::Task<> EpisodeProcessor::followSavedChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    const std::optional<QString> audioPath =
        found ? localPath(m_host.mediaURL(*found, MediaKind::audio)) : std::nullopt;
    if (!audioPath) {
        co_return;
    }
    const bool descriptionLists = !Snipwise::ChapterParser::parseChapterList(found->episodeDescription()).isEmpty();
    // Generated chapters are embedded again from the transcript record after every later cut:
    // the record takes the saved ones, or a later cut would bring back what the person changed.
    const std::optional<QString> recordSource =
        found->hasOriginalChapters() ? std::nullopt : processingSourcePath(*found, MediaKind::video);
    const auto recordHasChapters = [&recordSource] {
        const auto record = recordSource ? Tallyloom::TallyloomProcessingStore::load(*recordSource) : std::nullopt;
        return record && !record->chapters.isEmpty() ? record : std::nullopt;
    };
    if (!descriptionLists && !recordHasChapters()) {
        co_return;
    }
    const std::optional<QString> saved = co_await ChapterEmbedding::readableChapterText(*audioPath);
    // An unreadable file gives no text: the description and the record keep their lists rather
    // than lose them.
    if (!self || !saved) {
        co_return;
    }
    Episode* current = episode(episodeID);
    if (!current || !current->feed()) {
        co_return;
    }
    // The file's chapters lie on the cut timeline; the description and the record keep the
    // uncut one, and the cuts recorded beside the kept original lead back to it.
    const Snipwise::TimeRanges cuts = Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(*audioPath));
    using namespace Snipwise::ChapterParser;
    const QList<Snipwise::SnipwiseChapter> uncut = chaptersBeforeCuts(parseChapterList(*saved), cuts);

    if (const auto record = recordHasChapters()) {
        Tallyloom::TallyloomSegments chapters;
        for (const Snipwise::SnipwiseChapter& chapter : uncut) {
            chapters.append({chapter.start, chapter.name});
        }
        const auto sameChapters = [](const Tallyloom::TallyloomSegments& one, const Tallyloom::TallyloomSegments& other) {
            return std::equal(one.begin(), one.end(), other.begin(), other.end(), [](const auto& a, const auto& b) {
                return std::abs(a.start - b.start) < 0.001 && a.text == b.text;
            });
        };
        if (!sameChapters(chapters, record->chapters)) {
            Tallyloom::TallyloomProcessingStore::save(record->segments, chapters, *recordSource);
        }
        if (chapters.isEmpty()) {
            co_await removeGeneratedChaptersFromKeptOriginal(episodeID);
        }
    }

    // A description's chapter list is the publisher's text: a file saved without chapters
    // leaves it as it is.
    current = episode(episodeID);
    if (!self || !descriptionLists || saved->isEmpty() || !current || !current->feed()) {
        co_return;
    }
    const QString description = replacingChapterLines(current->episodeDescription(), formatChapterText(uncut));
    if (description == current->episodeDescription()) {
        co_return;
    }
    const QDateTime now = m_host.clock().now();
    current->setEpisodeDescription(description);
    current->setUpdatedAt(now);
    current->feed()->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(current->feed());
}

QCoro::Task<> EpisodeProcessor::removeGeneratedChaptersFromKeptOriginal(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    // Never beside a pipeline run or a cut of the same episode, which read the kept original.
    const std::unique_ptr<EpisodeGuard> guard = co_await waitForEpisode(episodeID);
    const Episode* found = self && guard ? episode(episodeID) : nullptr;
    if (!found || found->hasOriginalChapters()) {
        co_return;
    }
    const std::optional<QString> mediaPath = localPath(m_host.mediaURL(*found, MediaKind::audio));
    const std::optional<QString> source = processingSourcePath(*found, MediaKind::audio);
    if (!mediaPath || !source || *source == *mediaPath ||
        isHeldByEditor(*source, QStringLiteral("chapter embedding"), found->title())) {
        co_return;
    }
    const QString title = found->title();
    if ((co_await ChapterEmbedding::readChapterText(*source)).isEmpty() || !self || guard->isStale()) {
        co_return;
    }
    co_await ChapterEmbedding::removeChapters(*source, title);
}

} // namespace Wavelore
