/*
 * Checks what AppController does to an episode's files together with its record: renaming, moving
 * between feeds, deleting, revealing, exporting and attaching a video link. Tests put small files
 * into a temporary library, run one operation, and compare whole folders with what is expected, so
 * a lost, replaced or left-over file shows up. Moves and exports are tasks that must be awaited.
 * Feed documents are written separately, so tests call finishWrites() before they read them. Since
 * an episode's folder path follows from its feed and id, tests note the old path before a move or
 * deletion changes or removes the record.
 */
#include "EpisodeFixture.h"

#include "Wavelore/Support/UUID+Wavelore.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>


using namespace Wavelore;
using EpisodeFixture::EpisodeTest;

namespace {

using EpisodeFiles = EpisodeTest;
using EpisodeDeletion = EpisodeTest;
using EpisodeExport = EpisodeTest;
using EpisodeLink = EpisodeTest;

// Builds the same kind of map that filesIn() returns, name first and content second. As putFile()
// writes each file's own name into it, the pair "New Title.mp3", "talk.mp3" reads as: the file
// once called talk.mp3 is now called New Title.mp3.
std::map<QString, QString> contentsByName(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    std::map<QString, QString> files;
    for (const auto& [name, content] : pairs) {
        files[QString::fromUtf8(name)] = QString::fromUtf8(content);
    }
    return files;
}

// Two feeds and an episode with files in the first.
class EpisodeMove : public EpisodeTest {
protected:
    // Builds the controller and both feeds, then the episode with its files in the first feed. The
    // context owns the returned episode and the feeds. Nothing is saved here, so a test that later
    // checks for unsaved changes calls saveContext() itself.
    Episode* episodeWithFiles(const QString& title, const QStringList& files)
    {
        makeEpisodeController();
        from = addFeed(QStringLiteral("From"));
        to = addFeed(QStringLiteral("To"));
        Episode* episode = addEpisode(from, title);
        for (const QString& name : files) {
            putFile(*episode, name);
        }
        return episode;
    }
    // Both are null until episodeWithFiles() has run.
    PodcastFeed* from = nullptr;
    PodcastFeed* to = nullptr;
};

} // namespace

