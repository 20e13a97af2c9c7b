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
    // The chapters the media came with are taken into the list once, before anything of the
    // program's own is written into the file; from then on the list is what the file gets. The
    // lines taken are those of the description the episode holds when they are taken.
    std::optional<QList<ListedChapter>> described;
    std::optional<EpisodeChapters> list;
    do {
        described = co_await currentDescribedChapters(episodeID);
        if (!self || !described) {
            co_return false;
        }
        const QString readFrom = episode(episodeID)->episodeDescription();
        list = co_await chapterList(episodeID);
        if (!self || !list || !(found = episode(episodeID)) || !found->feed()) {
            co_return !described->isEmpty();
        }
        if (isSameDescription(readFrom, found->episodeDescription())) {
            break;
        }
    } while (true);
    takeDescribed(*list, *described);
    // Written into the file with the thumbnail as chapter picture; the feed follows.
    co_await storeChapterList(episodeID, *list, found->audioFileName().has_value());
    co_return !described->isEmpty();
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
    // A change of the description meanwhile asks for its own turn after this one.
    const std::optional<QList<ListedChapter>> described = co_await currentDescribedChapters(episodeID);
    std::optional<EpisodeChapters> list =
        self && described && !guard->isStale() ? co_await chapterList(episodeID) : std::nullopt;
    const Episode* found = self && list && !guard->isStale() ? episode(episodeID) : nullptr;
    if (!found || !found->feed() || !takeDescribed(*list, *described)) {
        co_return;
    }
    co_await storeChapterList(episodeID, *list, found->audioFileName().has_value());
}

} // namespace Wavelore
