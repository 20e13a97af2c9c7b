// Pictures as podcasts give them: artwork and episode pictures of 3000 pixels square. The program
// stores them as they came (podcast apps are served them so), and the window shows them without
// ever decoding one whole while a person waits: not when the podcast is subscribed, not when the
// library changes under the selected feed and episode.
#include "RoadFixture.h"
#include "ThreadAllocations.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Symbols.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"
#include "support/MainThreadHolds.h"

#include "BrindleKit/MediaPlayer.h"

#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Wavelore;
using RoadFixture::RoadTest;
using Server = TestSupport::FakeHttpServer;

namespace {

// A photograph-like picture of that many pixels square as a JPEG, made once per test run: a
// test pattern full of detail, so decoding it costs what a real cover costs.
QString squareJpeg(int side)
{
    return TestSupport::fixtureMedia(QStringLiteral("road-picture-%1.jpg").arg(side),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=%1x%1:rate=1").arg(side), QStringLiteral("-frames:v"),
                                      QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("2")});
}

// A drawing of that many pixels square as a PNG, as drawing programs and screenshots make them,
// made once per test run: a PNG is read whole whatever size it is shown at.
QString squarePng(int side)
{
    return TestSupport::fixtureMedia(QStringLiteral("road-picture-%1.png").arg(side),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=%1x%1:rate=1").arg(side), QStringLiteral("-frames:v"),
                                      QStringLiteral("1")});
}

// How much longer than its twin's a hold may be. A busy machine stretches both sides' turns by
// tens of milliseconds, alike; decoding one 3000-pixel picture whole costs the thread 160 ms or
// more of processor time, so a decode on the main thread stays well above it.
constexpr double decodeMargin = 60.0;

} // namespace

