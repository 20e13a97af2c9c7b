// The downloads and processing window with work in every state, and the settings window's
// General, Storage, Processing and Shortcuts tabs over a library with media on disk.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/App/AppCommandState.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Settings/OnlineHostingSection.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Settings/SupportSettingsView.h"
#include "Wavelore/Views/Storage/StorageDashboardView.h"

#include "support/FakeHttpServer.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeView>

using namespace Wavelore;

namespace {

// Gives the episode media files of those sizes (sparse, so the folder is quick to make).
void storeMedia(Library& library, Episode* episode, qint64 audioBytes, qint64 videoBytes, qint64 originalBytes = 0)
{
    // The episode must already have a feed. For videoBytes and originalBytes, 0 means that there
    // is no such file.
    const QString folder = library.storage.episodeDirectory(*episode->feed(), episode->id());
    QDir().mkpath(folder);
    auto write = [&folder](const QString& name, qint64 bytes) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::WriteOnly)) {
            file.resize(bytes);
        }
    };
    // The same number goes into the record and onto the disk, so sizes taken from either agree.
    episode->setAudioByteLength(audioBytes);
    write(QStringLiteral("audio.mp3"), audioBytes);
    if (videoBytes > 0) {
        episode->setVideoFileName(QStringLiteral("video.mp4"));
        episode->setVideoByteLength(videoBytes);
        write(QStringLiteral("video.mp4"), videoBytes);
    }
    // The original is put on disk alone; no field of the episode is set for it here, unlike the
    // audio and the video.
    if (originalBytes > 0) {
        write(QStringLiteral("audio.original.mp3"), originalBytes);
    }
}

// Seeds two feeds with seven episodes. The talks take 601.6 MB, the briefings 58.1 MB and the
// leftover file 75 MB, 734.7 MB in all. Unlike seedFeeds(), it selects no feed and writes files
// without any sound in them, which is enough for windows that show sizes.
void seed(Library& library)
{
    PodcastFeed* talks = library.addFeed(QStringLiteral("Conference Talks"), 0);
    PodcastFeed* news = library.addFeed(QStringLiteral("Morning News"), 1);
    storeMedia(library,
               library.addEpisode(talks, QStringLiteral("Designing Calm Interfaces"), QStringLiteral("Interface Days"),
                                  1, 2714, 1.78),
               43'000'000, 412'000'000);
    // No video, but an original kept beside the audio and a little larger than it: 64.5 MB against
    // 62 MB.
    storeMedia(library,
               library.addEpisode(talks, QStringLiteral("The Long Road to Reproducible Builds"),
                                  QStringLiteral("Build Systems Meetup"), 3, 3905, 1.78),
               62'000'000, 0, 64'500'000);
    storeMedia(library, library.addEpisode(talks, QStringLiteral("Sound Design for Small Spaces"), QString(), 5, 1260, 1),
               20'100'000, 0);
    // Day 0 gives "Morning Briefing 1", published today with 14,000,000 bytes; day 3 gives
    // "Morning Briefing 4", three days old with 15,050,000 bytes. The steps make the sizes differ.
    for (int day = 0; day < 4; ++day) {
        storeMedia(library,
                   library.addEpisode(news, QStringLiteral("Morning Briefing %1").arg(day + 1), QString(), day, 900, 1),
                   14'000'000 + day * 350'000, 0);
    }
    // Pictures, records and leftovers that are not episode media.
    QFile other(library.storage.feedDirectory(*talks) + QStringLiteral("/leftover.bin"));
    if (other.open(QIODevice::WriteOnly)) {
        other.resize(75'000'000);
    }
    library.container->mainContext().save();
}

} // namespace

