#include "Wavelore/Processing/EpisodeProcessor.h"

#include "CuemarkKit/UnsavedEdits.h"
#include "Platform/Async/Clock.h"
#include "Platform/Log.h"
#include "TallyloomKit/Transcriber.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QFileInfo>

namespace Wavelore {

EpisodeProcessor::EpisodeProcessor(ProcessingHost& host, ProcessingOptions options, QObject* parent)
    : QObject(parent), m_host(host), m_options(std::move(options))
{
    // One processor lives for the whole process: what an earlier run left half-cut goes now,
    // before any cut of this run starts.
    if (m_options.sweepsCutLeftoversAtOnce) {
        sweepCutLeftovers();
    }
}

EpisodeProcessor::~EpisodeProcessor()
{
    // The pending release task wakes (on a later turn of the event loop) and ends.
    if (m_releaseToken) {
        m_releaseToken->cancel();
    }
    for (const QUuid& episodeID : m_heldFeeds.keys()) {
        releaseHeldFeed(episodeID);
    }
}

void EpisodeProcessor::setProcessing(const QUuid& episodeID, bool running)
{
    if (running) {
        m_processingEpisodeIDs.insert(episodeID);
    } else {
        m_processingEpisodeIDs.remove(episodeID);
    }
}

EpisodeProcessor::EpisodeGuard::EpisodeGuard(EpisodeProcessor& processor, const QUuid& episodeID)
    : m_processor(&processor), m_episodeID(episodeID)
{
    processor.m_processingEpisodeIDs.insert(episodeID);
    processor.m_episodeTokens.insert(episodeID, m_token);
}

EpisodeProcessor::EpisodeGuard::~EpisodeGuard()
{
    if (m_processor) {
        m_processor->m_processingEpisodeIDs.remove(m_episodeID);
        m_processor->m_episodeTokens.remove(m_episodeID);
        // Work that ended before the chapters followed its cut leaves the feed as the files are.
        m_processor->releaseHeldFeed(m_episodeID);
    }
}

void EpisodeProcessor::holdFeedUntilChaptersFollow(const QUuid& episodeID)
{
    const Episode* found = episode(episodeID);
    if (!found || !found->feed() || m_heldFeeds.contains(episodeID) || !m_processingEpisodeIDs.contains(episodeID)) {
        return;
    }
    m_heldFeeds.insert(episodeID, found->feed()->id());
    m_host.holdFeedWrites(found->feed()->id());
}

void EpisodeProcessor::releaseHeldFeed(const QUuid& episodeID)
{
    const auto held = m_heldFeeds.constFind(episodeID);
    if (held == m_heldFeeds.constEnd()) {
        return;
    }
    const QUuid feedID = *held;
    m_heldFeeds.erase(held);
    m_host.releaseFeedWrites(feedID);
}

bool EpisodeProcessor::EpisodeGuard::isStale() const
{
    if (m_token.isCancelled() || !m_processor) {
        return true;
    }
    const Episode* found = m_processor->episode(m_episodeID);
    return !found || !found->feed();
}

QCoro::Task<> EpisodeProcessor::pollPause(Platform::CancellationToken token)
{
    co_await m_host.clock().sleep(std::chrono::seconds(1), std::move(token));
}

QCoro::Task<std::unique_ptr<EpisodeProcessor::EpisodeGuard>> EpisodeProcessor::waitForEpisode(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    Platform::Clock& clock = m_host.clock();
    while (self && self->m_processingEpisodeIDs.contains(episodeID)) {
        co_await clock.sleep(std::chrono::seconds(1));
    }
    if (!self || !self->episode(episodeID)) {
        co_return std::unique_ptr<EpisodeGuard>();
    }
    co_return std::make_unique<EpisodeGuard>(*self, episodeID);
}

void EpisodeProcessor::cancelEpisodeWork(const QUuid& episodeID)
{
    if (const auto token = m_episodeTokens.constFind(episodeID); token != m_episodeTokens.constEnd()) {
        Platform::CancellationToken(*token).cancel();
    }
    if (const auto transcriber = m_activeTranscribers.constFind(episodeID);
        transcriber != m_activeTranscribers.constEnd()) {
        (*transcriber)->cancel();
    }
    // Nothing of the change its feed waits for is left to come: the feed follows at once.
    releaseHeldFeed(episodeID);
    // The episode's rows go with it: a row of an episode that no longer exists has neither a
    // title nor a feed to show.
    if (m_activities.removeIf([&](const ActivityPtr& activity) { return activity->episodeID() == episodeID; }) > 0) {
        Q_EMIT processingActivitiesChanged();
    }
}

void EpisodeProcessor::stopAllWork()
{
    // Taken first: work that a cancel ends may let go of its episode at once.
    const QList<Platform::CancellationToken> tokens = m_episodeTokens.values();
    const QList<std::shared_ptr<Tallyloom::Transcriber>> transcribers = m_activeTranscribers.values();
    for (Platform::CancellationToken token : tokens) {
        token.cancel();
    }
    for (const std::shared_ptr<Tallyloom::Transcriber>& transcriber : transcribers) {
        transcriber->cancel();
    }
}

bool EpisodeProcessor::isHeldByEditor(const QString& path, const QString& operation, const QString& title) const
{
    if (!Cuemark::UnsavedEdits::hasUnsavedEdits(path)) {
        return false;
    }
    // The editor's next save would write back the audio it read and undo this rewrite.
    Platform::logFailure(operation, title, unsavedEditsText(path));
    return true;
}

QString EpisodeProcessor::unsavedEditsText(const QString& path)
{
    return QStringLiteral("“%1” has unsaved changes in the chapter editor; it is left as it is.")
        .arg(QFileInfo(path).fileName());
}

bool EpisodeProcessor::isOwnVersion(const QUuid& episodeID, MediaKind kind,
                                    const std::optional<Cuemark::FileStamp>& stamp) const
{
    const QHash<QUuid, Cuemark::FileStamp>& written =
        kind == MediaKind::video ? m_writtenVideoStamps : m_writtenAudioStamps;
    const auto found = written.constFind(episodeID);
    return stamp && found != written.constEnd() && *found == *stamp;
}

Episode* EpisodeProcessor::episode(const QUuid& id) const
{
    return m_host.context().object<Episode>(id);
}

bool EpisodeProcessor::releasePlayerIfPlaying(const QString& path, PlayerPlace place)
{
    const std::optional<QUrl> playing = m_host.currentPlayerURL();
    if (!playing || !playing->isLocalFile()) {
        return false;
    }
    if (QFileInfo(playing->toLocalFile()).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
        return false;
    }
    if (place == PlayerPlace::saved) {
        m_host.savePlaybackPosition();
    }
    if (m_options.releasePlayer) {
        m_options.releasePlayer();
    }
    return true;
}

void EpisodeProcessor::noteMediaFileWritten(const QUuid& episodeID)
{
    ++m_mediaRevisions[episodeID];
    const Episode* found = episode(episodeID);
    // Each medium's own file only: an episode without a video has no video version to remember.
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        const bool has = kind == MediaKind::audio ? found && found->audioFileName() : found && found->videoFileName();
        const std::optional<QUrl> media = has ? m_host.mediaURL(*found, kind) : std::nullopt;
        if (const std::optional<Cuemark::FileStamp> stamp =
                media && media->isLocalFile() ? Cuemark::FileStamp::of(media->toLocalFile()) : std::nullopt) {
            (kind == MediaKind::audio ? m_writtenAudioStamps : m_writtenVideoStamps).insert(episodeID, *stamp);
        }
    }
    Q_EMIT mediaFileWritten(episodeID);
}

} // namespace Wavelore