class RoadPictures : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        picture = TestSupport::readFile(squareJpeg(3000));
        smallPicture = TestSupport::readFile(squareJpeg(300));
        // "/<name>.xml" is the podcast of that name, its pictures and sound beside it.
        shows.setHandler([this](const Server::Request& request) {
            const QString path = request.url().path();
            if (path.endsWith(QLatin1String("-items.xml"))) {
                return Server::text(200, itemsDocument(path.mid(1).chopped(10)), "application/rss+xml");
            }
            if (path.endsWith(QLatin1String(".xml"))) {
                return Server::text(200, podcastDocument(path.mid(1).chopped(4)), "application/rss+xml");
            }
            if (path.endsWith(QLatin1String(".jpg"))) {
                return Server::text(200, path.contains(QLatin1String("/Small-")) ? smallPicture : picture,
                                    "image/jpeg");
            }
            return Server::text(200, TestSupport::readFile(RoadFixture::toneMp3(2)), "audio/mpeg");
        });
    }

    // A podcast whose artwork and first episode's picture are 3000 pixels square.
    QByteArray podcastDocument(const QString& name) const
    {
        return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>%2</title><description>Artwork as publishers make it</description>
<itunes:image href="%1/%2/cover.jpg"/>
<item><guid>%2-1</guid><title>The First One</title><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate>
<itunes:image href="%1/%2/episode-1.jpg"/>
<enclosure url="%1/%2/one.mp3" type="audio/mpeg" length="1000"/></item>
</channel></rss>)")
            .arg(shows.baseUrl(), name)
            .toUtf8();
    }

    // A podcast of six items as publishers give them: four with a picture of their own, two
    // without (shown with the podcast's artwork the library keeps), and no artwork of its own.
    QByteArray itemsDocument(const QString& name) const
    {
        QString items;
        for (int item = 1; item <= 6; ++item) {
            items += QStringLiteral("<item><guid>%2-%3</guid><title>Part %3</title>"
                                    "<pubDate>Tue, 0%3 Jan 2024 08:00:00 GMT</pubDate>%4"
                                    "<enclosure url=\"%1/%2/%3.mp3\" type=\"audio/mpeg\" length=\"1000\"/></item>")
                         .arg(shows.baseUrl(), name)
                         .arg(item)
                         .arg(item <= 4 ? QStringLiteral("<itunes:image href=\"%1/%2/item-%3.jpg\"/>")
                                              .arg(shows.baseUrl(), name)
                                              .arg(item)
                                        : QString());
        }
        return (QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>%1</title><description>Every part with its picture</description>)")
                    .arg(name) +
                items + QStringLiteral("</channel></rss>"))
            .toUtf8();
    }

    // Subscribes to the podcast from the import bar, as a person does, and waits until its
    // episode is made, processed and its feed's document written; the feed.
    PodcastFeed* subscribeFromTheImportBar(const QString& name)
    {
        ImportBar& bar = searchDirectory(shows.baseUrl() + QLatin1Char('/') + name + QStringLiteral(".xml"));
        QTest::keyClick(&bar.searchField(), Qt::Key_Return);
        EXPECT_TRUE(runUntil([&] {
            PodcastFeed* feed = feedTitled(name);
            return feed && !feed->episodes().empty() && jobsSettled() &&
                   processingIdle(feed->episodes().front()->id());
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        return feedTitled(name);
    }

    // Selects the feed and its episode, waits until both pictures show, then presses the pane's
    // Hide from RSS (or Show in RSS) four times; the shortest of the four longest holds.
    void pressFourTimes(PodcastFeed& feed, Episode& episode, QAction& toggle, double& best)
    {
        MainWindow& main = *mainWindow();
        FeedHeader& header = main.feedDetail().header();
        EpisodePlayer& player = *main.episodePane().player();
        app().setSelectedFeedID(feed.id());
        app().setSelectedEpisodeIDs({episode.id()});
        ASSERT_TRUE(runUntil([&] {
            return header.artworkButton().property("symbol").toString().isEmpty() &&
                   player.mediaKind() == QStringLiteral("thumbnail");
        }));
        settle();
        main.grab();
        for (int press = 0; press < 4; ++press) {
            const bool hidden = episode.isHiddenFromRSS();
            TestSupport::MainThreadHolds pressing;
            pressing.start();
            toggle.trigger();
            ASSERT_TRUE(runUntil([&] { return episode.isHiddenFromRSS() != hidden; }));
            settle();
            main.grab();
            TestSupport::await(app().feedWritesFinished());
            settle();
            const double held = pressing.stop();
            best = press == 0 ? held : std::min(best, held);
        }
    }

    // A feed of that name with its artwork stored from `artwork` and a subscription to the
    // podcast of six items, selected until its header shows the artwork and the subscription row.
    PodcastFeed* subscribedFeedShown(const QString& name, const QString& artwork)
    {
        PodcastFeed* feed = app().findOrCreateFeed(name);
        EXPECT_TRUE(TestSupport::await(app().setFeedArtwork(*feed, artwork)));
        auto made = std::make_unique<ChannelSubscription>();
        made->setSourceKindRaw(QStringLiteral("rss"));
        made->setChannelName(name);
        made->setChannelURL(shows.baseUrl() + QLatin1Char('/') + name + QStringLiteral("-items.xml"));
        ChannelSubscription* subscription = context().insert(std::move(made));
        subscription->setFeed(feed);
        context().save();
        app().setSelectedFeedID(feed->id());
        FeedHeader& header = mainWindow()->feedDetail().header();
        EXPECT_TRUE(runUntil([&] {
            return header.subscriptionRows().size() == 1 &&
                   header.artworkButton().property("symbol").toString().isEmpty();
        }));
        TestSupport::await(app().feedWritesFinished());
        return feed;
    }

    Server shows;
    QByteArray picture;
    // The twin's pictures: no larger than the window shows them.
    QByteArray smallPicture;
};

// Subscribing to a podcast whose artwork and episode picture are 3000 pixels square stores both
// at that size, shows them in the feed's header and the episode pane, and holds the window no
// longer than 50 ms at any turn: neither the subscription nor a press of the pane's Hide from
// RSS (a library change under the selected feed and episode) decodes a picture on the main thread.
// On a busy machine the subscription's and the presses' own work may pass 50 ms without any
// picture: each is then held to its twin's, a podcast whose pictures are 300 pixels square,
// subscribed and pressed in the same try.
TEST_F(RoadPictures, ArtworkOfThreeThousandPixelsIsStoredWholeAndShownWithoutHoldingTheWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    MainWindow& main = *mainWindow();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    main.grab();
    FeedHeader& header = main.feedDetail().header();
    EpisodePlayer& player = *main.episodePane().player();
    QAction* toggle = main.episodePane().toolbarAction(QStringLiteral("toggleRSS"));
    ASSERT_NE(toggle, nullptr);

    // A thread's processor time on a busy machine also counts moments its processor was taken
    // away, so a fresh podcast is tried again, up to three times, and its presses are judged by
    // the best of them: a decode on the main thread holds the window in every try.
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const QString name = QStringLiteral("Big-Covers-%1").arg(round);
        TestSupport::MainThreadHolds twinSubscribing;
        twinSubscribing.start();
        PodcastFeed* twinFeed = subscribeFromTheImportBar(QStringLiteral("Small-Covers-%1").arg(round));
        main.grab();
        const double twin = twinSubscribing.stop();
        ASSERT_NE(twinFeed, nullptr);

        TestSupport::MainThreadHolds subscribing;
        subscribing.start();
        PodcastFeed* feed = subscribeFromTheImportBar(name);
        main.grab();
        const double subscription = subscribing.stop();
        ASSERT_NE(feed, nullptr);
        Episode* episode = feed->episodes().front();

        // Stored as the publisher made them: podcast apps are served the artwork as it is.
        ASSERT_TRUE(feed->artworkFileName().has_value());
        ASSERT_TRUE(episode->thumbnailFileName().has_value());
        EXPECT_EQ(QImageReader(app().feedArtworkURL(*feed)->toLocalFile()).size(), QSize(3000, 3000));
        EXPECT_EQ(QImageReader(app().episodeThumbnailURL(*episode)->toLocalFile()).size(), QSize(3000, 3000));
        EXPECT_DOUBLE_EQ(episode->thumbnailAspectRatio(), 1.0);

        // Shown in the header and the pane once decoded.
        app().setSelectedFeedID(feed->id());
        app().setSelectedEpisodeIDs({episode->id()});
        ASSERT_TRUE(runUntil([&] {
            return header.artworkButton().property("symbol").toString().isEmpty() &&
                   player.mediaKind() == QStringLiteral("thumbnail");
        }));
        settle();
        main.grab();

        // The pane's Hide from RSS, then Show in RSS: each press changes the library under the
        // selected feed and episode, and the window draws the change. The twin's episode is
        // pressed the same way right after, so both sides see the same moment of the machine.
        double bestPress = 0;
        pressFourTimes(*feed, *episode, *toggle, bestPress);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(player.mediaKind(), QStringLiteral("thumbnail"));
        EXPECT_TRUE(header.artworkButton().property("symbol").toString().isEmpty());
        double twinBestPress = 0;
        pressFourTimes(*twinFeed, *twinFeed->episodes().front(), *toggle, twinBestPress);
        if (HasFatalFailure()) {
            return;
        }
        held = subscription > std::max(50.0, twin + decodeMargin) ||
               bestPress > std::max(50.0, twinBestPress + decodeMargin);
        tries += QStringLiteral(" subscribing %1 ms (its twin %2 ms), the best press %3 ms (its twin's %4 ms);")
                     .arg(subscription)
                     .arg(twin)
                     .arg(bestPress)
                     .arg(twinBestPress)
                     .toStdString();
    }
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by " << decodeMargin
                       << " ms in every try:" << tries;
}

// The first start over a library whose videos are watched for new sponsor segments, with a feed
// of 3000-pixel artwork selected and an episode of a 3000-pixel picture shown: the chapter lists
// the library lacks are made and the segment database is asked about each video, every answer
// stored as it comes. Each stored answer redraws only what it changed, reading no picture again,
// so the window is never held longer than 50 ms, and a turn asks the allocator for little. On a
// busy machine a turn may pass 50 ms without any picture: it is then held to its twin's, the same
// start over the same library whose pictures are 300 pixels square, made in the same try.
TEST_F(RoadPictures, StoredAnswersAtStartUpRedrawTheWindowWithoutReadingItsPictures)
{
    programClock = &clock;
    preferences.setHasCompletedOnboarding(true);
    preferences.setSponsorRefreshEnabled(true);
    preferences.setRemoveSponsorBlockSegments(true);
    auto made = std::make_unique<PodcastFeed>();
    made->setTitle(QStringLiteral("Big Covers"));
    made->setSlug(QStringLiteral("big-covers"));
    PodcastFeed* feed = context().insert(std::move(made));
    const QString cover = squareJpeg(3000);
    const QString smallCover = squareJpeg(300);
    std::vector<QString> pictures{storage.feedDirectory(*feed) + QStringLiteral("/artwork.jpg")};
    QDir().mkpath(storage.feedDirectory(*feed));
    ASSERT_TRUE(QFile::copy(cover, storage.feedDirectory(*feed) + QStringLiteral("/artwork.jpg")));
    feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    const QDateTime now = clock.now();
    std::vector<QUuid> videos;
    for (int e = 0; e < 60; ++e) {
        Episode* episode = addEpisode(feed, QStringLiteral("Video %1").arg(e), e);
        episode->setSourceKindRaw(QStringLiteral("youtube"));
        episode->setSourceIdentifier(QStringLiteral("vid%1abcdef").arg(e, 2, 10, QLatin1Char('0')));
        episode->setCreatedAt(now.addSecs(-3600));
        episode->setPublishedAt(now.addSecs(-3600));
        episode->setSponsorCheckedAt(now.addSecs(-2400));
        QDir().mkpath(storage.episodeDirectory(*feed, episode->id()));
        ASSERT_TRUE(QFile::copy(cover, storage.episodeDirectory(*feed, episode->id()) + QStringLiteral("/thumbnail.jpg")));
        episode->setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
        pictures.push_back(storage.episodeDirectory(*feed, episode->id()) + QStringLiteral("/thumbnail.jpg"));
        videos.push_back(episode->id());
    }
    context().save();
    const QUuid feedID = feed->id();

    // Every picture of the library put in place anew from that file, as the library writes them.
    const auto putPictures = [&](const QString& from) {
        for (const QString& path : pictures) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::copy(from, path));
        }
    };

    // One start, its pictures made from that file: every turn from the window's first pictures
    // until the chapter lists are made and the refresh is over; its longest hold and the most
    // allocations of one turn. The first start also makes the chapter lists; each later one comes
    // half an hour after the last, when the videos are due for another look-up.
    bool started = false;
    const auto measureAStart = [&](const QString& from, double& longest, long& allocations) {
        program.reset();
        putPictures(from);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (!started) {
            started = true;
            startProgram();
        } else {
            clock.advance(std::chrono::minutes(31));
            restart();
        }
        MainWindow& main = *mainWindow();
        app().setSelectedFeedID(feedID);
        app().setSelectedEpisodeIDs({videos.front()});
        FeedHeader& header = main.feedDetail().header();
        EpisodePlayer& player = *main.episodePane().player();
        ASSERT_TRUE(runUntil([&] {
            return header.artworkButton().property("symbol").toString().isEmpty() &&
                   player.mediaKind() == QStringLiteral("thumbnail");
        }));
        main.grab();

        const qsizetype lookups = sponsorBlock.requests().size();
        TestSupport::MainThreadHolds probe(&RoadFixture::threadAllocations);
        probe.start();
        EpisodeProcessor& processor = program->processor();
        bool refreshed = false;
        QObject measuring;
        QObject::connect(&processor, &EpisodeProcessor::isRefreshingSponsorSegmentsChanged, &measuring,
                         [&] { refreshed = refreshed || !processor.isRefreshingSponsorSegments(); });
        clock.advance(std::chrono::seconds(16));
        ASSERT_TRUE(runUntil([&] {
            const std::vector<Episode*> all = episodes();
            return refreshed && std::all_of(all.begin(), all.end(), [](const Episode* episode) {
                       return episode->chapterList().ownChaptersTaken;
                   });
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        main.grab();
        probe.stop();
        EXPECT_GE(sponsorBlock.requests().size() - lookups, qsizetype(videos.size())) << "each video was looked up";
        EXPECT_TRUE(header.artworkButton().property("symbol").toString().isEmpty());
        EXPECT_EQ(player.mediaKind(), QStringLiteral("thumbnail"));
        longest = probe.longestProcessorMs();
        allocations = RoadFixture::threadAllocationsCounted() ? probe.mostCounted() : 0;
    };

    // A thread's processor time on a busy machine also counts moments its processor was taken
    // away, and beside other busy programs that lasts seconds at a time, so each try starts the
    // program over the 3000-pixel pictures and over its twin's, one right after the other (which
    // goes first turns each try), and the start is tried again, up to five times: a picture read
    // at each stored answer holds the window far longer than its twin's in every try.
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 5 && held; ++round) {
        double longest = 0;
        double twinLongest = 0;
        long allocations = 0;
        long twinAllocations = 0;
        if (round % 2 == 1) {
            measureAStart(cover, longest, allocations);
            ASSERT_FALSE(HasFatalFailure());
            measureAStart(smallCover, twinLongest, twinAllocations);
        } else {
            measureAStart(smallCover, twinLongest, twinAllocations);
            ASSERT_FALSE(HasFatalFailure());
            measureAStart(cover, longest, allocations);
        }
        ASSERT_FALSE(HasFatalFailure());
        // A busy machine also gathers answers that came while the thread waited for a processor
        // into one turn, so a turn that asked the allocator for much counts as a hold.
        held = longest > std::max(50.0, twinLongest + decodeMargin) || allocations > 5000;
        tries += QStringLiteral(" %1 ms (its twin %2 ms), %3 allocations in one turn (its twin %4);")
                     .arg(longest)
                     .arg(twinLongest)
                     .arg(allocations)
                     .arg(twinAllocations)
                     .toStdString();
    }
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by " << decodeMargin
                       << " ms, or a turn of it made more than 5000 allocations, in every try:" << tries;
}

// A talk recorded as people publish them: sound encoded by lame, its cover a progressive JPEG
// made by ImageMagick and put into the file's tag by eyeD3. Podcast files carry covers of 3000
// pixels square; selecting such an episode loads it into the player, which plays it through Qt
// Multimedia, and that never decodes the file's cover on the main thread: the window is held no
// longer than 50 ms, or than its twin (the same talk, its cover 300 pixels square) and a margin,
// in one of three tries.
TEST_F(RoadPictures, AnEpisodeWhoseFileCarriesAThreeThousandPixelCoverLoadsWithoutHoldingTheWindow)
{
    playsThroughQtMultimedia = true;
    const QString recording = scratch.filePath(QStringLiteral("talk.wav"));
    const TestSupport::ProcessResult recorded = RoadFixture::recordTone(recording, QStringLiteral("4"));
    ASSERT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
    // The talk, published with a cover of that many pixels square.
    const auto published = [&](const QString& name, int side) {
        const QString cover = scratch.filePath(name + QStringLiteral(".jpg"));
        const TestSupport::ProcessResult drawn = TestSupport::runProcess(
            QStringLiteral("convert"),
            {QStringLiteral("-size"), QStringLiteral("%1x%1").arg(side), QStringLiteral("-seed"), QStringLiteral("7"),
             QStringLiteral("plasma:fractal"), QStringLiteral("-interlace"), QStringLiteral("JPEG"),
             QStringLiteral("-quality"), QStringLiteral("92"), cover});
        EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError.toStdString();
        const QString talk = scratch.filePath(name + QStringLiteral(".mp3"));
        const TestSupport::ProcessResult encoded = TestSupport::runProcess(
            QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("96"),
                                     QStringLiteral("--tt"), name, recording, talk});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        const TestSupport::ProcessResult tagged = TestSupport::runProcess(
            QStringLiteral("eyeD3"), {QStringLiteral("--quiet"), QStringLiteral("--add-image"),
                                      cover + QStringLiteral(":FRONT_COVER"), talk});
        EXPECT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();
        return talk;
    };
    const QString big = published(QStringLiteral("Big Cover Talk"), 3000);
    const QString small = published(QStringLiteral("Small Cover Talk"), 300);
    ASSERT_FALSE(HasFailure());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({big, small});
    ASSERT_EQ(episodes().size(), 2u);
    QUuid bigID;
    QUuid smallID;
    for (const Episode* episode : episodes()) {
        (episode->title() == QStringLiteral("Big Cover Talk") ? bigID : smallID) = episode->id();
    }
    ASSERT_FALSE(bigID.isNull());
    ASSERT_FALSE(smallID.isNull());
    MainWindow& main = *mainWindow();
    Brindle::MediaPlayer& player = program->player();

    // Selects the episode, as a click on its row does, until the player has loaded its file and
    // the window is drawn; the longest hold meanwhile.
    const auto select = [&](const QUuid& id) -> double {
        TestSupport::MainThreadHolds holds;
        holds.start();
        const Episode* episode = context().object<Episode>(id);
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        const std::optional<QUrl> audio = app().mediaURL(*episode, MediaKind::audio);
        EXPECT_TRUE(runUntil([&] {
            return (audio && app().currentPlayerURL() == *audio && player.duration() > 0) ||
                   !player.errorMessage().isEmpty();
        }));
        EXPECT_EQ(player.errorMessage(), QString());
        settle();
        main.grab();
        return holds.stop();
    };
    select(smallID);
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held && !HasFailure(); ++round) {
        const double side = select(bigID);
        const double twin = select(smallID);
        held = side > std::max(50.0, twin + decodeMargin);
        tries += "\n  try " + std::to_string(round) + ": " + std::to_string(side) + " ms, twin " +
                 std::to_string(twin) + " ms";
    }
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by " << decodeMargin
                       << " ms in every try:" << tries;
}

