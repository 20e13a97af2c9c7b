#include "EpisodeFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/TallyloomProcessingStore.h"

#include <QSignalSpy>
#include <QTest>

using namespace Wavelore;
using EpisodeFixture::EpisodeTest;

namespace {

using Marker = std::pair<QString, double>;

// Writes an ID3 chapter tag with mutagen: a table of contents and one chapter per (title,
// start in milliseconds), each lasting until the next.
void writeChaptersWithMutagen(const QString& path, const QList<std::pair<QString, int>>& chapters)
{
    static const QString script = QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3, CHAP, CTOC, CTOCFlags, TIT2
chapters = json.loads(sys.argv[2])
tags = ID3()
ids = ['ch%d' % i for i in range(len(chapters))]
tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=ids,
              sub_frames=[TIT2(text=['Contents'])]))
for i, (title, start) in enumerate(chapters):
    end = chapters[i + 1][1] if i + 1 < len(chapters) else start + 1000
    tags.add(CHAP(element_id=ids[i], start_time=start, end_time=end, sub_frames=[TIT2(text=[title])]))
tags.save(sys.argv[1])
)");
    QJsonArray list;
    for (const auto& [title, start] : chapters) {
        list.append(QJsonArray{title, start});
    }
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"), script, path, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
}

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

TEST_F(PlaybackMarkers, TheBestChapterSourceWins)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    const QString description = QStringLiteral("Show notes\n00:00 Welcome\n0:20 Questions\nThanks for listening");
    const Tallyloom::TallyloomSegments generated = {{0, QStringLiteral("Start")}, {15, QStringLiteral("Middle")}};

    // The file's own chapters come first, even when generated ones and a description exist.
    Episode* tagged = addEpisode(feed, QStringLiteral("Tagged"));
    tagged->setEpisodeDescription(description);
    putMedia(*tagged, QStringLiteral("audio.mp3"), toneMp3());
    writeChaptersWithMutagen(pathIn(*tagged, QStringLiteral("audio.mp3")),
                             {{QStringLiteral("Opening"), 0}, {QStringLiteral("Deep Dive"), 12000}});
    Tallyloom::TallyloomProcessingStore::save({}, generated, pathIn(*tagged, QStringLiteral("audio.mp3")));
    EXPECT_EQ(markersAfterPlaying(tagged),
              (std::vector<Marker>{{QStringLiteral("Opening"), 0}, {QStringLiteral("Deep Dive"), 12}}));

    // A video has no chapter tag: the generated chapters of its record come next.
    Episode* recorded = addEpisode(feed, QStringLiteral("Recorded"));
    recorded->setAudioFileName(std::nullopt);
    recorded->setVideoFileName(QStringLiteral("clip.mp4"));
    recorded->setEpisodeDescription(description);
    putMedia(*recorded, QStringLiteral("clip.mp4"), clipMp4());
    Tallyloom::TallyloomProcessingStore::save({}, generated, pathIn(*recorded, QStringLiteral("clip.mp4")));
    EXPECT_EQ(markersAfterPlaying(recorded),
              (std::vector<Marker>{{QStringLiteral("Start"), 0}, {QStringLiteral("Middle"), 15}}));

    // Without a record, the description's time-stamped lines.
    Episode* described = addEpisode(feed, QStringLiteral("Described"));
    described->setAudioFileName(std::nullopt);
    described->setVideoFileName(QStringLiteral("clip.mp4"));
    described->setEpisodeDescription(description);
    putMedia(*described, QStringLiteral("clip.mp4"), clipMp4());
    EXPECT_EQ(markersAfterPlaying(described),
              (std::vector<Marker>{{QStringLiteral("Welcome"), 0}, {QStringLiteral("Questions"), 20}}));

    // Description chapters follow the cut timeline of a file cut from its kept original: the
    // first 4 s were cut, so "Intro" keeps too little and the rest move 4 s earlier.
    Episode* cut = addEpisode(feed, QStringLiteral("Cut"));
    cut->setEpisodeDescription(QStringLiteral("00:00 Intro\n00:05 Main\n00:18 Closing"));
    putMedia(*cut, QStringLiteral("audio.mp3"), toneMp3());
    putMedia(*cut, QStringLiteral("audio.original.mp3"), toneMp3());
    Snipwise::SnipwiseSegment segment;
    segment.id = QStringLiteral("segment-1");
    segment.segment = {0, 4};
    Snipwise::SnipwiseStore::writeRecord(Snipwise::SnipwiseRecord{{segment}, {}},
                                         {pathIn(*cut, QStringLiteral("audio.original.mp3"))});
    EXPECT_EQ(markersAfterPlaying(cut),
              (std::vector<Marker>{{QStringLiteral("Main"), 0}, {QStringLiteral("Closing"), 14}}));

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
    writeChaptersWithMutagen(pathIn(*first, QStringLiteral("audio.mp3")), {{QStringLiteral("First chapter"), 0}});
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
