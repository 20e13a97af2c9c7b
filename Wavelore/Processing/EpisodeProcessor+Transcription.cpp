#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Log.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Speech/SpeechEngine.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Transcriber.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QPointer>
#include <QScopeGuard>

namespace Wavelore {

namespace {

// The size of an episode's file of one kind, when the episode has that file and it can be read.
std::optional<qint64> byteLengthOf(const ProcessingHost& controller, const Episode& episode,
                                   const std::optional<QString>& fileName, MediaKind kind)
{
    if (!fileName) {
        return std::nullopt;
    }
    const std::optional<QUrl> url = controller.mediaURL(episode, kind);
    if (!url) {
        return std::nullopt;
    }
    try {
        return StorageManager::fileInfo(url->toLocalFile()).byteLength;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void EpisodeProcessor::removeActiveTranscriber(const QUuid& episodeID)
{
    if (m_activeTranscribers.remove(episodeID) > 0) {
        Q_EMIT activeTranscribersChanged();
    }
}

QCoro::Task<> EpisodeProcessor::finalizeEpisodeMedia(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    Episode* found = episode(episodeID);
    if (!found) {
        co_return;
    }
    const std::optional<qint64> audioBytes =
        byteLengthOf(m_host, *found, found->audioFileName(), MediaKind::audio);
    const std::optional<qint64> videoBytes =
        byteLengthOf(m_host, *found, found->videoFileName(), MediaKind::video);
    const std::optional<QUrl> durationURL =
        m_host.mediaURL(*found, found->audioFileName() ? MediaKind::audio : MediaKind::video);
    // Beside a sound, the video's own length is measured too, since the two may differ.
    const std::optional<QUrl> videoURL =
        found->audioFileName() && found->videoFileName() ? m_host.mediaURL(*found, MediaKind::video) : std::nullopt;
    std::optional<double> duration;
    if (durationURL) {
        duration = co_await StorageManager::mediaDuration(durationURL->toLocalFile());
    }
    std::optional<double> videoDuration;
    if (videoURL && self) {
        videoDuration = co_await StorageManager::mediaDuration(videoURL->toLocalFile());
    }
    if (!self) {
        co_return;
    }
    found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return;
    }
    if (audioBytes) {
        found->setAudioByteLength(*audioBytes);
    }
    if (videoBytes) {
        found->setVideoByteLength(*videoBytes);
    }
    if (duration) {
        found->setDurationSeconds(*duration);
    }
    if (videoDuration) {
        found->setVideoDurationSeconds(*videoDuration);
    }
    const QDateTime now = m_host.clock().now();
    found->setUpdatedAt(now);
    found->feed()->setUpdatedAt(now);
    m_host.saveContext();
    m_host.feedDidChange(found->feed());
}

QCoro::Task<> EpisodeProcessor::transcribeEpisode(ActivityPtr activity)
{
    // Marked first, so later steps of the run see the attempt as made even when it is skipped.
    activity->setTranscriptionAttempted(true);
    QPointer<EpisodeProcessor> self(this);
    const QUuid episodeID = activity->episodeID();
    Episode* found = episode(episodeID);
    if (!found || found->effectiveLanguage() == FeedLanguage::other || m_activeTranscribers.contains(episodeID)) {
        co_return;
    }
    const std::optional<QString> source = processingSourcePath(*found, MediaKind::video);
    if (!source || Tallyloom::TallyloomProcessingStore::load(*source)) {
        co_return;
    }
    Platform::Speech::SpeechEngine* engine =
        m_options.speech ? m_options.speech : &Platform::Speech::SpeechEngine::shared();
    const QString language = rawValue(found->effectiveLanguage());
    // Looking for installed models reads folders, and whether the file holds sound its
    // container: off the main thread. A recording without sound (a screen recording) has no
    // words to transcribe, which is no failure.
    const std::optional<QString> locale =
        co_await Platform::runInBackground([engine, language, path = *source]() -> std::optional<QString> {
            try {
                if (!Platform::Media::holdsSound(path)) {
                    return std::nullopt;
                }
            } catch (const std::exception&) {
                // Told by the transcriber, which opens it again.
            }
            return engine->supportedLocale(language);
        });
    if (!self || !locale || !episode(episodeID) || m_activeTranscribers.contains(episodeID)) {
        co_return;
    }

    auto transcriber = std::make_shared<Tallyloom::Transcriber>(engine);
    m_activeTranscribers.insert(episodeID, transcriber);
    Q_EMIT activeTranscribersChanged();
    // The entry goes on every way out, so a later run can transcribe again.
    const auto removeEntry = qScopeGuard([self, episodeID, transcriber] {
        if (self && self->m_activeTranscribers.value(episodeID) == transcriber) {
            self->removeActiveTranscriber(episodeID);
        }
    });
    setActivityPhase(activity, ProcessingActivity::Phase::transcribing);

    co_await transcriber->transcribe(*source, *locale);
    if (!self || !episode(episodeID)) {
        co_return;
    }
    if (const std::optional<QString> failure = transcriber->errorMessage(); failure && !transcriber->wasCancelled()) {
        // The recording is served all the same; its row says that no transcript came of it,
        // rather than ending as ready.
        Platform::logFailure(QStringLiteral("transcription"), episode(episodeID)->title(), *failure);
        QString reason = failure->trimmed();
        while (reason.endsWith(QLatin1Char('.'))) {
            reason.chop(1);
        }
        activity->setMessage(
            QStringLiteral("Transcript not made: %1. Choose Process Again to try again.").arg(reason));
        setActivityPhase(activity, ProcessingActivity::Phase::failed);
        co_return;
    }
    if (!transcriber->errorMessage() && !transcriber->segments().isEmpty()) {
        Tallyloom::TallyloomProcessingStore::save(transcriber->segments(), {}, *source);
        // Chapters the episode has already (a transcript made again once its original was gone)
        // stay with the new transcript.
        writeRecordChapters(*episode(episodeID));
    }
}

} // namespace Wavelore
