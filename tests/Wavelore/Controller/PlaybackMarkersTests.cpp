#include "EpisodeFixture.h"
#include "Platform/Async/Concurrent.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace Wavelore;
using EpisodeFixture::EpisodeTest;

namespace {

using Marker = std::pair<QString, double>;

class PlaybackMarkers : public EpisodeTest {
protected:
    std::vector<Marker> markers() const
    {
        std::vector<Marker> result;
        for (const Brindle::PlayerMarker& marker : controller->playerMarkers()) {
            result.emplace_back(marker.title, marker.time);
        }
        return result;
    }
    // Plays the episode and waits until its marker task has set the markers.
    std::vector<Marker> markersAfterPlaying(Episode* episode)
    {
        QSignalSpy changes(controller.get(), &AppController::playerMarkersChanged);
        controller->playEpisode(episode);
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() >= 2; }, 20000)) << "the markers were never set";
        return markers();
    }
};

} // namespace

// The markers are the episode's chapters as its files carry them: the chapters in force of its
// chapter list, placed through the removal the files carry; before the processing has made the
// list, the description's time-stamped lines.
TEST_F(PlaybackMarkers, TheMarkersAreTheListedChaptersWhereTheFilesHaveThem)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    const QString description = QStringLiteral("Show notes\n00:00 Welcome\n0:20 Questions\nThanks for listening");
    const auto listed = [](qint64 start, const QString& title, ChapterOrigin origin) {
        ListedChapter chapter;
        chapter.startMs = start;
        chapter.title = title;
        chapter.origin = origin;
        return chapter;
    };

    // The file's own chapters win over generated ones and over the description.
    Episode* tagged = addEpisode(feed, QStringLiteral("Tagged"));
    tagged->setEpisodeDescription(description);
    putMedia(*tagged, QStringLiteral("audio.mp3"), toneMp3());
    EpisodeChapters list;
    list.ownChaptersTaken = true;
    list.chapters = {listed(0, QStringLiteral("Start"), ChapterOrigin::generated),
                     listed(0, QStringLiteral("Opening"), ChapterOrigin::file),
                     listed(12000, QStringLiteral("Deep Dive"), ChapterOrigin::file)};
    tagged->setChapterList(list);
    EXPECT_EQ(markersAfterPlaying(tagged),
              (std::vector<Marker>{{QStringLiteral("Opening"), 0}, {QStringLiteral("Deep Dive"), 12}}));

    // A video's generated chapters, to the millisecond.
    Episode* recorded = addEpisode(feed, QStringLiteral("Recorded"));
    recorded->setAudioFileName(std::nullopt);
    recorded->setVideoFileName(QStringLiteral("clip.mp4"));
    putMedia(*recorded, QStringLiteral("clip.mp4"), clipMp4());
    list.chapters = {listed(0, QStringLiteral("Start"), ChapterOrigin::generated),
                     listed(15250, QStringLiteral("Middle"), ChapterOrigin::generated)};
    recorded->setChapterList(list);
    EXPECT_EQ(markersAfterPlaying(recorded),
              (std::vector<Marker>{{QStringLiteral("Start"), 0}, {QStringLiteral("Middle"), 15.25}}));

    // Not processed yet: the description's time-stamped lines.
    Episode* described = addEpisode(feed, QStringLiteral("Described"));
    described->setAudioFileName(std::nullopt);
    described->setVideoFileName(QStringLiteral("clip.mp4"));
    described->setEpisodeDescription(description);
    putMedia(*described, QStringLiteral("clip.mp4"), clipMp4());
    EXPECT_EQ(markersAfterPlaying(described),
              (std::vector<Marker>{{QStringLiteral("Welcome"), 0}, {QStringLiteral("Questions"), 20}}));

    // Chapters follow the cut timeline of the files: the first 4 s were cut. "Intro" keeps 1 s
    // and goes, so "Main", the first chapter kept, starts at the beginning; "Closing", 6 s long,
    // goes too, though no cut touched it.
    Episode* cut = addEpisode(feed, QStringLiteral("Cut"));
    putMedia(*cut, QStringLiteral("audio.mp3"), toneMp3());
    cut->setDurationSeconds(20);
    list.chapters = {listed(0, QStringLiteral("Intro"), ChapterOrigin::description),
                     listed(5000, QStringLiteral("Main"), ChapterOrigin::description),
                     listed(18000, QStringLiteral("Closing"), ChapterOrigin::description)};
    list.removal = {{0, 4000}};
    cut->setChapterList(list);
    EXPECT_EQ(markersAfterPlaying(cut), (std::vector<Marker>{{QStringLiteral("Main"), 0}}));

    EXPECT_EQ(player.loads.size(), 4);
    EXPECT_TRUE(app.playerMarkers().front().color.isValid());
}