// A picture a person chooses in Edit Feed, a PNG of 5000 pixels square, is shown in the sheet,
// stored as the feed's artwork and shown again when the sheet opens next, without the window
// being held while it is read: each side is held to its twin, a PNG of 500 pixels chosen for the
// same feed in the same try.
TEST_F(RoadPictures, AHugePictureChosenInEditFeedIsShownAndStoredWithoutHoldingTheWindow)
{
    const QString big = squarePng(5000);
    const QString small = squarePng(500);
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    const QUuid feedID = app().findOrCreateFeed(QStringLiteral("Garden Notes"))->id();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    mainWindow()->grab();

    // Opens Edit Feed, chooses the picture, saves once it shows, waits until it is stored, and
    // opens the sheet again until it shows the stored picture; the longest hold meanwhile.
    const auto chooseAndSave = [&](const QString& path, int side) -> double {
        TestSupport::MainThreadHolds holds;
        holds.start();
        FeedEditorView* editor = openFeedEditor(mainWindow(), app(), feedID);
        EXPECT_NE(editor, nullptr);
        if (!editor) {
            return 0;
        }
        fileDialogs.queueReply({path});
        editor->chooseArtworkButton().click();
        EXPECT_TRUE(runUntil([&] { return editor->artworkPicture().property("symbol").toString() == QStringLiteral("picked"); }))
            << "the chosen picture was never shown";
        editor->confirmButton().click();
        const auto stored = [&] {
            const PodcastFeed* feed = context().object<PodcastFeed>(feedID);
            const std::optional<QUrl> artwork = feed ? app().feedArtworkURL(*feed) : std::nullopt;
            return artwork && QImageReader(artwork->toLocalFile()).size() == QSize(side, side);
        };
        EXPECT_TRUE(runUntil(stored)) << "the chosen picture was never stored";
        TestSupport::await(app().feedWritesFinished());
        settle();
        FeedEditorView* again = openFeedEditor(mainWindow(), app(), feedID);
        EXPECT_NE(again, nullptr);
        if (again) {
            EXPECT_TRUE(runUntil([&] { return again->artworkPicture().property("symbol").toString() == QStringLiteral("stored"); }))
                << "the stored picture was never shown";
            again->cancelButton().click();
        }
        settle();
        mainWindow()->grab();
        return holds.stop();
    };

    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const double twin = chooseAndSave(small, 500);
        const double side = chooseAndSave(big, 5000);
        if (HasFailure()) {
            return;
        }
        held = side > std::max(50.0, twin + decodeMargin);
        tries += "\n  try " + std::to_string(round) + ": " + std::to_string(side) + " ms, twin " + std::to_string(twin) + " ms";
    }
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by " << decodeMargin
                       << " ms in every try:" << tries;
}

