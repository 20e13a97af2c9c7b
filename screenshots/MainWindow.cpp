// The main window in three states: an empty library, a feed with episodes, and an import in
// progress (a download halfway, one still preparing, one failed).
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QDir>
#include <QImage>

using namespace Wavelore;

namespace {

struct Library : ScreenshotLibrary {
    using ScreenshotLibrary::ScreenshotLibrary;

    PodcastFeed* addFeed(const QString& title, double sortIndex)
    {
        auto feed = std::make_unique<PodcastFeed>();
        feed->setTitle(title);
        feed->setSlug(makeSlugFor(title));
        feed->setSortIndex(sortIndex);
        return container->mainContext().insert(std::move(feed));
    }
    static QString makeSlugFor(const QString& title) { return title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')); }

    Episode* addEpisode(PodcastFeed* feed, const QString& title, const QString& channel, int daysAgo, double seconds,
                        double aspect)
    {
        auto episode = std::make_unique<Episode>();
        episode->setTitle(title);
        if (!channel.isEmpty()) {
            episode->setChannelName(channel);
            episode->setSourceKindRaw(QStringLiteral("youtube"));
        }
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setDurationSeconds(seconds);
        episode->setThumbnailAspectRatio(aspect);
        episode->setPublishedAt(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
        Episode* added = container->mainContext().insert(std::move(episode));
        added->setFeed(feed);
        return added;
    }
};

void seedFeeds(Library& library)
{
    PodcastFeed* talks = library.addFeed(QStringLiteral("Conference Talks"), 0);
    library.addFeed(QStringLiteral("Morning News"), 1);
    library.addFeed(QStringLiteral("General"), 2);
    const struct {
        const char* title;
        const char* channel;
        int daysAgo;
        double seconds;
        double aspect;
    } episodes[] = {
        {"Designing Calm Interfaces", "Interface Days", 1, 2714, 1.78},
        {"The Long Road to Reproducible Builds", "Build Systems Meetup", 3, 3905, 1.78},
        {"Sound Design for Small Spaces", "", 5, 1260, 1},
        {"What We Learned Shipping Offline Sync", "Interface Days", 9, 1985, 1.78},
        {"An Hour with the Archive Team", "Build Systems Meetup", 14, 3600, 1.78},
    };
    for (const auto& e : episodes) {
        library.addEpisode(talks, QString::fromUtf8(e.title), QString::fromUtf8(e.channel), e.daysAgo, e.seconds,
                           e.aspect);
    }
    library.container->mainContext().save();
    library.controller->setSelectedFeedID(talks->id());
}

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    {
        Library library(session.dataHome() + QStringLiteral("/empty"));
        MainWindow window(*library.controller);
        session.save(window, QStringLiteral("MainWindow-empty"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/feed"));
        seedFeeds(library);
        MainWindow window(*library.controller);
        session.save(window, QStringLiteral("MainWindow-feed"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/import"));
        seedFeeds(library);
        library.settings.setString(QStringLiteral("importSource"), QStringLiteral("youtube"));
        const QUuid feedID = *library.controller->selectedFeedID();
        DownloadQueue& queue = library.controller->downloads().downloadQueue();
        auto downloading = std::make_shared<DownloadJob>();
        downloading->setFeedID(feedID);
        downloading->setTitle(QStringLiteral("Keynote: Building for the Next Decade"));
        downloading->setPhase(DownloadJob::Phase::downloading(0.45));
        auto preparing = std::make_shared<DownloadJob>();
        preparing->setFeedID(feedID);
        auto failed = std::make_shared<DownloadJob>();
        failed->setFeedID(feedID);
        failed->setTitle(QStringLiteral("Private rehearsal"));
        queue.appendJob(downloading);
        queue.appendJob(preparing);
        queue.appendJob(failed);
        queue.markFailed(failed, QStringLiteral("This video is private."));
        MainWindow window(*library.controller);
        session.save(window, QStringLiteral("MainWindow-import"), 1280, 760);
    }
    return session.exitCode();
}
