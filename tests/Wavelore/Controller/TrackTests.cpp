/*
 * Exercises the controller's audio extraction and track deletion against real files, comparing
 * what the episode records say with what lies in the episode's folder. Each test builds feeds and
 * episodes through the shared fixture, places media in their folders and saves before it calls the
 * controller, so a later check for unsaved changes sees only what the controller left. Extraction
 * is a coroutine that the tests either await at once or leave pending while they delete or move
 * the episode. The helpers at the top list leftover files and inspect encoded output with ffprobe
 * and mp3val.
 */
#include "EpisodeFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>


using namespace Wavelore;
using EpisodeFixture::EpisodeTest;

namespace {

using AudioExtraction = EpisodeTest;
using TrackDeletion = EpisodeTest;

// Every file below the library's "Feeds" folder, relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden files are included so that a dot-named staging file would also be reported.
    // Directories are not listed, so a tree of empty folders gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(folder).relativeFilePath(it.next()));
    }
    // QDirIterator promises no order, so sorting makes the list comparable.
    files.sort();
    return files;
}

// What ffprobe says of the first audio stream: "codec bit_rate".
QString probedAudio(const QString& path)
{
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,bit_rate"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0:s=\\ "), path});
    return QString::fromUtf8(result.standardOutput).trimmed();
}

// mp3val's complaints about a file's frames (a file without any tag is no fault).
QStringList mp3valWarnings(const QString& path)
{
    const TestSupport::ProcessResult result = TestSupport::runProcess(QStringLiteral("mp3val"), {path});
    QStringList warnings;
    for (const QString& line : QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts)) {
        // Only lines that begin with one of these severities count; the rest of mp3val's output is
        // ignored, so an empty list means nothing was reported.
        if ((line.startsWith(QStringLiteral("WARNING")) || line.startsWith(QStringLiteral("ERROR"))) &&
            !line.contains(QStringLiteral("No supported tags"))) {
            warnings.append(line);
        }
    }
    return warnings;
}

} // namespace

TEST_F(AudioExtraction, MakesA192kbitConstantRateMP3NamedAfterTheTitle)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    // The first title loses its slash and colon, which leaves "TalkShow One"; the second is only
    // whitespace, so the name falls back to "audio".
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Talk/Show: One"), QStringLiteral("TalkShow One.mp3")},
        {QStringLiteral("  \n"), QStringLiteral("audio.mp3")},
    };
    for (const auto& [title, expectedName] : cases) {
        SCOPED_TRACE(expectedName.toStdString());
        Episode* episode = addEpisode(feed, title);
        // An episode that already names an audio file is left alone by extraction, so the name is
        // cleared first. The zero length makes the later size check prove that extraction stored
        // it.
        episode->setAudioFileName(std::nullopt);
        episode->setAudioByteLength(0);
        episode->setVideoFileName(QStringLiteral("clip.mp4"));
        putMedia(*episode, QStringLiteral("clip.mp4"), clipMp4());
        app.saveContext();

        TestSupport::await(app.extractAudio(episode));

        // The output path below is built from this name, so a mismatch ends the whole test,
        // including any remaining case.
        ASSERT_EQ(episode->audioFileName(), expectedName);
        const QString output = pathIn(*episode, expectedName);
        EXPECT_EQ(episode->audioByteLength(), QFileInfo(output).size());
        EXPECT_EQ(episode->videoFileName(), QStringLiteral("clip.mp4"));
        EXPECT_TRUE(QFileInfo::exists(pathIn(*episode, QStringLiteral("clip.mp4"))));
        EXPECT_EQ(probedAudio(output), QStringLiteral("mp3 192000"));
        EXPECT_EQ(mp3valWarnings(output).join(u'\n').toStdString(), "");
        // MP3 audio is stored in whole frames with encoder padding, so the length is only close to
        // the clip's: 2.8 to 3.2 seconds pass.
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), 3.0, 0.2);
        // The two files are the video and the new MP3.
        EXPECT_EQ(filesIn(folderOf(*episode)).size(), 2u) << "no staging file stays behind";
        EXPECT_FALSE(context().hasChanges());
    }
    // Pending writes must finish before the feed file is parsed, or it could still lack the new
    // enclosures.
    finishWrites();
    const QJsonArray entries = TestSupport::feedparserEntries(libraryPath(feed->feedFileName()));
    QStringList audioEnclosures;
    for (const QJsonValue& entry : entries) {
        const QString enclosure = entry[QStringLiteral("enclosure")].toString();
        if (enclosure.endsWith(QStringLiteral(".mp3"))) {
            audioEnclosures.append(QUrl(enclosure).fileName());
        }
    }
    // The comparison is by character code, so the capital T of "TalkShow One.mp3" comes before the
    // lowercase a of "audio.mp3".
    audioEnclosures.sort();
    EXPECT_EQ(audioEnclosures, (QStringList{QStringLiteral("TalkShow One.mp3"), QStringLiteral("audio.mp3")}));
}