// The picture Edit Feed stores is the last one chosen, however soon after choosing the sheet is
// saved or closed and however the reads of the pictures shown in it end: a huge picture saved at
// once is stored, two pictures chosen one after the other show and store the second, a closed
// sheet stores nothing, and a file that is no picture leaves the stored one. A new feed created
// at once gets its huge picture too.
TEST_F(RoadPictures, EditFeedStoresTheLastPictureChosenHoweverSoonItIsSavedOrClosed)
{
    const QString big = squarePng(5000);
    const QString small = squarePng(500);
    QTemporaryDir folder;
    const QString wide = folder.filePath(QStringLiteral("wide.png"));
    QImage wideDrawing(300, 150, QImage::Format_RGB32);
    wideDrawing.fill(Qt::darkGreen);
    ASSERT_TRUE(wideDrawing.save(wide, "PNG"));
    const QString broken = folder.filePath(QStringLiteral("broken.png"));
    TestSupport::writeFile(broken, QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(4096, 'x'));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    const auto storedSide = [&](const QUuid& id) {
        const PodcastFeed* feed = context().object<PodcastFeed>(id);
        const std::optional<QUrl> artwork = feed ? app().feedArtworkURL(*feed) : std::nullopt;
        return artwork ? QImageReader(artwork->toLocalFile()).size() : QSize();
    };
    // Every read of a picture has ended and what it answered has reached the sheet.
    const auto readsEnded = [] {
        Platform::workPool().waitForDone();
        settle();
    };

    struct Case {
        const char* name;
        QStringList picks;
        bool save;
        QSize stored; // the stored picture's size afterwards: it is stored as a square
    };
    const QList<Case> cases = {
        {"a huge picture saved at once", {big}, true, QSize(5000, 5000)},
        {"a huge picture and then a wide one, saved at once", {big, wide}, true, QSize(300, 300)},
        {"a huge picture, the sheet closed at once", {big}, false, QSize(500, 500)},
        {"a file that is no picture saved at once", {broken}, true, QSize(500, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid feedID = app().createFeed(QString::fromLatin1(c.name), QString(), std::nullopt, {})->id();
        PodcastFeed* feed = context().object<PodcastFeed>(feedID);
        ASSERT_TRUE(TestSupport::await(app().setFeedArtwork(*feed, small)));
        FeedEditorView* editor = openFeedEditor(mainWindow(), app(), feedID);
        ASSERT_NE(editor, nullptr);
        QPointer<FeedEditorView> sheet(editor);
        for (const QString& pick : c.picks) {
            fileDialogs.queueReply({pick});
            editor->chooseArtworkButton().click();
        }
        if (c.picks.size() > 1) {
            // The sheet shows the last pick, whichever read ended first.
            readsEnded();
            const QImage& shown = editor->model().pendingArtworkPreview();
            EXPECT_EQ(shown.width(), 2 * shown.height()) << "the sheet shows an earlier pick";
        }
        (c.save ? editor->confirmButton() : editor->cancelButton()).click();
        if (c.stored != QSize(500, 500)) {
            EXPECT_TRUE(runUntil([&] { return storedSide(feedID) == c.stored; }))
                << "stored " << storedSide(feedID).width() << "x" << storedSide(feedID).height();
        }
        TestSupport::await(app().feedWritesFinished());
        readsEnded();
        EXPECT_EQ(storedSide(feedID), c.stored);
        EXPECT_TRUE(runUntil([&] { return sheet.isNull(); })) << "the sheet stayed";
    }

    FeedEditorView* fresh = openNewFeedEditor(mainWindow(), app());
    ASSERT_NE(fresh, nullptr);
    fresh->titleField().setText(QStringLiteral("Made at once"));
    Q_EMIT fresh->titleField().textEdited(fresh->titleField().text());
    fileDialogs.queueReply({big});
    fresh->chooseArtworkButton().click();
    fresh->confirmButton().click();
    ASSERT_TRUE(app().selectedFeedID().has_value());
    const QUuid made = *app().selectedFeedID();
    EXPECT_EQ(context().object<PodcastFeed>(made)->title(), QStringLiteral("Made at once"));
    EXPECT_TRUE(runUntil([&] { return storedSide(made) == QSize(5000, 5000); })) << "the new feed's picture was never stored";
}

// Browsing a podcast's items from the feed's subscription row shows each item's picture, 3000
// pixels square as the podcast gives them, and the podcast's artwork the library keeps for items
// without one, without holding the window while they are read: the browser is held to its twin,
// the same podcast whose pictures are 300 pixels square, browsed in the same try.
TEST_F(RoadPictures, ItemPicturesOfThreeThousandPixelsAreShownInTheBrowserWithoutHoldingTheWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    MainWindow& main = *mainWindow();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    FeedHeader& header = main.feedDetail().header();

    // Opens the browser of a new feed subscribed to the podcast of that name, its artwork stored
    // from `artwork`, until every row shows its picture; the longest hold meanwhile.
    const auto browse = [&](const QString& name, const QString& artwork) -> double {
        subscribedFeedShown(name, artwork);
        settle();
        main.grab();
        if (header.subscriptionRows().size() != 1) {
            return 0;
        }

        TestSupport::MainThreadHolds holds;
        holds.start();
        header.subscriptionRows().front()->browseButton().click();
        RSSBrowserView* browser = nullptr;
        EXPECT_TRUE(runUntil([&] {
            browser = qobject_cast<RSSBrowserView*>(main.subscriptionBrowser());
            return browser && browser->content() == QStringLiteral("list");
        }));
        if (!browser) {
            return 0;
        }
        EXPECT_EQ(browser->model().rowCount(), 6);
        RemoteImageLoader* images = browser->findChild<RemoteImageLoader*>();
        EXPECT_NE(images, nullptr);
        if (!images) {
            return 0;
        }
        const auto everyPictureShown = [&] {
            browser->grab();
            for (int row = 0; row < browser->model().rowCount(); ++row) {
                if (images->image(browser->model().index(row).data(RSSBrowserModel::ImageURLRole).toUrl()).isNull()) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(runUntil(everyPictureShown)) << "a row's picture was never shown";
        settle();
        browser->grab();
        const double held = holds.stop();
        QPointer<QDialog> closing(browser);
        browser->close();
        EXPECT_TRUE(runUntil([&] { return closing.isNull() || !closing->isVisible(); }));
        settle();
        return held;
    };

    const QString big = squareJpeg(3000);
    const QString small = squareJpeg(300);
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const double twin = browse(QStringLiteral("Small-Parts-%1").arg(round), small);
        const double side = browse(QStringLiteral("Big-Parts-%1").arg(round), big);
        if (HasFailure()) {
            return;
        }
        held = side > std::max(50.0, twin + decodeMargin);
        tries += "\n  try " + std::to_string(round) + ": " + std::to_string(side) + " ms, twin " + std::to_string(twin) + " ms";
    }
    RecordProperty("tries", tries);
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by " << decodeMargin
                       << " ms in every try:" << tries;
}

namespace {

// The directory's files opened from now on, by name, as inotify tells them: whoever reads a
// picture (the header, the browser, any cache) opens its file.
class FileOpens {
public:
    explicit FileOpens(const QString& directory)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(m_fd < 0 ? -1 : ::inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_OPEN))
    {
    }
    ~FileOpens()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool watching() const { return m_watch >= 0; }

    // How often the file of that name was opened since the last call.
    int opened(const QString& name)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    m_counts[QFile::decodeName(event->name)] += 1;
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return m_counts.take(name);
    }

private:
    int m_fd;
    int m_watch;
    QHash<QString, int> m_counts;
};

// A picture of one colour, that many pixels square, as ImageMagick makes it.
QString oneColourJpeg(const QString& path, const QString& colour, int side)
{
    const TestSupport::ProcessResult drawn = TestSupport::runProcess(
        QStringLiteral("convert"),
        {QStringLiteral("-size"), QStringLiteral("%1x%1").arg(side), QStringLiteral("xc:") + colour, path});
    EXPECT_EQ(drawn.exitCode, 0) << drawn.standardError.toStdString();
    return path;
}

} // namespace

// An open browser of a podcast's items shows the artwork the library keeps for items without a
// picture of their own, read from the file the feed's header already decoded (the file is not
// opened again), and follows the artwork Edit Feed puts in its place: the rows draw the new
// picture while the browser stays open.
TEST_F(RoadPictures, TheBrowserShowsTheHeadersArtworkWithoutReadingItAgainAndFollowsItsReplacement)
{
    const QString red = oneColourJpeg(scratch.filePath(QStringLiteral("red.jpg")), QStringLiteral("#d01010"), 600);
    const QString blue = oneColourJpeg(scratch.filePath(QStringLiteral("blue.jpg")), QStringLiteral("#1020d0"), 600);
    ASSERT_FALSE(HasFailure());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    MainWindow& main = *mainWindow();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    FeedHeader& header = main.feedDetail().header();

    const QString name = QStringLiteral("Coloured-Parts");
    PodcastFeed* feed = subscribedFeedShown(name, red);
    ASSERT_FALSE(HasFailure());
    const QUuid feedID = feed->id();
    Platform::workPool().waitForDone();
    settle();
    main.grab();
    const QString artwork = app().feedArtworkURL(*feed)->toLocalFile();
    FileOpens opens(QFileInfo(artwork).absolutePath());
    ASSERT_TRUE(opens.watching());

    header.subscriptionRows().front()->browseButton().click();
    RSSBrowserView* browser = nullptr;
    ASSERT_TRUE(runUntil([&] {
        browser = qobject_cast<RSSBrowserView*>(main.subscriptionBrowser());
        return browser && browser->content() == QStringLiteral("list");
    }));
    auto* list = browser->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // The colour drawn at the middle of the picture of the last row, an item without a picture.
    const auto shownColour = [&] {
        const QModelIndex last = browser->model().index(browser->model().rowCount() - 1);
        const QRect row = list->visualRect(last);
        return list->viewport()->grab().toImage().pixelColor(row.left() + 8 + 32, row.top() + 4 + 32);
    };
    const auto isRed = [](const QColor& colour) { return colour.red() > 170 && colour.blue() < 80; };
    const auto isBlue = [](const QColor& colour) { return colour.blue() > 170 && colour.red() < 80; };
    EXPECT_TRUE(runUntil([&] { return isRed(shownColour()); })) << "the row never showed the artwork";
    EXPECT_EQ(opens.opened(QFileInfo(artwork).fileName()), 0) << "the browser read the artwork the header had decoded";

    FeedEditorView* editor = openFeedEditor(&main, app(), feedID);
    ASSERT_NE(editor, nullptr);
    fileDialogs.queueReply({blue});
    editor->chooseArtworkButton().click();
    ASSERT_TRUE(runUntil([&] { return editor->artworkPicture().property("symbol").toString() == QStringLiteral("picked"); }));
    editor->confirmButton().click();
    ASSERT_TRUE(runUntil([&] {
        const std::optional<QUrl> stored = app().feedArtworkURL(*context().object<PodcastFeed>(feedID));
        return stored && isBlue(QImage(stored->toLocalFile()).pixelColor(300, 300));
    })) << "the new artwork was never stored";
    ASSERT_EQ(main.subscriptionBrowser(), browser) << "the browser stays open";
    EXPECT_TRUE(runUntil([&] { return isBlue(shownColour()); }))
        << "the open browser kept drawing the artwork that was replaced";
}

// An episode without a picture of its own (a talk imported from a file without a cover) shows the
// symbol of its media in its row's picture place, not an empty grey tile.
TEST_F(RoadPictures, AnEpisodeWithoutAPictureShowsItsMediaSymbolInItsRowsPicturePlace)
{
    Platform::useFallbackIconTheme(); // as the program does at start
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(2)});
    ASSERT_EQ(episodes().size(), 1u);
    Episode* episode = episodes().front();
    ASSERT_FALSE(episode->thumbnailFileName().has_value());
    app().setSelectedFeedID(episode->feed()->id());
    settle();
    QListView& list = mainWindow()->feedDetail().episodeList().list();
    ASSERT_TRUE(runUntil([&] { return list.model()->rowCount() == 1; }));
    settle();

    // The picture place: centred in the row's first 80 pixels after its margin.
    const QRect row = list.visualRect(list.model()->index(0, 0));
    const QPoint centre(row.left() + 8 + 40, row.center().y());
    const QImage drawn = list.viewport()->grab().toImage();
    const QColor fill = drawn.pixelColor(centre.x(), centre.y() - 19);
    int marked = 0;
    for (int y = centre.y() - 8; y <= centre.y() + 8; ++y) {
        for (int x = centre.x() - 8; x <= centre.x() + 8; ++x) {
            const QColor colour = drawn.pixelColor(x, y);
            marked += std::max({std::abs(colour.red() - fill.red()), std::abs(colour.green() - fill.green()),
                                std::abs(colour.blue() - fill.blue())}) >= 40
                          ? 1
                          : 0;
        }
    }
    EXPECT_GE(marked, 10) << "the picture place is an empty tile";
}