// Each case starts from files whose content is their own name; the expected folder says which
// file carries which name afterwards.
TEST_F(EpisodeFiles, RenameGivesMediaTheTitleWithoutEverReplacingAnotherFile)
{
    // One rename: the media names and other files before it, the title, and the names and complete
    // folder after it. An empty optional means the episode has no media of that kind.
    struct Case {
        const char* label;
        std::optional<QString> audio;
        std::optional<QString> video;
        QStringList otherFiles;
        QString title;
        std::optional<QString> expectedAudio;
        std::optional<QString> expectedVideo;
        std::map<QString, QString> expectedFiles;
    };
    const QString mp3 = QStringLiteral("talk.mp3");
    // The title replaces the part of the name before the extension, and files that belong to the
    // media follow: talk.original.mp3 becomes New Title.original.mp3. If the new name of the media
    // or of its kept original is taken, both stay as they were. Audio is renamed before video, so
    // a.mp4 becomes Show.mp4 and v.mp4 then finds that name taken, while an mp3 and an mp4 can
    // share the title. Cleaning drops slashes, colons and outer blanks: " Part 1/2: Intro \n"
    // gives "Part 12 Intro".
    const std::vector<Case> cases = {
        {"kept original and every record travel with the media",
         mp3,
         std::nullopt,
         {QStringLiteral("talk.original.mp3"), QStringLiteral("talk.mp3.snipwise.json"),
          QStringLiteral("talk.mp3.tallyloom.json"), QStringLiteral("talk.original.mp3.snipwise.json"),
          QStringLiteral("talk.original.mp3.tallyloom.json"), QStringLiteral("thumbnail.jpg")},
         QStringLiteral("New Title"),
         QStringLiteral("New Title.mp3"),
         std::nullopt,
         contentsByName({{"New Title.mp3", "talk.mp3"},
                         {"New Title.original.mp3", "talk.original.mp3"},
                         {"New Title.mp3.snipwise.json", "talk.mp3.snipwise.json"},
                         {"New Title.mp3.tallyloom.json", "talk.mp3.tallyloom.json"},
                         {"New Title.original.mp3.snipwise.json", "talk.original.mp3.snipwise.json"},
                         {"New Title.original.mp3.tallyloom.json", "talk.original.mp3.tallyloom.json"},
                         {"thumbnail.jpg", "thumbnail.jpg"}})},
        {"a title naming the kept original leaves both files alone",
         mp3,
         std::nullopt,
         {QStringLiteral("talk.original.mp3")},
         QStringLiteral("talk.original"),
         mp3,
         std::nullopt,
         contentsByName({{"talk.mp3", "talk.mp3"}, {"talk.original.mp3", "talk.original.mp3"}})},
        {"a name taken by a stray file is not taken over",
         mp3,
         std::nullopt,
         {QStringLiteral("News.mp3")},
         QStringLiteral("News"),
         mp3,
         std::nullopt,
         contentsByName({{"talk.mp3", "talk.mp3"}, {"News.mp3", "News.mp3"}})},
        {"a free name whose kept-original name is taken stays put",
         mp3,
         std::nullopt,
         {QStringLiteral("talk.original.mp3"), QStringLiteral("News.original.mp3")},
         QStringLiteral("News"),
         mp3,
         std::nullopt,
         contentsByName({{"talk.mp3", "talk.mp3"},
                         {"talk.original.mp3", "talk.original.mp3"},
                         {"News.original.mp3", "News.original.mp3"}})},
        {"slashes and colons are cleaned out",
         mp3,
         std::nullopt,
         {},
         QStringLiteral(" Part 1/2: Intro \n"),
         QStringLiteral("Part 12 Intro.mp3"),
         std::nullopt,
         contentsByName({{"Part 12 Intro.mp3", "talk.mp3"}})},
        {"a change of letter case renames the file itself",
         mp3,
         std::nullopt,
         {},
         QStringLiteral("Talk"),
         QStringLiteral("Talk.mp3"),
         std::nullopt,
         contentsByName({{"Talk.mp3", "talk.mp3"}})},
        {"an unchanged name touches nothing",
         mp3,
         std::nullopt,
         {},
         QStringLiteral("talk"),
         mp3,
         std::nullopt,
         contentsByName({{"talk.mp3", "talk.mp3"}})},
        {"audio first; the video would collide and keeps its name",
         QStringLiteral("a.mp4"),
         QStringLiteral("v.mp4"),
         {},
         QStringLiteral("Show"),
         QStringLiteral("Show.mp4"),
         QStringLiteral("v.mp4"),
         contentsByName({{"Show.mp4", "a.mp4"}, {"v.mp4", "v.mp4"}})},
        {"audio and video of different kinds both follow",
         mp3,
         QStringLiteral("clip.mp4"),
         {},
         QStringLiteral("Show"),
         QStringLiteral("Show.mp3"),
         QStringLiteral("Show.mp4"),
         contentsByName({{"Show.mp3", "talk.mp3"}, {"Show.mp4", "clip.mp4"}})},
        {"a file without extension keeps its name",
         QStringLiteral("talk"),
         std::nullopt,
         {},
         QStringLiteral("New"),
         QStringLiteral("talk"),
         std::nullopt,
         contentsByName({{"talk", "talk"}})},
    };

    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case gets an episode of its own, and with it a folder of its own, so one
        // controller and one feed serve all cases without their files mixing.
        Episode* episode = addEpisode(feed, QStringLiteral("Old"));
        // Replaces the audio.mp3 that addEpisode() gives every episode, so the record names just
        // the files this case puts on disk.
        episode->setAudioFileName(c.audio);
        episode->setVideoFileName(c.video);
        for (const auto& name : {c.audio, c.video}) {
            if (name) {
                putFile(*episode, *name);
            }
        }
        for (const QString& name : c.otherFiles) {
            putFile(*episode, name);
        }

        app.renameEpisodeFiles(*episode, c.title);

        EXPECT_EQ(episode->audioFileName(), c.expectedAudio);
        EXPECT_EQ(episode->videoFileName(), c.expectedVideo);
        // Comparing the whole folder also proves that the files not named by the record were
        // neither lost nor overwritten.
        EXPECT_EQ(filesIn(folderOf(*episode)), c.expectedFiles);
        // addEpisode() records a length of 1000, but talk.mp3 holds only its own name, 8 bytes.
        // After a rename the record must carry the real size of the file.
        if (c.expectedAudio != c.audio) {
            EXPECT_EQ(episode->audioByteLength(), QFileInfo(pathIn(*episode, *c.expectedAudio)).size());
        }
    }
}

