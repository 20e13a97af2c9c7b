#include "Wavelore/Processing/EpisodeProcessor.h"

#include "TallyloomKit/Transcriber.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"

#include <QFileInfo>

namespace Wavelore {

EpisodeProcessor::EpisodeProcessor(AppController& controller, ProcessingOptions options, QObject* parent)
    : QObject(parent), m_controller(controller), m_options(std::move(options))
{
    // One processor lives for the whole process: what an earlier run left half-cut goes now,
    // before any cut of this run starts.
    sweepCutLeftovers();
}

EpisodeProcessor::~EpisodeProcessor() = default;

void EpisodeProcessor::setProcessing(const QUuid& episodeID, bool running)
{
    if (running) {
        m_processingEpisodeIDs.insert(episodeID);
    } else {
        m_processingEpisodeIDs.remove(episodeID);
    }
}

Episode* EpisodeProcessor::episode(const QUuid& id) const
{
    return m_controller.context().object<Episode>(id);
}

void EpisodeProcessor::releasePlayerIfPlaying(const QString& path)
{
    const std::optional<QUrl> playing = m_controller.currentPlayerURL();
    if (!playing || !playing->isLocalFile()) {
        return;
    }
    if (QFileInfo(playing->toLocalFile()).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
        return;
    }
    m_controller.savePlaybackPosition();
    if (m_options.releasePlayer) {
        m_options.releasePlayer();
    }
}

} // namespace Wavelore
