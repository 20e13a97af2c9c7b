/*
 * Runs AppController against real files in the fixture's scratch folder and checks what comes out:
 * episodes, stored files, log lines, selection and notifications. Each test builds its controller
 * before using it, since the feeds, preferences, storage and clock it works on belong to the
 * shared fixture. Calls that return a task are awaited, while a drop returns nothing to wait for,
 * so its test polls for the results. Media samples go in as copies, because a successful
 * conversion removes its input.
 */
#include "ImportFixture.h"

#include "Platform/Error.h"
#include "Wavelore/Models/Preferences.h"

using namespace Wavelore;
using namespace ImportFixture;

namespace {

// QFile::copy never overwrites, so the name must be new in that folder. A failed copy is only
// recorded as a test failure: the path is returned anyway and the caller goes on with it.
QString copyInto(const QTemporaryDir& dir, const QString& source, const QString& name)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::copy(source, path));
    return path;
}

} // namespace

TEST_F(ImportTest, DroppedFilesBecomeConvertedEpisodesOfTheSelectedFeedAndBadOnesLeaveNothing)
{
    AppController& app = makeController();
    PodcastFeed* other = addFeed(QStringLiteral("Other"));
    PodcastFeed* selected = addFeed(QStringLiteral("Selected"));
    app.saveContext();
    app.setSelectedFeedID(selected->id());

    const QString song = copyInto(scratch, sineM4a(), QStringLiteral("Morning Show.m4a"));
    const QString clip = copyInto(scratch, smallMkv(), QStringLiteral("clip.part.two.mkv"));
    const QString notes = scratch.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notes, "just some words\n");
    // An .mp3 name over plain text: the extension alone must not be enough to get a file imported.
    const QString disguised = scratch.filePath(QStringLiteral("disguised.mp3"));
    TestSupport::writeFile(disguised, "not really an mp3");
    const QString folder = scratch.filePath(QStringLiteral("A Folder"));
    QDir().mkpath(folder);
    // This path is never created, so it stands for a file that is gone by the time the drop is
    // handled.
    const QString vanished = scratch.filePath(QStringLiteral("vanished.m4a"));

    LogCapture log;
    // Only the local paths belong here. The ftp link added below is checked by its own message,
    // which is why the wait expects bad.size() + 1 lines, five in all.
    const QStringList bad{notes, disguised, folder, vanished};
    QList<QUrl> dropped;
    // The good files come first and last, so a failure in between that stopped the batch would
    // lose the clip.
    for (const QString& path : QStringList{song, notes, disguised, folder, vanished, clip}) {
        dropped.append(QUrl::fromLocalFile(path));
    }
    dropped.append(QUrl(QStringLiteral("ftp://example.com/show.mp3")));
    // The selected feed is second in the list, so taking the first feed instead of the selection
    // would show up below.
    app.handleDrop(dropped, {other, selected});
    ASSERT_TRUE(spinUntil([&] { return episodes().size() == 2 && LogCapture::lines().size() >= bad.size() + 1; }));
    // Nothing else arrives late.
    QTest::qWait(200);

    // The audio became an MP3, the movie an MP4 with both its streams; both in the selected feed.
    const std::vector<Episode*> imported = episodes();
    // Counted again after the extra wait, which catches a late third episode; the indexing below
    // also needs exactly two.
    ASSERT_EQ(imported.size(), 2u);
    // No import order is assumed: the audio episode is found by its title and the other one must
    // be the video.
    const Episode* audio = imported[0]->title() == QStringLiteral("Morning Show") ? imported[0] : imported[1];
    const Episode* video = audio == imported[0] ? imported[1] : imported[0];
    // Only the last suffix is cut from the file name; the earlier dots stay in the title.
    EXPECT_EQ(video->title(), QStringLiteral("clip.part.two"));
    for (const Episode* episode : {audio, video}) {
        EXPECT_EQ(episode->feed(), selected);
        EXPECT_EQ(episode->sourceKind(), SourceKind::localFile);
        EXPECT_GT(episode->durationSeconds(), 1.5);
    }
    const QString mp3 = app.mediaURL(*audio, MediaKind::audio)->toLocalFile();
    EXPECT_TRUE(mp3.endsWith(QStringLiteral("/Morning Show.mp3"))) << mp3.toStdString();
    EXPECT_FALSE(video->audioFileName().has_value());
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(mp3), QStringList{QStringLiteral("audio")});
    const QString mp4 = app.mediaURL(*video, MediaKind::video)->toLocalFile();
    EXPECT_TRUE(mp4.endsWith(QStringLiteral(".mp4")));
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(mp4), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
    EXPECT_EQ(video->videoByteLength(), QFileInfo(mp4).size());
    EXPECT_EQ(video->thumbnailFileName(), QStringLiteral("thumbnail.jpg"));
    // 160/96 is about 1.667; the tolerance of 0.02 leaves room for a thumbnail size rounded to
    // whole pixels.
    EXPECT_NEAR(video->thumbnailAspectRatio(), 160.0 / 96.0, 0.02);
    EXPECT_EQ(app.selectedFeedID(), selected->id());
    // The selection ends on the clip alone, the last good file of the drop, without the audio
    // episode beside it.
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{video->id()});

    // Each bad file is one log line; not one of its files is left behind.
    for (const QString& path : bad) {
        // The full path and the colon are part of the prefix, so a line counts only for its own
        // file, and a failure logged twice breaks the check as well.
        const QString prefix = QStringLiteral("Wavelore local import failed for ") + path + QStringLiteral(": ");
        EXPECT_EQ(LogCapture::lines().filter(prefix).size(), 1) << path.toStdString();
    }
    EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("is not an audio or video file.")).size(), 2);
    EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("is a folder")).size(), 1);
    EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("Only web links can be imported.")).size(), 1);
    // The complete list of stored files, each as feed slug, episode folder and file name. A
    // partial output or a copy of a bad file anywhere under the feeds would make the lists differ.
    QStringList expected{QFileInfo(mp3).dir().dirName() + QStringLiteral("/Morning Show.mp3"),
                         QFileInfo(mp4).dir().dirName() + QLatin1Char('/') + QFileInfo(mp4).fileName(),
                         QFileInfo(mp4).dir().dirName() + QStringLiteral("/thumbnail.jpg")};
    for (QString& path : expected) {
        path.prepend(selected->slug() + QLatin1Char('/'));
    }
    expected.sort();
    EXPECT_EQ(filesUnderFeeds(), expected);
}