TEST_F(EpisodeFiles, BlankTitlesGiveAFreshUUIDNameAndNoFeedMeansNothing)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    // The fallback name is a UUID in upper case with hyphens and no braces, followed by the old
    // extension.
    const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp3$"));
    // The first title is empty once trimmed, the second once its slashes and colon are removed.
    // Either would leave a bare ".mp3" as the name.
    for (const QString& title : {QStringLiteral("   \n"), QStringLiteral("/:/")}) {
        Episode* episode = addEpisode(feed, QStringLiteral("Old"));
        episode->setAudioFileName(QStringLiteral("talk.mp3"));
        putFile(*episode, QStringLiteral("talk.mp3"));
        app.renameEpisodeFiles(*episode, title);
        // An assertion, because the lines below read through the optional.
        ASSERT_TRUE(episode->audioFileName());
        EXPECT_TRUE(uuidName.match(*episode->audioFileName()).hasMatch()) << episode->audioFileName()->toStdString();
        EXPECT_TRUE(QFileInfo::exists(pathIn(*episode, *episode->audioFileName())));
    }

    // Without a feed there is no folder to rename in, so the record keeps the audio.mp3 it got
    // from addEpisode().
    Episode* orphan = addEpisode(nullptr, QStringLiteral("Old"));
    app.renameEpisodeFiles(*orphan, QStringLiteral("New"));
    EXPECT_EQ(orphan->audioFileName(), QStringLiteral("audio.mp3"));
}

TEST_F(EpisodeMove, MovesTheFolderThenTheEpisodeAndRewritesBothFeeds)
{
    Episode* episode = episodeWithFiles(QStringLiteral("Travelling"),
                                        {QStringLiteral("audio.mp3"), QStringLiteral("audio.original.mp3"),
                                         QStringLiteral("audio.original.mp3.snipwise.json")});
    AppController& app = *controller;
    const std::map<QString, QString> before = filesIn(folderOf(*episode));
    // Taken before the move, because folderOf() follows the episode's feed and gives the new place
    // afterwards.
    const QString oldFolder = folderOf(*episode);
    // Saving the setup first means that the later check for unsaved changes speaks of the move
    // alone.
    app.saveContext();
    app.setSelectedEpisodeIDs({episode->id()});

    TestSupport::await(app.moveEpisode(episode, to));
    // The move's own task does not stand for the feed documents; their writes have to end before
    // the documents are parsed.
    finishWrites();

    EXPECT_EQ(episode->feed(), to);
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_EQ(filesIn(folderOf(*episode)), before);
    EXPECT_FALSE(context().hasChanges());
    // The selection follows the episode into its new feed, although no feed was selected before.
    EXPECT_EQ(app.selectedFeedID(), to->id());
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{episode->id()});

    const QJsonArray fromEntries = TestSupport::feedparserEntries(libraryPath(from->feedFileName()));
    const QJsonArray toEntries = TestSupport::feedparserEntries(libraryPath(to->feedFileName()));
    // The feed that lost its only episode is still written, as a document without entries.
    EXPECT_TRUE(fromEntries.isEmpty());
    ASSERT_EQ(toEntries.size(), 1);
    EXPECT_EQ(toEntries[0][QStringLiteral("title")].toString(), QStringLiteral("Travelling"));
    // The enclosure must point into the new folder. The target is the second feed added, so the
    // path reads /Feeds/feed-2/, then the episode's id, then /audio.mp3.
    EXPECT_TRUE(toEntries[0][QStringLiteral("enclosure")].toString().contains(
        QStringLiteral("/Feeds/") + to->slug() + u'/' + uuidText(episode->id()) + QStringLiteral("/audio.mp3")));

    // Moving to the feed it is in does nothing at all.
    const QDateTime stamp = to->updatedAt();
    TestSupport::await(app.moveEpisode(episode, to));
    // An unchanged time stamp shows that the feed was not touched, which equal contents alone
    // would not tell.
    EXPECT_EQ(to->updatedAt(), stamp);
    EXPECT_FALSE(context().hasChanges());
}

