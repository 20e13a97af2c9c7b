/*
 * Exercises the controller's work on feeds: finding, creating, ordering and deleting them, setting
 * their artwork and holding back their documents. Records change as soon as a call returns, while
 * documents, pictures and folder removals follow in the background. The tests therefore call
 * finishWrites or await a task before they look at the disk. Several of them start new work before
 * the old has finished, to check that a late write or removal neither brings back a deleted feed's
 * files nor touches those of another feed.
 */
#include "ControllerFixture.h"

#include "Wavelore/Publishing/OnlineHostingClient.h"

#include "support/FakeHttpServer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace Wavelore;
using ControllerFixture::ControllerTest;
using TestSupport::FakeHttpServer;

namespace {

using FeedManagement = ControllerTest;

// The picture as a JPEG file whose orientation tag says "turn 90 degrees clockwise to show",
// as a camera held upright writes it: the stored pixels lie on their side.
QByteArray jpegLyingOnItsSide(const QImage& stored)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 95);
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
    const QByteArray exif = QByteArray::fromHex("ffe10022"
                                                "457869660000"
                                                "4d4d002a00000008"
                                                "0001"
                                                "011200030000000100060000"
                                                "00000000");
    // The orientation segment goes directly behind the two-byte start marker, which has to stay
    // first in a JPEG. The encoded pixels are not touched, so only a reader that honours the tag
    // shows the picture upright.
    return jpeg.left(2) + exif + jpeg.mid(2);
}

// Keeps the order of the given feeds, so a whole display order can be compared with one list.
std::vector<QString> titles(const std::vector<PodcastFeed*>& feeds)
{
    std::vector<QString> result;
    for (const PodcastFeed* feed : feeds) {
        result.push_back(feed->title());
    }
    return result;
}

} // namespace

// Only case is ignored when titles are compared. The second space in "Morning  News" makes it
// another title, so a new feed is created and takes the next sort index, 1.
TEST_F(FeedManagement, FindOrCreateMatchesTitlesWithoutRegardToCaseOnly)
{
    AppController& app = makeController();
    PodcastFeed* news = app.findOrCreateFeed(QStringLiteral("Morning News"));
    EXPECT_EQ(app.findOrCreateFeed(QStringLiteral("morning NEWS")), news);
    PodcastFeed* spaced = app.findOrCreateFeed(QStringLiteral("Morning  News"));
    EXPECT_NE(spaced, news);
    EXPECT_EQ(news->sortIndex(), 0);
    EXPECT_EQ(spaced->sortIndex(), 1);
    EXPECT_FALSE(context().hasChanges()) << "a new feed is saved at once";

    PodcastFeed* untitled = app.findOrCreateFeed(QString());
    EXPECT_TRUE(untitled->slug().startsWith(QStringLiteral("feed-")));
    // The prefix "feed-" has 5 characters, so 8 more follow it when a title gives nothing to build
    // a slug from.
    EXPECT_EQ(untitled->slug().size(), 13);
}

