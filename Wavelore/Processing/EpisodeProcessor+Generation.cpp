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
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace Wavelore {

using Phase = ProcessingActivity::Phase;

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
    if (!record || !record->chapters.isEmpty() || record->segments.isEmpty()) {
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
    // Stored beside the file the transcript was made from.
    Tallyloom::TallyloomProcessingStore::save(record->segments, chapters, *source);
    co_return chapters;
}

QCoro::Task<> EpisodeProcessor::applyGeneratedChapters(QUuid episodeID, Tallyloom::TallyloomSegments chapters,
                                                       bool replaceFileChapters,
                                                       ChapterEmbedding::ChapterPictures pictures)
{
    if (chapters.isEmpty()) {
        co_return;
    }
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !found->audioFileName() || !found->feed()) {
        co_return;
    }
    const std::optional<QString> source = processingSourcePath(*found, MediaKind::audio);
    // The chapters are fitted to the cuts of the file as it is now; a file rewritten meanwhile
    // is not written over.
    std::optional<Cuemark::FileStamp> stamp;
    if (const std::optional<QUrl> audio = m_host.mediaURL(*found, MediaKind::audio)) {
        stamp = Cuemark::FileStamp::of(audio->toLocalFile());
    }
    const QString text = co_await ChapterEmbedding::chapterTextFromSegments(chapters, source);
    if (!self) {
        co_return;
    }
    co_await embedChapters(episodeID, text, stamp, replaceFileChapters, pictures);
    if (!self) {
        co_return;
    }
    found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return;
    }
    m_host.saveContext();
    m_host.feedDidChange(found->feed());
}

QCoro::Task<> EpisodeProcessor::embedEpisodeChaptersAfterCut(QUuid episodeID,
                                                             ChapterEmbedding::ChapterPictures pictures)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !found->audioFileName() || !found->feed()) {
        co_return;
    }
    if (!found->hasOriginalChapters()) {
        const std::optional<QString> source = processingSourcePath(*found, MediaKind::video);
        const auto record = source ? Tallyloom::TallyloomProcessingStore::load(*source) : std::nullopt;
        if (record && !record->chapters.isEmpty()) {
            // Chapters the cut brought along came from the kept original, which got them when
            // they were generated before its first cut: they give way to the record's, which
            // hold what was changed since.
            co_await applyGeneratedChapters(episodeID, record->chapters, true, pictures);
        }
        co_return;
    }
    const QString description = found->episodeDescription();
    if (Cuemark::parseChapterText(description).isEmpty()) {
        co_return;
    }
    const QString text =
        co_await ChapterEmbedding::chapterTextWithoutSponsors(description, processingSourcePath(*found, MediaKind::audio));
    if (!self) {
        co_return;
    }
    co_await embedChapters(episodeID, text, std::nullopt, false, pictures);
    if (!self || !(found = episode(episodeID)) || !found->feed()) {
        co_return;
    }
    m_host.saveContext();
    m_host.feedDidChange(found->feed());
}

void EpisodeProcessor::handleGeneratedChapters(QUuid episodeID, QString mediaPath,
                                               Tallyloom::TallyloomSegments chapters,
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
            // A file with chapters of its own keeps them and ignores these (they stay in the
            // transcript record): the window tells the person where the file's chapters are
            // changed. Chapters the program wrote there itself, generated or handed back by an
            // earlier save, are no chapters of the file's own and give way to these.
            const Episode* found = self->episode(episodeID);
            const bool ownChapters = found && found->hasOriginalChapters();
            const std::optional<QUrl> audio = found ? self->m_host.mediaURL(*found, MediaKind::audio) : std::nullopt;
            const bool keeps = ownChapters && audio &&
                               !(co_await ChapterEmbedding::readChapterText(audio->toLocalFile())).isEmpty();
            if (!self || guard->isStale()) {
                co_return;
            }
            co_await self->applyGeneratedChapters(episodeID, chapters, !ownChapters);
            if (reply) {
                reply(keeps);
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
