#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QPointer>

namespace Wavelore {

QCoro::Task<bool> EpisodeProcessor::detectOriginalChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    const Episode* found = episode(episodeID);
    if (!found || !found->feed()) {
        co_return false;
    }
    const QList<ListedChapter> described = describedChapters(found->episodeDescription());
    const bool descriptionHasChapters = !described.isEmpty();
    // The chapters the media came with are taken into the list once, before anything of the
    // program's own is written into the file; from then on the list is what the file gets.
    std::optional<EpisodeChapters> list = co_await chapterList(episodeID);
    if (!self || !list || !(found = episode(episodeID)) || !found->feed()) {
        co_return descriptionHasChapters;
    }
    takeDescribed(*list, described);
    // Written into the file with the thumbnail as chapter picture; the feed follows.
    co_await storeChapterList(episodeID, *list, found->audioFileName().has_value());
    co_return descriptionHasChapters;
}

bool EpisodeProcessor::takeDescribed(EpisodeChapters& list, const QList<ListedChapter>& described)
{
    // A description whose chapter lines changed since (a publisher's correction, or lines the
    // person wrote in the episode editor) gives the chapters anew, unless the file has chapters of
    // its own or the person edited the description's. Every line is taken, also one past the end
    // of a file: each file and each served item places the list on its own length.
    return !described.isEmpty() && list.originInForce() != ChapterOrigin::file &&
           ChapterListEdits::takeOutside(list, ChapterOrigin::description, described, std::nullopt);
}

QCoro::Task<> EpisodeProcessor::takeDescriptionChapters(QUuid episodeID)
{
    QPointer<EpisodeProcessor> self(this);
    // Never beside a pipeline run or a cut of the same episode.
    const std::unique_ptr<EpisodeGuard> guard = co_await waitForEpisode(episodeID);
    if (!self || !guard) {
        co_return;
    }
    std::optional<EpisodeChapters> list = co_await chapterList(episodeID);
    const Episode* found = self && list && !guard->isStale() ? episode(episodeID) : nullptr;
    if (!found || !found->feed() || !takeDescribed(*list, describedChapters(found->episodeDescription()))) {
        co_return;
    }
    co_await storeChapterList(episodeID, *list, found->audioFileName().has_value());
}

} // namespace Wavelore