// The folder is moved before the record changes, so a move that fails on disk can leave feed,
// selection and documents as they were.
TEST_F(EpisodeMove, AMoveThatFailsKeepsFilesAndEpisodeInPlace)
{
    Episode* episode = episodeWithFiles(QStringLiteral("Staying"), {QStringLiteral("audio.mp3")});
    AppController& app = *controller;
    const QString folder = folderOf(*episode);
    // Something already lives where the episode's folder would go in the target feed.
    const QString occupied = storage.episodeDirectory(*to, episode->id());
    // The target folder has the same episode id in the other feed. Its file must survive too: the
    // move may neither replace the folder nor merge into it.
    TestSupport::writeFile(occupied + QStringLiteral("/keep.txt"), "keep");
    app.saveContext();
    app.setSelectedFeedID(from->id());

    TestSupport::await(app.moveEpisode(episode, to));
    finishWrites();

    EXPECT_EQ(episode->feed(), from);
    EXPECT_EQ(filesIn(folder), contentsByName({{"audio.mp3", "audio.mp3"}}));
    EXPECT_EQ(filesIn(occupied), contentsByName({{"keep.txt", "keep"}}));
    EXPECT_EQ(app.selectedFeedID(), from->id());
    EXPECT_FALSE(context().hasChanges());
    // The target feed's document was never written before, so its absence shows that the failed
    // move did not start a write.
    EXPECT_FALSE(QFileInfo::exists(libraryPath(to->feedFileName())));
}

TEST_F(EpisodeMove, ASecondMoveWhileTheFirstRunsDoesNothing)
{
    Episode* episode = episodeWithFiles(QStringLiteral("Hasty"), {QStringLiteral("audio.mp3")});
    AppController& app = *controller;
    PodcastFeed* third = addFeed(QStringLiteral("Third"));
    app.saveContext();

    // The task is kept and not awaited. A QCoro task runs up to its first wait when called, so the
    // move has already begun when this line ends.
    QCoro::Task<> first = app.moveEpisode(episode, to);
    // A rename on an idle pool may finish before the first move even waits; then the second
    // move is an ordinary one.
    const bool firstRunning = !first.isReady();
    QCoro::Task<> second = app.moveEpisode(episode, third);
    if (firstRunning) {
        // A refused move ends without waiting for anything, so its task is ready as soon as the
        // call returns.
        EXPECT_TRUE(second.isReady());
    }
    // Both tasks are awaited before any check, as either may still be changing files and the
    // record.
    TestSupport::await(std::move(first));
    TestSupport::await(std::move(second));

    // If the first move was still running the second is dropped and the episode ends in to. If it
    // had already finished, the second moves it on to third.
    EXPECT_EQ(episode->feed(), firstRunning ? to : third);
    // Looks in all three feeds, so that a copy left behind in one of them is noticed as well as a
    // missing folder.
    for (const PodcastFeed* feed : {from, to, third}) {
        const bool holdsIt =
            QFileInfo::exists(libraryPath(QStringLiteral("Feeds/%1/%2").arg(feed->slug(), uuidText(episode->id()))));
        EXPECT_EQ(holdsIt, feed == episode->feed()) << feed->title().toStdString();
    }
    EXPECT_EQ(filesIn(folderOf(*episode)), contentsByName({{"audio.mp3", "audio.mp3"}}));
}

TEST_F(EpisodeMove, AcrossFileSystemsCopiesThenRemoves)
{
    // The target feed's folder is a link onto another file system (shared memory), as when
    // part of the library lives on another disk.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wavelore-move-XXXXXX"));
    // The test only means something where the devices differ, since a plain rename works within
    // one file system. Without a writable second one it is skipped.
    if (!elsewhere.isValid() || !onAnotherFileSystem(elsewhere.path())) {
        GTEST_SKIP() << "no second file system to move onto";
    }
    Episode* episode =
        episodeWithFiles(QStringLiteral("Far"), {QStringLiteral("audio.mp3"), QStringLiteral("thumbnail.jpg")});
    AppController& app = *controller;
    const QString oldFolder = folderOf(*episode);
    // The parent folder must exist before a link can be made in it.
    ASSERT_TRUE(QDir().mkpath(libraryPath(QStringLiteral("Feeds"))));
    // The link stands where the target feed's folder would be, so a path into that feed leads to
    // the other file system.
    ASSERT_TRUE(QFile::link(elsewhere.path(), libraryPath(QStringLiteral("Feeds/") + to->slug())));

    TestSupport::await(app.moveEpisode(episode, to));

    EXPECT_EQ(episode->feed(), to);
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    // Read through the real path and not through the link, which proves that the files crossed
    // over.
    EXPECT_EQ(filesIn(elsewhere.path() + u'/' + uuidText(episode->id())),
              contentsByName({{"audio.mp3", "audio.mp3"}, {"thumbnail.jpg", "thumbnail.jpg"}}));
    // Hidden entries are listed too, so a partly copied folder under a temporary name would be
    // found.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{uuidText(episode->id())});
}