// Each block has a Library with its own folder, and its closing brace takes that program down
// before the next one is built, so no jobs, settings or windows carry over. The session, and with
// it the application object, spans all of them.
int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    {
        Library library(session.dataHome() + QStringLiteral("/downloads"));
        seed(library);
        EpisodeProcessor& processor = library.program->processor();
        // Either seeded feed will do, whichever comes first: the activities below need episodes 0
        // to 2, and the feeds have three and four.
        PodcastFeed* feed = library.container->mainContext().fetch<PodcastFeed>().front();
        library.controller->setPendingImports(2);
        DownloadQueue& queue = library.controller->downloads().downloadQueue();
        auto downloading = std::make_shared<DownloadJob>();
        downloading->setFeedID(feed->id());
        downloading->setTitle(QStringLiteral("Keynote: Building for the Next Decade"));
        downloading->setPhase(DownloadJob::Phase::downloading(0.42));
        // Gets neither a title nor a phase, so it stays in the phase a new job starts with and has
        // just its source ID to be known by.
        auto queued = std::make_shared<DownloadJob>();
        queued->setFeedID(feed->id());
        queued->setFormat(ImportFormat::both);
        queued->setSourceID(QStringLiteral("dQ9xk2LmPqA"));
        auto failed = std::make_shared<DownloadJob>();
        // A fresh ID that matches no feed in the library, so this row shows a job whose feed
        // cannot be found.
        failed->setFeedID(QUuid::createUuid());
        failed->setFormat(ImportFormat::video);
        failed->setTitle(QStringLiteral("Private rehearsal"));
        // A person's file whose import an earlier run ended before it was done.
        auto cutShort = std::make_shared<DownloadJob>();
        cutShort->setFeedID(feed->id());
        cutShort->setSourceKind(SourceKind::localFile);
        cutShort->setTitle(QStringLiteral("Evening Lecture"));
        cutShort->setSourceURL(QUrl::fromLocalFile(QStringLiteral("/home/ana/Recordings/Evening Lecture.m4a")));
        queue.appendJob(downloading);
        queue.appendJob(queued);
        queue.appendJob(failed);
        queue.appendJob(cutShort);
        queue.markFailed(failed, QStringLiteral("The uploader has not made this video available in your country. "
                                                "Try another link to the same talk, or a download through a VPN "
                                                "where that is allowed."));
        queue.markFailed(cutShort, DownloadJob::interruptedImportMessage());
        const std::vector<Episode*> episodes = feed->episodes();
        // Three activities cover the states: one at work on chapters, one finished after
        // transcribing, and one failed with a message.
        auto chapters = processor.makeActivity(episodes.at(0)->id());
        processor.setActivityPhase(chapters, ProcessingActivity::Phase::generatingChapters);
        auto done = processor.makeActivity(episodes.at(1)->id());
        processor.setActivityPhase(done, ProcessingActivity::Phase::transcribing);
        processor.finishActivity(*done);
        auto refused = processor.makeActivity(episodes.at(2)->id());
        // The message is set before the phase, so whatever reacts to the change to failed already
        // finds it.
        refused->setMessage(QStringLiteral("The chapter service is not configured: enter its address in Settings ▸ "
                                           "Processing to generate chapters."));
        processor.setActivityPhase(refused, ProcessingActivity::Phase::failed);
        // Opened once all jobs and activities are in place, so the window starts out with the full
        // picture.
        library.program->windows().openWindow(QStringLiteral("downloads"));
        session.save(*library.program->windows().window(QStringLiteral("downloads")), QStringLiteral("DownloadsWindow"),
                     640, 560);
    }
    {
        // Not seeded: a new folder means an empty store and no jobs or activities.
        Library library(session.dataHome() + QStringLiteral("/empty-downloads"));
        library.program->windows().openWindow(QStringLiteral("downloads"));
        session.save(*library.program->windows().window(QStringLiteral("downloads")),
                     QStringLiteral("DownloadsWindow-empty"), 640, 560);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/settings"));
        seed(library);
        TestSupport::FakeHttpServer chapterService;
        // Every request gets this same answer, whatever its path. The figures are 412,500 of
        // 1,000,000 tokens, or 41.25 percent, and 3 of 10 requests in the hour. The server is
        // declared after the library, so it is gone first when the block ends.
        chapterService.setHandler([](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(
                200,
                R"({"inputTokens":412500,"tokenLimit":1000000,"hourlyRequests":3,"hourlyRequestLimit":10,"resetAt":1801000000000})",
                "application/json");
        });
        // Stored before any window is asked for, so the settings window finds the address when it
        // is built.
        library.settings.setString(ChapterService::kBaseURLKey, chapterService.baseUrl());
        // The Shortcuts tab lists the main window's own commands.
        library.mainWindow().hide();
        library.program->windows().openWindow(QStringLiteral("settings"));
        // The cast is dereferenced at once, so the window must be open under this name by now. The
        // registry's window is borrowed, not owned.
        auto& window = *qobject_cast<SettingsWindow*>(library.program->windows().window(QStringLiteral("settings")));
        // The pointers must be the very pages held by the tab widget, since setCurrentWidget()
        // looks them up there. The names become the file names.
        const QList<std::pair<QWidget*, QString>> tabs{
            {static_cast<QWidget*>(&window.general()), QStringLiteral("Settings-General")},
            {static_cast<QWidget*>(&window.storage()), QStringLiteral("Settings-Storage")},
            {static_cast<QWidget*>(&window.processing()), QStringLiteral("Settings-Processing")},
            {static_cast<QWidget*>(&window.shortcuts()), QStringLiteral("Settings-Shortcuts")},
            {static_cast<QWidget*>(&window.support()), QStringLiteral("Settings-Support")},
        };
        for (const auto& [tab, name] : tabs) {
            window.tabs().setCurrentWidget(tab);
            // Opens the first row of the tree so that the picture shows what lies below it as
            // well.
            if (tab == static_cast<QWidget*>(&window.storage())) {
                window.storage().tree().expand(window.storage().tree().model()->index(0, 0));
            }
            // Gives content that arrives later, such as the service's answer, time to show; save()
            // itself waits for decoding pictures but not for requests. No size is passed, so the
            // window keeps its own.
            session.settle(600);
            session.save(window, name);
        }
        // The online hosting place, further down the General tab.
        window.tabs().setCurrentWidget(&window.general());
        // The loop ended on another tab, so General was brought back first. With margins of 0 the
        // area scrolls just as far as it takes to bring the section into view.
        window.general().findChild<QScrollArea*>()->ensureWidgetVisible(&window.onlineHosting(), 0, 0);
        session.settle(600);
        session.save(window, QStringLiteral("Settings-General-OnlineHosting"));
        // An address the chapter service cannot be reached at is refused beside the field.
        window.tabs().setCurrentWidget(&window.processing());
        // setText() does not emit editingFinished, which a line edit sends on Return or when it
        // loses focus. Emitting it by hand commits the text as a person would.
        window.processing().chapterServiceAddress().setText(QStringLiteral("chapters dot example"));
        Q_EMIT window.processing().chapterServiceAddress().editingFinished();
        session.settle(600);
        session.save(window, QStringLiteral("Settings-Processing-RefusedAddress"));
        // Puts the working address back and commits it the same way, so the refusal does not
        // linger into the next picture. This comes before the key is removed, because a commit
        // made afterwards could store the address again.
        window.processing().chapterServiceAddress().setText(chapterService.baseUrl());
        Q_EMIT window.processing().chapterServiceAddress().editingFinished();
        // Without a chapter service the switch says why it cannot run.
        library.settings.remove(ChapterService::kBaseURLKey);
        // Processing is already in front at this point; naming it again keeps this picture right
        // if the steps above change.
        window.tabs().setCurrentWidget(&window.processing());
        session.settle(600);
        session.save(window, QStringLiteral("Settings-Processing-NoChapterService"));
    }
    // One failed save or wait in any block makes the whole run fail, though the later pictures are
    // still taken.
    return session.exitCode();
}