TEST_F(FeedManagement, TitlesWithOneSlugGetFoldersOfTheirOwnAndDeletionTakesOnlyItsOwn)
{
    AppController& app = makeController();
    // The three titles differ in punctuation, so findOrCreateFeed does not take "news?" for
    // "News!", yet all of them reduce to the slug "news". The later ones get -2 and -3 to keep
    // their folders apart.
    PodcastFeed* first = app.createFeed(QStringLiteral("News!"), {}, std::nullopt, {});
    PodcastFeed* second = app.findOrCreateFeed(QStringLiteral("news?"));
    PodcastFeed* third = app.createFeed(QStringLiteral("NEWS"), {}, std::nullopt, {});
    EXPECT_EQ(first->slug(), QStringLiteral("news"));
    EXPECT_EQ(second->slug(), QStringLiteral("news-2"));
    EXPECT_EQ(third->slug(), QStringLiteral("news-3"));

    // Only the first two feeds get an episode and an episode folder. The third has a slug but
    // nothing stored under it, which is why news-3 is not in the folder listing at the end.
    for (PodcastFeed* feed : {first, second}) {
        addEpisode(feed, QStringLiteral("Episode"));
        storage.episodeDirectory(*feed, feed->episodes().front()->id());
        app.feedDidChange(feed);
    }
    app.saveContext();
    finishWrites();
    // Paths are collected while the feeds still exist, because they are needed after the deletion
    // to see what is gone.
    const QString firstDocument = libraryPath(first->feedFileName());
    const QString secondDocument = libraryPath(second->feedFileName());
    ASSERT_TRUE(QFileInfo::exists(firstDocument));
    ASSERT_TRUE(QFileInfo::exists(secondDocument));

    const QString firstEpisodeFolder = storage.episodeDirectory(*first, first->episodes().front()->id());
    app.deleteFeed(first);
    // The slug is free again at once, and a feed made under it before the old folder's removal
    // has run keeps its own files.
    PodcastFeed* again = app.createFeed(QStringLiteral("News"), {}, std::nullopt, {});
    EXPECT_EQ(again->slug(), QStringLiteral("news"));
    const QString kept = QDir(storage.feedDirectory(*again)).filePath(QStringLiteral("kept.txt"));
    TestSupport::writeFile(kept, "new feed");
    finishWrites();
    // The new feed has the old slug, yet the old document must be gone: a document's file name
    // does not depend on the slug alone.
    EXPECT_FALSE(QFileInfo::exists(firstDocument));
    EXPECT_FALSE(QFileInfo::exists(firstEpisodeFolder));
    EXPECT_EQ(TestSupport::readFile(kept), "new feed");
    EXPECT_TRUE(QFileInfo::exists(secondDocument));
    EXPECT_TRUE(QFileInfo::exists(libraryPath(QStringLiteral("Feeds/news-2"))));
    // Hidden entries are listed too, so a folder set aside under a hidden name and never removed
    // would also fail here.
    EXPECT_EQ(
        QDir(libraryPath(QStringLiteral("Feeds"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{QStringLiteral("news"), QStringLiteral("news-2")}));
}

TEST_F(FeedManagement, DeletingAFeedRightAfterAChangeLeavesNoDocumentBehind)
{
    AppController& app = makeController();
    PodcastFeed* feed = app.createFeed(QStringLiteral("Busy"), {}, std::nullopt, {});
    const QString document = libraryPath(feed->feedFileName());
    // Twenty changes in a row, with no wait between them, let the deletion arrive while document
    // writes may still be running or waiting. None of those may put the file back afterwards.
    for (int i = 0; i < 20; ++i) {
        addEpisode(feed, QStringLiteral("Episode %1").arg(i), i);
        app.feedDidChange(feed);
    }
    app.deleteFeed(feed);
    app.feedDidChange(feed); // a late caller still holding the deleted feed
    finishWrites();
    EXPECT_FALSE(QFileInfo::exists(document));
}

// A change made in several steps holds the feed's document: changes meanwhile are written once,
// when the last hold ends, and a feed deleted meanwhile is not written again.
TEST_F(FeedManagement, AHeldFeedIsWrittenOnceItsLastHoldEnds)
{
    AppController& app = makeController();
    PodcastFeed* feed = app.createFeed(QStringLiteral("Garden"), {}, std::nullopt, {});
    PodcastFeed* doomed = app.createFeed(QStringLiteral("Doomed"), {}, std::nullopt, {});
    finishWrites();
    const QString document = libraryPath(feed->feedFileName());
    const QString doomedDocument = libraryPath(doomed->feedFileName());
    ASSERT_TRUE(TestSupport::readFile(document).contains("<title>Garden</title>"));

    // Holds are counted per feed: two holds need two releases, and the first release alone must
    // not let the changed title reach the disk.
    app.holdFeedWrites(feed->id());
    app.holdFeedWrites(feed->id());
    feed->setTitle(QStringLiteral("Roses"));
    app.feedDidChange(feed);
    finishWrites();
    EXPECT_TRUE(TestSupport::readFile(document).contains("<title>Garden</title>")) << "held twice";
    app.releaseFeedWrites(feed->id());
    finishWrites();
    EXPECT_TRUE(TestSupport::readFile(document).contains("<title>Garden</title>")) << "held once";
    app.releaseFeedWrites(feed->id());
    finishWrites();
    EXPECT_TRUE(TestSupport::readFile(document).contains("<title>Roses</title>"));

    // The id is copied because the hold outlives the feed. Holds are kept by id, so one can still
    // be released after its feed was deleted, and the change noted during the hold is then
    // dropped.
    const QUuid doomedID = doomed->id();
    app.holdFeedWrites(doomedID);
    app.feedDidChange(doomed);
    app.deleteFeed(doomed);
    app.releaseFeedWrites(doomedID);
    finishWrites();
    EXPECT_FALSE(QFileInfo::exists(doomedDocument));
}

TEST_F(FeedManagement, NextSortIndexFollowsTheHighestFeed)
{
    struct Case {
        std::vector<double> existing;
        double expected;
    };
    // The next index is the highest existing one plus 1, not the number of feeds: 0, 1, 5 gives 6
    // and 2.5 gives 3.5. With -3 alone the result is -2, so 0 applies only when there are no feeds
    // at all and is not a lower bound.
    const std::vector<Case> cases = {{{}, 0}, {{0, 1, 5}, 6}, {{2.5}, 3.5}, {{-3}, -2}};
    for (const Case& c : cases) {
        AppController& app = makeController();
        // Feeds from the case before would otherwise still count towards the highest index.
        for (PodcastFeed* feed : context().fetch<PodcastFeed>()) {
            context().remove(feed);
        }
        for (double index : c.existing) {
            addFeed(QStringLiteral("Feed"), index);
        }
        // Asking for the index does not use it up: the feed created next receives the same value.
        EXPECT_EQ(app.nextFeedSortIndex(), c.expected);
        EXPECT_EQ(app.createFeed(QStringLiteral("New"), {}, std::nullopt, {})->sortIndex(), c.expected);
    }
}

TEST_F(FeedManagement, CreateFeedNamesEmptyTitlesSelectsAndWritesTheFeed)
{
    AppController& app = makeController();
    // Blank text is treated differently from field to field. The author is trimmed to "Ann", the
    // category keeps its two spaces, and a blank type falls back to "episodic".
    PodcastFeed* untitled = app.createFeed(QString(), QStringLiteral("About"), std::nullopt,
                                           {QStringLiteral("  Ann  "), QStringLiteral("  "), QStringLiteral("  "),
                                            FeedLanguage::german});
    EXPECT_EQ(untitled->title(), QStringLiteral("Untitled Feed"));
    EXPECT_EQ(untitled->slug(), QStringLiteral("untitled-feed"));
    EXPECT_EQ(untitled->feedDescription(), QStringLiteral("About"));
    EXPECT_EQ(untitled->author(), QStringLiteral("Ann"));
    EXPECT_EQ(untitled->itunesCategory(), QStringLiteral("  "));
    EXPECT_EQ(untitled->itunesType(), QStringLiteral("episodic"));
    EXPECT_EQ(untitled->language(), FeedLanguage::german);
    EXPECT_EQ(app.selectedFeedID(), untitled->id());
    EXPECT_FALSE(context().hasChanges());
    finishWrites();
    EXPECT_TRUE(QFileInfo::exists(libraryPath(untitled->feedFileName())));

    // Only an empty title is replaced by "Untitled Feed"; one made of spaces is kept as given.
    PodcastFeed* blanks = app.createFeed(QStringLiteral("   "), {}, std::nullopt, {});
    EXPECT_EQ(blanks->title(), QStringLiteral("   "));
}

TEST_F(FeedManagement, ArtworkIsCentredOnABlackSquare)
{
    struct Case {
        QSize picture;
        int side;
        QPoint blackPixel;
        QPoint picturePixel;
        bool onItsSide = false;
    };
    // The side of the square is the longer edge of the picture. For 400 by 300 that is 400, which
    // leaves bars of (400 - 300) / 2 = 50 pixels above and below: y = 20 lies in a bar, y = 60 in
    // the picture. A picture that is already square has no bars, and -1 marks that there is no
    // black pixel to look at.
    const std::vector<Case> cases = {
        {{400, 300}, 400, {200, 20}, {200, 60}},
        {{300, 400}, 400, {20, 200}, {60, 200}},
        {{120, 120}, 120, {-1, -1}, {0, 0}},
        // An upright photo stored sideways stands upright: bars left and right.
        {{400, 300}, 400, {20, 200}, {60, 200}, true},
    };
    AppController& app = makeController();
    PodcastFeed* feed = app.createFeed(QStringLiteral("Art"), {}, std::nullopt, {});
    QTemporaryDir pictures;
    for (const Case& c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        // An all-white picture means that anything dark in the result can only be a bar.
        picture.fill(Qt::white);
        const QString path =
            pictures.filePath(c.onItsSide ? QStringLiteral("photo.jpg") : QStringLiteral("picture.png"));
        // The sideways picture is stored as 400 by 300 but shown as 300 by 400, so it must give
        // the same bars as the second case. Were the tag ignored, the pixel at (20, 200) would be
        // white.
        if (c.onItsSide) {
            TestSupport::writeFile(path, jpegLyingOnItsSide(picture));
        } else {
            ASSERT_TRUE(picture.save(path));
        }
        ASSERT_TRUE(TestSupport::await(app.setFeedArtwork(*feed, path)));
        EXPECT_EQ(feed->artworkFileName(), QStringLiteral("artwork.jpg"));
        EXPECT_TRUE(feed->hasCustomArtwork());
        const QImage stored(app.feedArtworkURL(*feed)->toLocalFile());
        ASSERT_EQ(stored.size(), QSize(c.side, c.side));
        if (c.blackPixel.x() >= 0) {
            // The stored artwork is a JPEG, whose compression shifts colours slightly, so black
            // and white are checked with some margin.
            EXPECT_LT(qGray(stored.pixel(c.blackPixel)), 30);
        }
        EXPECT_GT(qGray(stored.pixel(c.picturePixel)), 225);
    }

    // A file that is no picture changes nothing.
    const QString notAPicture = pictures.filePath(QStringLiteral("notes.png"));
    TestSupport::writeFile(notAPicture, "just text");
    // The name left by the last case is cleared, so that a failed call which still set one would
    // be noticed. The first file has a picture's suffix but not its content, the second does not
    // exist.
    feed->setArtworkFileName(std::nullopt);
    EXPECT_FALSE(TestSupport::await(app.setFeedArtwork(*feed, notAPicture)));
    EXPECT_FALSE(TestSupport::await(app.setFeedArtwork(*feed, pictures.filePath(QStringLiteral("missing.png")))));
    EXPECT_FALSE(feed->artworkFileName());
    EXPECT_FALSE(app.feedArtworkURL(*feed));
}

TEST_F(FeedManagement, TheArtworkChosenLastWinsOverASlowerEarlierOne)
{
    AppController& app = makeController();
    PodcastFeed* feed = app.createFeed(QStringLiteral("Art"), {}, std::nullopt, {});
    QTemporaryDir pictures;
    const QString large = pictures.filePath(QStringLiteral("large.png"));
    const QString small = pictures.filePath(QStringLiteral("small.png"));
    QImage picture(4000, 3000, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(large));
    ASSERT_TRUE(picture.scaled(64, 32).save(small));

    // The large picture takes far longer to square than the small one chosen right after it.
    QCoro::Task<bool> first = app.setFeedArtwork(*feed, large);
    // Both tasks are under way before either is awaited. The order of the calls decides which
    // picture stays, not the order in which they finish, and the overtaken call reports false
    // although its file was a valid picture.
    QCoro::Task<bool> second = app.setFeedArtwork(*feed, small);
    EXPECT_TRUE(TestSupport::await(std::move(second)));
    EXPECT_FALSE(TestSupport::await(std::move(first)));
    // The small picture is 64 by 32, so its square has a side of 64; the large one would have
    // given 4000.
    EXPECT_EQ(QImage(app.feedArtworkURL(*feed)->toLocalFile()).size(), QSize(64, 64));
    EXPECT_EQ(QDir(storage.feedDirectory(*feed)).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("artwork.jpg")})
        << "the overtaken picture leaves no file behind";

    // A feed deleted while its picture is written gets neither the file nor its folder back.
    const QString folder = storage.feedDirectory(*feed);
    QCoro::Task<bool> orphaned = app.setFeedArtwork(*feed, large);
    // The deletion comes after the task has started and before it is awaited, so the task has to
    // notice on its own that its feed is gone. It then returns false.
    app.deleteFeed(feed);
    EXPECT_FALSE(TestSupport::await(std::move(orphaned)));
    finishWrites();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(FeedManagement, ChooseImageFileAsksForOnePicture)
{
    AppController& app = makeController();
    fileDialogs.queueReply({QStringLiteral("/pictures/cover.png")});
    EXPECT_EQ(app.chooseImageFile(QStringLiteral("Choose artwork for Show")), QStringLiteral("/pictures/cover.png"));
    // Only one reply was queued, so this dialog returns no file and the result is empty. The
    // request is recorded all the same, which makes two.
    EXPECT_FALSE(app.chooseImageFile(QStringLiteral("Choose artwork for Show")));
    ASSERT_EQ(fileDialogs.requests.size(), 2);
    EXPECT_EQ(fileDialogs.requests[0].title, QStringLiteral("Choose artwork for Show"));
}

TEST_F(FeedManagement, MovingFeedsRenumbersTheWholeList)
{
    struct Case {
        QList<int> sources;
        int destination;
        std::vector<QString> order;
    };
    // The destination is a position in the list as it was before the move, so 4 means behind the
    // last of four feeds. Moved feeds keep their order among themselves: taking A and C to 4 gives
    // B D A C, and taking B and D to 1 puts both in front of the place where B stood, giving A B D
    // C.
    const std::vector<Case> cases = {
        {{3}, 0, {QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
        {{0}, 4, {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("A")}},
        {{0, 2}, 4, {QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("C")}},
        {{1, 3}, 1, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("C")}},
    };
    AppController& app = makeController();
    for (const QString& title : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}) {
        app.createFeed(title, {}, std::nullopt, {});
    }
    for (const Case& c : cases) {
        // Every case starts from A B C D at 0, 5, 6, 10.
        const std::vector<double> spread = {0, 5, 6, 10};
        // Sorting by title brings back A B C D whatever order the previous case left, so the
        // uneven indexes go to the same feeds each time.
        std::vector<PodcastFeed*> feeds = context().fetch<PodcastFeed>(
            {}, [](const PodcastFeed& a, const PodcastFeed& b) { return a.title() < b.title(); });
        for (size_t i = 0; i < feeds.size(); ++i) {
            feeds[i]->setSortIndex(spread[i]);
        }
        app.moveFeeds(feeds, c.sources, c.destination);
        const std::vector<PodcastFeed*> after = app.feedsInDisplayOrder();
        EXPECT_EQ(titles(after), c.order);
        // All feeds are renumbered, not just the moved ones: the gaps in 0, 5, 6, 10 close to 0,
        // 1, 2, 3.
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i]->sortIndex(), double(i));
        }
        EXPECT_FALSE(context().hasChanges());
    }
}