// With no destination given, an existing feed matches "General" regardless of case and is reused;
// without a match, a feed with that exact title is created.
TEST_F(ImportTest, FilesWithoutADestinationGoToTheGeneralFeedWhateverItsCase)
{
    AppController& app = makeController();
    PodcastFeed* general = addFeed(QStringLiteral("gENERAL"));
    TestSupport::await(app.importLocalFiles({copyInto(scratch, sineM4a(), QStringLiteral("a.m4a"))}, std::nullopt));
    ASSERT_EQ(episodes().size(), 1u);
    EXPECT_EQ(episodes().front()->feed(), general);

    // Takes away the only match, so the second import has to create the feed itself.
    context().remove(general);
    TestSupport::await(app.importLocalFiles({copyInto(scratch, sineM4a(), QStringLiteral("b.m4a"))}, std::nullopt));
    ASSERT_NE(feedTitled(QStringLiteral("General")), nullptr);
    EXPECT_EQ(feedTitled(QStringLiteral("General"))->episodes().size(), 1u);
}

// The flag passed to convertMedia picks the target: false gives MP3, true gives MP4. Success
// removes the source, failure leaves it in place.
TEST_F(ImportTest, ConvertMediaKeepsTheTargetFormatAndNamesTheFileThatFailed)
{
    AppController& app = makeController();
    const QString loud = scratch.filePath(QStringLiteral("LOUD.MP3"));
    // These bytes are no real audio and could not be converted, so getting them back unchanged
    // shows that the upper-case extension was recognised and the conversion skipped.
    TestSupport::writeFile(loud, "kept as it is");
    const StoredFile kept = StorageManager::fileInfo(loud);
    const StoredFile same = TestSupport::await(app.convertMedia(kept, false));
    EXPECT_EQ(same.url, kept.url);
    EXPECT_EQ(TestSupport::readFile(loud), QByteArray("kept as it is"));

    const QString stale = scratch.filePath(QStringLiteral("Show.mp3"));
    // Occupies the output name beforehand: the conversion has to replace this file, neither
    // failing on it nor choosing another name.
    TestSupport::writeFile(stale, "an earlier attempt");
    const StoredFile converted =
        TestSupport::await(app.convertMedia(StorageManager::fileInfo(copyInto(scratch, sineM4a(), QStringLiteral("Show.m4a"))), false));
    EXPECT_EQ(converted.fileName, QStringLiteral("Show.mp3"));
    EXPECT_EQ(converted.mimeType, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(converted.byteLength, QFileInfo(stale).size());
    EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("Show.m4a"))));
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(stale), QStringList{QStringLiteral("audio")});

    const QString broken = scratch.filePath(QStringLiteral("Broken.M4A"));
    TestSupport::writeFile(broken, "no audio here");
    LogCapture log;
    // The same broken file is tried for both targets, which works only because a failed attempt
    // keeps its source. The message must repeat the file name in its own case.
    for (const auto& [video, target] : {std::pair{false, QStringLiteral("MP3")}, std::pair{true, QStringLiteral("MP4")}}) {
        try {
            TestSupport::await(app.convertMedia(StorageManager::fileInfo(broken), video));
            ADD_FAILURE() << "expected a failure";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Could not convert Broken.M4A to ") + target);
        }
    }
    EXPECT_TRUE(QFile::exists(broken));
}