TEST_F(EpisodeDeletion, DeletingOneOrManyRemovesFoldersStopsItsPlaybackAndRewritesEachFeedOnce)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* first = addFeed(QStringLiteral("First"));
    PodcastFeed* second = addFeed(QStringLiteral("Second"));
    Episode* playing = addEpisode(first, QStringLiteral("Playing"));
    playing->setPlaybackPositionSeconds(12); // where the player stands, so stopping it saves nothing
    Episode* sibling = addEpisode(first, QStringLiteral("Sibling"));
    Episode* other = addEpisode(second, QStringLiteral("Other"));
    Episode* kept = addEpisode(second, QStringLiteral("Kept"));
    for (Episode* episode : {playing, sibling, other, kept}) {
        putFile(*episode, QStringLiteral("audio.mp3"));
    }
    app.saveContext();
    // One episode to be deleted and one to be kept are selected, so the test can see that only the
    // deleted id leaves the selection.
    app.setSelectedEpisodeIDs({playing->id(), kept->id()});
    // The markers belong to what is playing. They must outlast the deletion of another episode and
    // go when the player stops.
    app.setPlayerMarkers({Brindle::PlayerMarker{QStringLiteral("Intro"), Qt::black, 0}});

    // Playing another episode's file: a deletion leaves the player alone.
    playback.url = QUrl::fromLocalFile(pathIn(*kept, QStringLiteral("audio.mp3")));
    playback.time = 12;
    playback.length = 100;
    // Noted before the deletion, as the episode cannot be asked for its folder afterwards.
    const QString siblingFolder = folderOf(*sibling);
    app.deleteEpisodes({sibling});
    EXPECT_EQ(player.unloads, 0);
    EXPECT_EQ(app.playerMarkers().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(siblingFolder));

    // The playing one goes with another feed's episode: its position is kept on its record
    // until the record goes, and the player stops.
    playback.url = QUrl::fromLocalFile(pathIn(*playing, QStringLiteral("audio.mp3")));
    // The id is what remains to look the episode up with once its record is gone.
    const QUuid playingID = playing->id();
    const QStringList folders = {folderOf(*playing), folderOf(*other)};
    // Attached after the first deletion, so it counts only the saves of the call below.
    QSignalSpy saves(&context(), &ModelContext::didSave);
    // Two episodes of two feeds go in one call, and the context is saved once for both, not once
    // for each episode or feed.
    app.deleteEpisodes({playing, other});
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(player.unloads, 1);
    EXPECT_TRUE(app.playerMarkers().isEmpty());
    EXPECT_FALSE(playback.url);
    for (const QString& folder : folders) {
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
    EXPECT_EQ(context().object<Episode>(playingID), nullptr);
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{kept->id()});
    finishWrites();
    // First has lost both of its episodes, Playing and Sibling, so its document has no entries
    // left. Second still lists Kept.
    EXPECT_TRUE(TestSupport::feedparserEntries(libraryPath(first->feedFileName())).isEmpty());
    const QJsonArray remaining = TestSupport::feedparserEntries(libraryPath(second->feedFileName()));
    ASSERT_EQ(remaining.size(), 1);
    EXPECT_EQ(remaining[0][QStringLiteral("title")].toString(), QStringLiteral("Kept"));

    // An empty list does nothing, so the count of saves stays at 1.
    app.deleteEpisodes({});
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(EpisodeDeletion, TheFolderLeavesItsPlaceAtOnceAndItsTreeIsRemovedOffTheMainThread)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Large"));
    Episode* kept = addEpisode(feed, QStringLiteral("Kept"), 1);
    putFile(*episode, QStringLiteral("audio.mp3"));
    putFile(*kept, QStringLiteral("audio.mp3"));
    app.saveContext();
    const QString folder = folderOf(*episode);
    const QDir feeds(libraryPath(QStringLiteral("Feeds")));
    // Lists the folders set aside under Feeds. Names that begin with a dot are hidden, so they are
    // found only with the Hidden filter.
    auto setAside = [&] {
        return feeds.entryList({QStringLiteral(".deleted-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    // With the thread pool busy, the removal waits; the library already shows no trace.
    TestSupport::ThreadPoolHold busy;
    app.deleteEpisodes({episode});
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The record goes at once too, although the files are still on disk under another name.
    EXPECT_EQ(feed->episodes().size(), 1u);
    EXPECT_EQ(filesIn(folderOf(*kept)), contentsByName({{"audio.mp3", "audio.mp3"}}));
    const QStringList aside = setAside();
    // An assertion, because the next line reads the first entry.
    ASSERT_EQ(aside.size(), 1) << "the tree waits under a name start-up sweeps";
    EXPECT_EQ(filesIn(feeds.filePath(aside.first())), contentsByName({{"audio.mp3", "audio.mp3"}}));

    busy.release();
    // The removal can run now that the pool is free. The check below relies on this wait covering
    // it as well as the document writes.
    finishWrites();
    EXPECT_TRUE(setAside().isEmpty());
    EXPECT_EQ(filesIn(folderOf(*kept)), contentsByName({{"audio.mp3", "audio.mp3"}}));
}

TEST_F(EpisodeDeletion, StoppingPlaybackSavesThePositionFirst)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Playing"));
    putFile(*episode, QStringLiteral("audio.mp3"));
    app.saveContext();
    playback.url = QUrl::fromLocalFile(pathIn(*episode, QStringLiteral("audio.mp3")));
    playback.time = 42;
    playback.length = 100;

    // An id that is not the playing episode's must leave the player running.
    app.stopPlaybackIfPlaying({QUuid::createUuid()});
    EXPECT_EQ(player.unloads, 0);
    app.stopPlaybackIfPlaying({episode->id()});
    // Unloading clears the fake player's URL and time, so 42 can only be stored if the position is
    // saved before the player is told to unload.
    EXPECT_EQ(episode->playbackPositionSeconds(), 42);
    EXPECT_EQ(player.unloads, 1);
}

TEST_F(EpisodeExport, RevealShowsTheMediaOrTheFeedFolder)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* both = addEpisode(feed, QStringLiteral("Both"));
    // addEpisode() has already given this one an audio file name, so it has both kinds.
    both->setVideoFileName(QStringLiteral("clip.mp4"));
    Episode* videoOnly = addEpisode(feed, QStringLiteral("Video"));
    videoOnly->setAudioFileName(std::nullopt);
    videoOnly->setVideoFileName(QStringLiteral("clip.mp4"));
    Episode* none = addEpisode(feed, QStringLiteral("None"));
    none->setAudioFileName(std::nullopt);

    app.revealEpisodeInFinder(*both);
    app.revealEpisodeInFinder(*videoOnly);
    app.revealEpisodeInFinder(*none);
    app.revealFeedInFinder(*feed);
    // Audio is shown before video, and video when there is no audio. An episode without media
    // shows its feed's folder, the same place the last call shows. Each call passes a list of one
    // path.
    EXPECT_EQ(fileManager.revealed, (QList<QStringList>{{pathIn(*both, QStringLiteral("audio.mp3"))},
                                                        {pathIn(*videoOnly, QStringLiteral("clip.mp4"))},
                                                        {storage.feedDirectory(*feed)}}));
}

TEST_F(EpisodeExport, WritesACompleteCopyButNeverOntoTheLibraryFile)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Part 1/2: The Talk"));
    const QString media = pathIn(*episode, QStringLiteral("audio.mp3"));
    // The bytes are kept in memory, so each case can compare both the copy and the library's own
    // file with them.
    const QByteArray bytes = TestSupport::readFile(toneMp3());
    TestSupport::writeFile(media, bytes);
    QTemporaryDir out;
    const QString existing = out.filePath(QStringLiteral("existing.mp3"));
    TestSupport::writeFile(existing, "older content that is longer than nothing");

    struct Case {
        const char* label;
        QStringList reply;
        bool written;
    };
    const QString linkToMedia = out.filePath(QStringLiteral("link.mp3"));
    // The link has another path but leads to the same file, so comparing paths as text would not
    // be enough to spot it.
    ASSERT_TRUE(QFile::link(media, linkToMedia));
    // Writing to either of the two library targets would overwrite the file being read, so they
    // count as not written. An empty reply stands for a cancelled dialog.
    const std::vector<Case> cases = {
        {"a new file", {out.filePath(QStringLiteral("copy.mp3"))}, true},
        {"an existing file is replaced", {existing}, true},
        {"the library file itself", {media}, false},
        {"a link to the library file", {linkToMedia}, false},
        {"cancelled", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fakes collect entries over all cases, so they are emptied for the checks below to
        // see this case alone.
        fileManager.revealed.clear();
        fileDialogs.requests.clear();
        fileDialogs.queueReply(c.reply);
        TestSupport::await(app.exportEpisode(episode, MediaKind::audio));

        ASSERT_EQ(fileDialogs.requests.size(), 1);
        EXPECT_EQ(fileDialogs.requests[0].title, QStringLiteral("Export Episode"));
        EXPECT_EQ(fileDialogs.requests[0].acceptLabel, QStringLiteral("Export"));
        // In the title "Part 1/2: The Talk" only what follows the slash is kept, and the colon is
        // dropped, which gives "2 The Talk". A rename treats slashes differently and would join
        // the parts.
        EXPECT_EQ(fileDialogs.requests[0].suggestedName, QStringLiteral("2 The Talk.mp3"));
        EXPECT_EQ(TestSupport::readFile(media), bytes) << "the library's file is intact";
        if (c.written) {
            EXPECT_EQ(TestSupport::readFile(c.reply[0]), bytes);
            EXPECT_EQ(fileManager.revealed, QList<QStringList>{c.reply});
        } else {
            EXPECT_TRUE(fileManager.revealed.isEmpty());
        }
    }
    // Refused and cancelled exports add no file. Hidden files are listed too, and QDir sorts by
    // name, so the order of the expected list matters.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("copy.mp3"), QStringLiteral("existing.mp3"), QStringLiteral("link.mp3")}))
        << "no staging file stays behind";
}

TEST_F(EpisodeLink, OnlyVideoSiteLinksAttachAndTheFirstStartsProcessing)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Local"));
    app.saveContext();

    // None of these may attach. The first host merely starts like the site's name and notyoutu.be
    // merely ends like it, so the host has to match as a whole or at a dot. The file link has the
    // name in its path and no host at all.
    for (const std::optional<QString>& text :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \n")),
          std::optional<QString>(QStringLiteral("not a link")),
          std::optional<QString>(QStringLiteral("https://example.com/watch?v=abcdefghijk")),
          std::optional<QString>(QStringLiteral("https://youtube.com.example.net/watch?v=abcdefghijk")),
          std::optional<QString>(QStringLiteral("https://notyoutu.be/abcdefghijk")),
          std::optional<QString>(QStringLiteral("file:///youtube.com/watch"))}) {
        SCOPED_TRACE(text.value_or(QStringLiteral("<none>")).toStdString());
        if (text) {
            clipboard.setText(*text);
        } else {
            // No text on the clipboard at all, as distinct from the blank text of the second case.
            clipboard.clear();
        }
        app.pasteYouTubeLink(episode);
        EXPECT_FALSE(episode->youtubeURL());
        EXPECT_FALSE(context().hasChanges());
    }

    clipboard.setText(QStringLiteral("  https://youtu.be/abcdefghijk\n"));
    app.pasteYouTubeLink(episode);
    // The blanks and line break around the pasted link are removed before it is stored.
    EXPECT_EQ(episode->youtubeURL(), QStringLiteral("https://youtu.be/abcdefghijk"));
    EXPECT_FALSE(context().hasChanges());
    clipboard.setText(QStringLiteral("https://www.youtube.com/watch?v=zyxwvutsrqp"));
    // A second link replaces the first on the record, but must not start processing again.
    app.pasteYouTubeLink(episode);
    EXPECT_EQ(episode->youtubeURL(), QStringLiteral("https://www.youtube.com/watch?v=zyxwvutsrqp"));
    // Processing is not expected to have started by the time the paste returns, so the test waits
    // for the first run.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return processing.processed.size() == 1; }));
    // Gives an unwanted second run time to appear before the list is compared.
    QTest::qWait(50);
    EXPECT_EQ(processing.processed, QList<QUuid>{episode->id()});
}