TEST_F(FeedManagement, DeletingAnOnlineFeedSendsOneDeleteAndRemovesItLocallyEvenWhenTheServiceIsDown)
{
    // The service answers each request with an error, so the local deletion cannot depend on its
    // success.
    FakeHttpServer service([](const FakeHttpServer::Request&) { return FakeHttpServer::text(503, "down"); });
    settings.setString(OnlineHostingClient::baseURLSettingKey(), service.baseUrl());
    AppController& app = makeController();
    PodcastFeed* offline = app.createFeed(QStringLiteral("Offline"), {}, std::nullopt, {});
    PodcastFeed* online = app.createFeed(QStringLiteral("Online"), {}, std::nullopt, {});
    online->setIsOnline(true);
    // The document's name is also the path of the DELETE request, and is read before the feed is
    // deleted.
    const QString onlineDocument = online->feedFileName();
    app.saveContext();

    // The feed that is not online goes first. Had it sent a request as well, the checks on the
    // count and on the first target could catch it.
    app.deleteFeed(offline);
    app.deleteFeed(online);
    EXPECT_TRUE(context().fetch<PodcastFeed>().empty());
    // The feeds are already gone from the context here, while the request travels in the
    // background and has to be waited for.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return service.requests().size() == 1; }));
    EXPECT_EQ(service.requests()[0].method, "DELETE");
    EXPECT_EQ(service.requests()[0].target, "/" + onlineDocument.toUtf8());
    finishWrites();
    EXPECT_TRUE(QDir(libraryPath(QStringLiteral("Feeds"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(FeedManagement, DeletingOneOfTwoFeedsThatShareAnOldFolderKeepsTheOthersFiles)
{
    AppController& app = makeController();
    PodcastFeed* first = addFeed(QStringLiteral("Old"));
    PodcastFeed* second = addFeed(QStringLiteral("Old too"));
    second->setSlug(first->slug()); // as a library written before slugs were unique may hold
    Episode* mine = addEpisode(first, QStringLiteral("Mine"));
    Episode* theirs = addEpisode(second, QStringLiteral("Theirs"));
    app.saveContext();
    // Both episodes' files lie under the one shared folder. Their paths are taken now, as the
    // first episode goes away with its feed.
    const QString myFile = app.mediaURL(*mine, MediaKind::audio)->toLocalFile();
    const QString theirFile = app.mediaURL(*theirs, MediaKind::audio)->toLocalFile();
    TestSupport::writeFile(myFile, "mine");
    TestSupport::writeFile(theirFile, "theirs");

    // With the slug still used by the second feed, the folder cannot be removed as a whole; just
    // the files of the deleted feed's own episodes may go.
    app.deleteFeed(first);
    finishWrites();
    EXPECT_FALSE(QFileInfo::exists(myFile));
    EXPECT_EQ(TestSupport::readFile(theirFile), "theirs");
}