TEST_F(ImportTest, NewEpisodesTakeTheRetentionSettings)
{
    // An empty expiresAfterSeconds means the episode must get no expiry date at all.
    struct Case {
        const char* name;
        bool enabled;
        AutoDeletePolicy policy;
        qint64 days;
        std::optional<qint64> expiresAfterSeconds;
    };
    // 30 days are 30 × 86400 = 2592000 seconds. Under the count policy auto-delete stays enabled
    // but sets no date. The "off" row keeps the age policy and 30 days, so only the switch can be
    // what prevents the date.
    const QList<Case> cases{{"age, 30 days", true, AutoDeletePolicy::age, 30, 2592000},
                            {"count", true, AutoDeletePolicy::count, 30, std::nullopt},
                            {"off", false, AutoDeletePolicy::age, 30, std::nullopt},
                            {"hand-edited 0 days counts as one", true, AutoDeletePolicy::age, 0, 86400}};
    AppController& app = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.setDefaultAutoDeleteEnabled(c.enabled);
        preferences.setAutoDeletePolicy(c.policy);
        preferences.setAutoDeleteRetentionDays(c.days);
        // A fresh episode for each case, so no expiry carries over from the one before.
        Episode episode;
        app.applyNewEpisodeDefaults(episode);
        EXPECT_EQ(episode.autoDeleteEnabled(), c.enabled);
        if (c.expiresAfterSeconds) {
            // Compared exactly, which relies on the fixture's clock not moving between the call
            // and this line.
            EXPECT_EQ(episode.expiresAt(), clock.now().addSecs(*c.expiresAfterSeconds));
        } else {
            EXPECT_FALSE(episode.expiresAt().has_value());
        }
    }
}

TEST_F(ImportTest, AnnouncementsPickThePictureAndAClickOpensTheEpisode)
{
    TestSupport::FakeNotifier notifier;
    // The controller is built by hand here because the notifier has to be in the services before
    // construction.
    AppServices made = services();
    made.notifier = &notifier;
    controller = std::make_unique<AppController>(made);
    AppController& app = *controller;
    PodcastFeed* feed = addFeed(QStringLiteral("Show <&> Tell"));
    Episode* episode = addEpisode(feed, QStringLiteral("Episode <1>"));
    const QString thumbnail = storage.episodeDirectory(*feed, episode->id()) + QStringLiteral("/thumbnail.jpg");
    const QString artwork = storage.feedDirectory(*feed) + QStringLiteral("/artwork.jpg");

    // hasThumbnail sets the name stored in the episode and thumbnailOnDisk writes the file;
    // keeping them apart allows a name whose file is gone.
    struct Case {
        const char* name;
        bool hasThumbnail;
        bool thumbnailOnDisk;
        bool hasArtwork;
        std::optional<QString> picture;
    };
    const QList<Case> cases{{"thumbnail", true, true, true, thumbnail},
                            {"feed artwork", false, false, true, artwork},
                            {"thumbnail deleted before the post", true, false, true, artwork},
                            {"nothing", false, false, false, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's post and pictures. Otherwise the thumbnail written by the
        // first case would still be on disk in the third, which expects the artwork.
        notifier.posted.clear();
        QFile::remove(thumbnail);
        QFile::remove(artwork);
        episode->setThumbnailFileName(c.hasThumbnail ? std::optional<QString>(QStringLiteral("thumbnail.jpg")) : std::nullopt);
        if (c.thumbnailOnDisk) {
            TestSupport::writeFile(thumbnail, jpegBytes(4, 4));
        }
        feed->setArtworkFileName(c.hasArtwork ? std::optional<QString>(QStringLiteral("artwork.jpg")) : std::nullopt);
        if (c.hasArtwork) {
            TestSupport::writeFile(artwork, jpegBytes(4, 4));
        }
        app.announceNewEpisode(*episode, *feed);
        ASSERT_EQ(notifier.posted.size(), 1);
        // The angle brackets and the ampersand must reach the notifier as they are, not escaped.
        EXPECT_EQ(notifier.posted.first().title, QStringLiteral("Show <&> Tell"));
        EXPECT_EQ(notifier.posted.first().body, QStringLiteral("Episode <1>"));
        EXPECT_EQ(notifier.posted.first().imagePath, c.picture);
    }

    // Clicks reach the episode only once start-up routed them; a deleted episode opens nothing.
    const QString key = notifier.posted.first().key;
    notifier.click(key);
    EXPECT_TRUE(windows.opened.isEmpty());
    app.routeNotificationClicks();
    notifier.click(key);
    EXPECT_EQ(app.selectedFeedID(), feed->id());
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{episode->id()});
    ASSERT_EQ(windows.opened.size(), 1);
    EXPECT_EQ(windows.opened.first().id, QStringLiteral("main"));
    // Emptied first, so that a selection left by the earlier click cannot be mistaken for the
    // effect of the next ones.
    app.setSelectedEpisodeIDs({});
    context().remove(episode);
    notifier.click(key);
    // A key that is no id at all must be ignored like that of a deleted episode: no selection and
    // no second window.
    notifier.click(QStringLiteral("not an id"));
    EXPECT_TRUE(app.selectedEpisodeIDs().isEmpty());
    EXPECT_EQ(windows.opened.size(), 1);
}