TEST_F(AudioExtraction, LeavesEpisodesWithAudioAndFailedConversionsAlone)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* withAudio = addEpisode(feed, QStringLiteral("Has audio"));
    withAudio->setVideoFileName(QStringLiteral("clip.mp4"));
    putFile(*withAudio, QStringLiteral("audio.mp3"));
    putMedia(*withAudio, QStringLiteral("clip.mp4"), clipMp4());
    Episode* broken = addEpisode(feed, QStringLiteral("Broken"));
    broken->setAudioFileName(std::nullopt);
    broken->setVideoFileName(QStringLiteral("clip.mp4"));
    putFile(*broken, QStringLiteral("clip.mp4")); // not media at all
    app.saveContext();

    TestSupport::await(app.extractAudio(withAudio));
    TestSupport::await(app.extractAudio(broken));

    EXPECT_EQ(withAudio->audioFileName(), QStringLiteral("audio.mp3"));
    EXPECT_EQ(filesIn(folderOf(*withAudio)).size(), 2u);
    EXPECT_FALSE(broken->audioFileName());
    // Comparing the whole map means that a partial MP3 left by the failed conversion would fail
    // the test too.
    EXPECT_EQ(filesIn(folderOf(*broken)),
              (std::map<QString, QString>{{QStringLiteral("clip.mp4"), QStringLiteral("clip.mp4")}}));
    EXPECT_FALSE(context().hasChanges());
    // A failed run must also clear its running mark, or the episode would still count as being
    // extracted.
    EXPECT_FALSE(app.isExtractingAudio(broken->id()));
}

TEST_F(AudioExtraction, OneRunPerEpisodeAndADeletedEpisodeLeavesNothingBehind)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Talk"));
    episode->setAudioFileName(std::nullopt);
    episode->setVideoFileName(QStringLiteral("clip.mp4"));
    putMedia(*episode, QStringLiteral("clip.mp4"), clipMp4());
    app.saveContext();

    // A QCoro task runs at once up to its first suspension, so the episode is already marked as
    // running when the call returns, before anything is awaited.
    QCoro::Task<> first = app.extractAudio(episode);
    EXPECT_TRUE(app.isExtractingAudio(episode->id()));
    QCoro::Task<> second = app.extractAudio(episode);
    EXPECT_TRUE(second.isReady()) << "a second request while one runs does nothing";

    // The deletion happens while the first extraction is still pending. The episode pointer is not
    // used after this; the checks look at the disk and the context instead.
    app.deleteEpisodes({episode});
    TestSupport::await(std::move(first));
    TestSupport::await(std::move(second));
    finishWrites(); // the deleted episode's folder is removed in the background

    EXPECT_EQ(filesBelow(libraryPath(QStringLiteral("Feeds"))), QStringList());
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(AudioExtraction, AMoveAcrossFileSystemsWhileItRunsLeavesACompleteTrack)
{
    // The target feed's folder is a link onto another file system (shared memory), so a move
    // copies the episode folder while the encoder still writes into it.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wavelore-extract-XXXXXX"));
    if (!elsewhere.isValid() || !onAnotherFileSystem(elsewhere.path())) {
        GTEST_SKIP() << "no second file system to move onto";
    }
    AppController& app = makeEpisodeController();
    PodcastFeed* from = addFeed(QStringLiteral("From"));
    PodcastFeed* to = addFeed(QStringLiteral("To"));
    Episode* episode = addEpisode(from, QStringLiteral("Talk"));
    episode->setAudioFileName(std::nullopt);
    episode->setAudioByteLength(0);
    episode->setVideoFileName(QStringLiteral("clip.mp4"));
    putMedia(*episode, QStringLiteral("clip.mp4"), clipMp4());
    app.saveContext();
    // The link takes the place of the target feed's folder, and QFile::link fails if something
    // already has that name, so it must be made before the move creates the folder.
    ASSERT_TRUE(QFile::link(elsewhere.path(), libraryPath(QStringLiteral("Feeds/") + to->slug())));

    // Extraction starts first so that the move overlaps it. Neither task is awaited until both
    // have been started.
    QCoro::Task<> extraction = app.extractAudio(episode);
    QCoro::Task<> move = app.moveEpisode(episode, to);
    TestSupport::await(std::move(move));
    TestSupport::await(std::move(extraction));

    ASSERT_EQ(episode->audioFileName(), QStringLiteral("Talk.mp3"));
    // The path is worked out after the move, so it points into the episode's folder under the
    // target feed.
    const QString output = pathIn(*episode, QStringLiteral("Talk.mp3"));
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), 3.0, 0.2);
    EXPECT_EQ(mp3valWarnings(output).join(u'\n').toStdString(), "");
    EXPECT_EQ(filesIn(folderOf(*episode)).size(), 2u) << "no staging file stays behind";
}

