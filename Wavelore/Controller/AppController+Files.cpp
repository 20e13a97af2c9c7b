/*
 * Turns the file names an episode keeps into local URLs, and ids into episode pointers. The media
 * and thumbnail lookups pick a name, then fileInEpisodeFolder joins it to the folder storage gives
 * for that feed and episode. An empty optional means the name, feed or folder could not be had.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Error.h"
#include "Wavelore/Controller/PlaybackSource.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"

namespace Wavelore {

std::optional<QUrl> AppController::fileInEpisodeFolder(const Episode& episode, const QString& fileName) const
{
    const PodcastFeed* feed = episode.feed();
    if (!feed) {
        return std::nullopt;
    }
    // A storage error ends here as an empty result, the same answer an episode without a feed
    // gets.
    try {
        const QString folder = storage().episodeDirectory(*feed, episode.id());
        return QUrl::fromLocalFile(StorageLayout::child(folder, fileName));
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}

std::optional<QUrl> AppController::mediaURL(const Episode& episode, MediaKind kind) const
{
    const std::optional<QString>& preferred =
        kind == MediaKind::audio ? episode.audioFileName() : episode.videoFileName();
    const std::optional<QString>& other = kind == MediaKind::audio ? episode.videoFileName() : episode.audioFileName();
    // The kind is only a preference: asked for audio, an episode with just a video file gives the
    // video's URL.
    const std::optional<QString>& fileName = preferred ? preferred : other;
    if (!fileName) {
        return std::nullopt;
    }
    return fileInEpisodeFolder(episode, *fileName);
}

std::optional<QUrl> AppController::episodeThumbnailURL(const Episode& episode) const
{
    if (!episode.thumbnailFileName()) {
        return std::nullopt;
    }
    return fileInEpisodeFolder(episode, *episode.thumbnailFileName());
}

std::optional<QUrl> AppController::currentPlayerURL() const
{
    return m_services.playback ? m_services.playback->currentURL() : std::nullopt;
}

std::vector<Episode*> AppController::selectedEpisodes(const PodcastFeed* feed) const
{
    std::vector<Episode*> selected;
    if (!feed) {
        return selected;
    }
    // Walking the feed keeps its order and leaves out selected ids that belong to other feeds.
    for (Episode* episode : feed->episodes()) {
        if (m_selectedEpisodeIDs.contains(episode->id())) {
            selected.push_back(episode);
        }
    }
    return selected;
}

std::vector<Episode*> AppController::episodesWithIDs(const QList<QUuid>& ids) const
{
    std::vector<Episode*> episodes;
    for (const QUuid& id : ids) {
        // Unknown ids are skipped, so positions may not match: three ids with the second unknown
        // give two episodes.
        if (Episode* episode = context().object<Episode>(id)) {
            episodes.push_back(episode);
        }
    }
    return episodes;
}

} // namespace Wavelore