TEST_F(PlaybackMarkers, PlayingLoadsTheVideoFromTheSavedPositionAndSavesThePreviousOne)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* previous = addEpisode(feed, QStringLiteral("Previous"));
    Episode* next = addEpisode(feed, QStringLiteral("Next"));
    next->setVideoFileName(QStringLiteral("clip.mp4"));
    next->setPlaybackPositionSeconds(7.5);
    app.saveContext();
    playback.url = QUrl::fromLocalFile(pathIn(*previous, QStringLiteral("audio.mp3")));
    playback.time = 33;
    playback.length = 100;

    app.playEpisode(next);

    EXPECT_EQ(previous->playbackPositionSeconds(), 33);
    ASSERT_EQ(player.loads.size(), 1);
    EXPECT_EQ(player.loads[0].url, QUrl::fromLocalFile(pathIn(*next, QStringLiteral("clip.mp4"))));
    EXPECT_EQ(player.loads[0].title, QStringLiteral("Next"));
    EXPECT_TRUE(player.loads[0].computeWaveform);
    EXPECT_EQ(player.loads[0].start, 7.5);

    // Nothing to play: the player is emptied and the markers stay empty.
    Episode* empty = addEpisode(feed, QStringLiteral("Empty"));
    empty->setAudioFileName(std::nullopt);
    app.setPlayerMarkers({Brindle::PlayerMarker{QStringLiteral("Old"), Qt::black, 1}});
    app.playEpisode(empty);
    EXPECT_EQ(player.unloads, 1);
    EXPECT_EQ(player.loads.size(), 1);
    QTest::qWait(50);
    EXPECT_TRUE(app.playerMarkers().isEmpty());
}

TEST_F(PlaybackMarkers, AnEarlierEpisodesChaptersNeverLandOnALaterOne)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* first = addEpisode(feed, QStringLiteral("First"));
    putMedia(*first, QStringLiteral("audio.mp3"), toneMp3());
    EpisodeChapters list;
    list.ownChaptersTaken = true;
    list.chapters = {ListedChapter{}};
    list.chapters[0].title = QStringLiteral("First chapter");
    first->setChapterList(list);
    Episode* second = addEpisode(feed, QStringLiteral("Second"));
    second->setEpisodeDescription(QStringLiteral("00:05 Second chapter"));
    putMedia(*second, QStringLiteral("audio.mp3"), toneMp3());

    // The first episode's chapters may be read before the second is played (then they are
    // its markers for that moment), but never after.
    app.playEpisode(first);
    std::vector<std::vector<Marker>> seen;
    QObject::connect(&app, &AppController::playerMarkersChanged, &app, [&] { seen.push_back(markers()); });
    app.playEpisode(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.playerMarkers().isEmpty(); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(seen, (std::vector<std::vector<Marker>>{{}, {{QStringLiteral("Second chapter"), 5}}}));
}

// Playing an episode never reads its description on the way: the player loads at once and the
// description's chapter lines become markers once found on the thread pool. Markers set before
// they are found (another episode, or none when the player is emptied) are never replaced by them.
TEST_F(PlaybackMarkers, TheDescriptionsChapterLinesAreFoundAfterPlayingStarts)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* described = addEpisode(feed, QStringLiteral("Described"));
    described->setEpisodeDescription(QStringLiteral("Show notes\n00:00 Welcome\n0:20 Questions\n") +
                                     QStringLiteral("A line of notes that goes on.\n").repeated(20000));
    putMedia(*described, QStringLiteral("audio.mp3"), toneMp3());

    {
        // While the pool is busy nothing in the background can have read the description yet.
        TestSupport::ThreadPoolHold busy;
        app.playEpisode(described);
        EXPECT_EQ(player.loads.size(), 1) << "the player loads at once";
        EXPECT_TRUE(app.playerMarkers().isEmpty()) << "the description was read while playing started";
    }
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !app.playerMarkers().isEmpty(); }));
    EXPECT_EQ(markers(), (std::vector<Marker>{{QStringLiteral("Welcome"), 0}, {QStringLiteral("Questions"), 20}}));

    // Emptied before the lines are found: the markers stay empty.
    {
        TestSupport::ThreadPoolHold busy;
        app.playEpisode(described);
        app.setPlayerMarkers({});
    }
    // Once the pool has found them, their hand-over to the main thread has been posted: a few
    // turns of the event loop deliver it.
    Platform::workPool().waitForDone();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(app.playerMarkers().isEmpty());
}