TEST_F(TrackDeletion, RemovesOneTrackOrTheWholeEpisode)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));

    // The only track: the episode goes.
    Episode* audioOnly = addEpisode(feed, QStringLiteral("Audio only"));
    putFile(*audioOnly, QStringLiteral("audio.mp3"));
    // The folder and id are taken while the episode exists, since the pointer must not be used
    // once the deletion has gone through.
    const QString audioOnlyFolder = folderOf(*audioOnly);
    const QUuid audioOnlyID = audioOnly->id();
    app.saveContext();
    app.deleteMediaKind(audioOnly, MediaKind::video);
    EXPECT_NE(context().object<Episode>(audioOnlyID), nullptr) << "it has no video to delete";
    app.deleteMediaKind(audioOnly, MediaKind::audio);
    EXPECT_EQ(context().object<Episode>(audioOnlyID), nullptr);
    EXPECT_FALSE(QFileInfo::exists(audioOnlyFolder));

    // One of two tracks: that file and its kept original go, the rest stays.
    Episode* both = addEpisode(feed, QStringLiteral("Both"));
    both->setVideoFileName(QStringLiteral("clip.mp4"));
    // A nonzero length lets the later check for 0 show that deleting the video resets it.
    both->setVideoByteLength(500);
    for (const char* name :
         {"audio.mp3", "clip.mp4", "clip.original.mp4", "clip.original.mp4.snipwise.json", "clip.mp4.snipwise.json"}) {
        putFile(*both, QString::fromUtf8(name));
    }
    app.saveContext();
    // The player's current file is told by its URL, so pointing it at the audio or the video
    // decides whether a deletion touches playback.
    playback.url = QUrl::fromLocalFile(pathIn(*both, QStringLiteral("audio.mp3")));
    playback.time = 10;
    playback.length = 100;
    app.setPlayerMarkers({Brindle::PlayerMarker{QStringLiteral("Intro"), Qt::black, 0}});

    // The player plays the audio: deleting the video leaves it playing.
    app.deleteMediaKind(both, MediaKind::video);
    EXPECT_EQ(player.unloads, 0);
    EXPECT_EQ(app.playerMarkers().size(), 1);
    EXPECT_FALSE(both->videoFileName());
    EXPECT_EQ(both->videoByteLength(), 0);
    EXPECT_EQ(both->audioFileName(), QStringLiteral("audio.mp3"));
    // Of the five files, the clip, its original and the original's JSON file are gone, while
    // "clip.mp4.snipwise.json" stays beside the audio.
    EXPECT_EQ(filesIn(folderOf(*both)),
              (std::map<QString, QString>{
                  {QStringLiteral("audio.mp3"), QStringLiteral("audio.mp3")},
                  {QStringLiteral("clip.mp4.snipwise.json"), QStringLiteral("clip.mp4.snipwise.json")}}));
    EXPECT_FALSE(context().hasChanges());

    // The player plays the track that goes: the position is kept and the player emptied.
    both->setVideoFileName(QStringLiteral("clip.mp4"));
    putFile(*both, QStringLiteral("clip.mp4"));
    app.saveContext();
    playback.url = QUrl::fromLocalFile(pathIn(*both, QStringLiteral("clip.mp4")));
    playback.time = 61;
    app.deleteMediaKind(both, MediaKind::video);
    EXPECT_EQ(both->playbackPositionSeconds(), 61);
    // The count was still 0 after the first deletion, so this one unload belongs to the second.
    EXPECT_EQ(player.unloads, 1);
    EXPECT_TRUE(app.playerMarkers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(pathIn(*both, QStringLiteral("clip.mp4"))));
    EXPECT_TRUE(QFileInfo::exists(pathIn(*both, QStringLiteral("audio.mp3"))));
}
