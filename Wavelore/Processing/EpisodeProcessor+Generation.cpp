#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "CuemarkKit/CuemarkChapter.h"
#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/TallyloomSettings.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace Wavelore {

using Phase = ProcessingActivity::Phase;

namespace {

// The list's generated chapters as the chapter service's segments, deleted ones left out.
Tallyloom::TallyloomSegments generatedChapters(const EpisodeChapters& list)
{
    Tallyloom::TallyloomSegments chapters;
    for (const ListedChapter& chapter : list.ofOrigin(ChapterOrigin::generated)) {
        if (!chapter.deleted) {
            chapters.append({chapter.id, double(chapter.startMs) / 1000.0, chapter.title});
        }
    }
    return chapters;
}

} // namespace

QCoro::Task<> EpisodeProcessor::generateChaptersIfNeeded(ActivityPtr activity, bool extractSponsors)
{
    QPointer<EpisodeProcessor> self(this);
    const QUuid episodeID = activity->episodeID();
    const Episode* found = episode(episodeID);
    if (!found || found->hasOriginalChapters()) {
        co_return;
    }
    const Tallyloom::TallyloomSegments chapters = co_await generateEpisodeChapters(activity, extractSponsors);
    if (self && !chapters.isEmpty()) {
        co_await applyGeneratedChapters(episodeID, chapters);
    }
}

QCoro::Task<Tallyloom::TallyloomSegments> EpisodeProcessor::generateEpisodeChapters(ActivityPtr activity,
                                                                                    bool extractSponsors)
{
    QPointer<EpisodeProcessor> self(this);
    checkChapterGenerationBlock();
    const QUuid episodeID = activity->episodeID();
    const Episode* found = episode(episodeID);
    if (!found || !m_host.preferences().generateChaptersEnabled() ||
        m_generatingEpisodeIDs.contains(episodeID)) {
        co_return {};
    }
    if (m_generationBlock) {
        activity->setMessage(m_generationBlock->message);
        setActivityPhase(activity, Phase::failed);
        co_return {};
    }
    if (!activity->transcriptionAttempted()) {
        co_await transcribeEpisode(activity);
        if (!self) {
            co_return {};
        }
        found = episode(episodeID);
        if (!found) {
            co_return {};
        }
    }
    const std::optional<QString> source = processingSourcePath(*found, MediaKind::video);
    if (!source) {
        co_return {};
    }
    const std::optional<Tallyloom::TallyloomProcessingRecord> record =
        Tallyloom::TallyloomProcessingStore::load(*source);
    // Generated chapters in the list, deleted ones included, are never made again: they may hold
    // what the person changed.
    if (!record || !record->chapters.isEmpty() || record->segments.isEmpty() ||
        !found->chapterList().ofOrigin(ChapterOrigin::generated).isEmpty()) {
        co_return {};
    }
    const QString title = found->title();
    // Without a service there is nothing to ask: the run notes it and carries on, as the
    // transcript is still of use. The log says it once per session, not once per episode.
    if (!ChapterService::isConfigured(m_host.settings())) {
        activity->setMessage(ChapterService::notSetUpNote());
        setActivityPhase(activity, activity->phase());
        if (!m_loggedMissingChapterService) {
            m_loggedMissingChapterService = true;
            Platform::logLine(QStringLiteral("Wavelore chapter generation skipped: no chapter service address is set."));
        }
        co_return {};
    }
    // A recording too short for two chapters (a jingle, a short music file) is not worth a
    // request: the service allows only so many an hour.
    if (!ChapterService::canHoldChapters(record->segments, found->durationSeconds())) {
        activity->setMessage(ChapterService::tooShortForChaptersNote());
        setActivityPhase(activity, activity->phase());
        co_return {};
    }

    m_generatingEpisodeIDs.insert(episodeID);
    Q_EMIT generatingEpisodeIDsChanged();
    // The mark goes on every way out, an exception included, so the episode is never left
    // "Generating..." with no request under way.
    const auto endGeneration = qScopeGuard([self, episodeID] {
        if (self && self->m_generatingEpisodeIDs.remove(episodeID)) {
            Q_EMIT self->generatingEpisodeIDsChanged();
        }
    });
    setActivityPhase(activity, Phase::generatingChapters);
    const QString prompt = Tallyloom::ChapterGenerator::resolveTemplateBlocks(
        Tallyloom::TallyloomSettings::chapterPrompt().value_or(Tallyloom::ChapterGenerator::defaultPrompt()),
        extractSponsors);

    Tallyloom::TallyloomSegments chapters;
    try {
        // Deleting the episode cancels its work: the request stops with it.
        chapters = co_await requestServiceChapters(record->segments, prompt, m_episodeTokens.value(episodeID));
    } catch (const Platform::Error& error) {
        if (self && !error.isCancellation()) {
            Platform::logFailure(QStringLiteral("chapter generation"), title, error.message());
            activity->setMessage(error.message());
            setActivityPhase(activity, Phase::failed);
        }
        co_return {};
    } catch (const std::exception& error) {
        if (self) {
            Platform::logFailure(QStringLiteral("chapter generation"), title, Platform::errorText(error));
            activity->setMessage(Platform::errorText(error));
            setActivityPhase(activity, Phase::failed);
        }
        co_return {};
    }
    // A deleted episode's folder is gone: nothing is stored for it anywhere else.
    if (!self || chapters.isEmpty() || !episode(episodeID)) {
        co_return {};
    }
    // Into the list, and from there into the record beside the file the transcript was made from.
    std::optional<EpisodeChapters> list = co_await chapterList(episodeID);
    if (!self || !list || !(found = episode(episodeID))) {
        co_return {};
    }
    QList<ListedChapter> generated;
    for (const Tallyloom::TallyloomSegment& chapter : std::as_const(chapters)) {
        ListedChapter listed;
        listed.id = chapter.id;
        listed.startMs =
            ChapterTimeline::toUncut(removalOfFile(*found, *source), ChapterTimeline::milliseconds(chapter.start));
        listed.title = chapter.text;
        generated.append(listed);
    }
    if (!ChapterListEdits::takeOutside(*list, ChapterOrigin::generated, generated, uncutEndMs(*found))) {
        co_return {};
    }
    co_await storeChapterList(episodeID, *list, false);
    co_return generatedChapters(*list);
}

QCoro::Task<> EpisodeProcessor::applyGeneratedChapters(QUuid episodeID, Tallyloom::TallyloomSegments chapters)
{
    if (chapters.isEmpty()) {
        co_return;
    }
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !found->audioFileName() || !found->feed()) {
        co_return;
    }
    std::optional<EpisodeChapters> list = co_await chapterList(episodeID);
    if (!self || !list || !(found = episode(episodeID))) {
        co_return;
    }
    // Chapters already listed as generated stay: they may hold the person's edits.
    if (list->ofOrigin(ChapterOrigin::generated).isEmpty()) {
        ChapterListEdits::takeOutside(*list, ChapterOrigin::generated, listedChapters(chapters), uncutEndMs(*found));
    }
    co_await storeChapterList(episodeID, *list);
}

void EpisodeProcessor::handleGeneratedChapters(QUuid episodeID, QString mediaPath,
                                               Tallyloom::GeneratedChapters chapters,
                                               std::function<void(bool fileKeepsItsChapters)> reply)
{
    QPointer<EpisodeProcessor> self(this);
    Platform::startDetached(
        [self, episodeID, mediaPath, chapters, reply]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            // Never beside a pipeline run or a sponsor re-check of the same episode.
            const std::unique_ptr<EpisodeGuard> guard = co_await self->waitForEpisode(episodeID);
            if (!self || !guard) {
                co_return;
            }
            if (!self->isEpisodeMedia(episodeID, mediaPath)) {
                const Episode* found = self->episode(episodeID);
                Platform::logFailure(QStringLiteral("chapter embedding"), found ? found->title() : uuidText(episodeID),
                                     QStringLiteral("The chapters were made for “%1”, not for the episode's audio; "
                                                    "they were not embedded.")
                                         .arg(QFileInfo(mediaPath).fileName()));
                co_return;
            }
            std::optional<EpisodeChapters> list = co_await self->chapterList(episodeID);
            const Episode* found = self && list && !guard->isStale() ? self->episode(episodeID) : nullptr;
            if (!found) {
                co_return;
            }
            // The window's times are those of the file it shows.
            const ChapterRemoval lacks = self->removalOfFile(*found, mediaPath);
            QList<SavedChapter> saved;
            for (const Tallyloom::TallyloomSegment& chapter : chapters.chapters) {
                saved.append({chapter.id, ChapterTimeline::toUncut(lacks, ChapterTimeline::milliseconds(chapter.start)),
                              chapter.text, std::nullopt});
            }
            // A generated chapter keeps the picture it was given in the chapter editor.
            for (SavedChapter& chapter : saved) {
                for (const ListedChapter& listed : list->chapters) {
                    if (listed.id == chapter.id) {
                        chapter.picture = listed.picture;
                    }
                }
            }
            // Only what the person changed in the window changes the list: chapters it did not show
            // (inside what its file lacks) and what others changed since it last showed the list stay.
            ChapterListEdits::takeGeneratedSave(*list, saved, chapters.replaced, chapters.edited,
                                                self->uncutEndMs(*found));
            co_await self->storeChapterList(episodeID, *list);
            found = self ? self->episode(episodeID) : nullptr;
            if (found && reply) {
                // Chapters the episode's file came with (or its description) stay in it.
                reply(self->keepsOwnChapters(*found));
            }
        },
        QStringLiteral("chapter embedding"), uuidText(episodeID));
}

bool EpisodeProcessor::isEpisodeMedia(QUuid episodeID, const QString& path) const
{
    const Episode* found = episode(episodeID);
    if (!found || path.isEmpty()) {
        return false;
    }
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        const std::optional<QUrl> media = m_host.mediaURL(*found, kind);
        if (media && media->isLocalFile() && QFileInfo(media->toLocalFile()).absoluteFilePath() == wanted) {
            return true;
        }
        const std::optional<QString> source = processingSourcePath(*found, kind);
        if (source && QFileInfo(*source).absoluteFilePath() == wanted) {
            return true;
        }
    }
    return false;
}

QCoro::Task<bool> EpisodeProcessor::shouldRequestTranscriptOnly(QUuid episodeID)
{
    const Episode* found = episode(episodeID);
    if (!found || !found->hasOriginalChapters()) {
        co_return false;
    }
    if (const std::optional<QString> source = processingSourcePath(*found, MediaKind::video)) {
        const auto record = Tallyloom::TallyloomProcessingStore::load(*source);
        if (record && !record->chapters.isEmpty()) {
            co_return false;
        }
    }
    if (!m_host.preferences().removeChapterSponsors() || found->originalRemoved() ||
        hasKeptOriginal(*found)) {
        co_return true;
    }
    co_return !(co_await sponsorSegmentsFromChapters(episodeID)).isEmpty();
}

QString EpisodeProcessor::tallyloomButtonTitle(const QUuid& episodeID) const
{
    if (m_activeTranscribers.contains(episodeID)) {
        return QStringLiteral("Transcribing...");
    }
    if (m_generatingEpisodeIDs.contains(episodeID)) {
        return QStringLiteral("Generating...");
    }
    return QStringLiteral("Tallyloom");
}

} // namespace Wavelore
