/*
 * Drives the controller's Copy Link path and compares the feed document it leaves on disk with one
 * that RSSGenerator builds directly from the models. The fixture sends hosting traffic to a local
 * fake server, and its copyLink helper opens the feed's address and then waits for the writes, so
 * that documentOf reads a finished file. One test changes the document's inputs in turn on a
 * single feed; the others reopen the library from its store, upload to the fake host, or take the
 * store away during a build. A controller must exist before copyLink or freshDocument runs, since
 * both use the fixture's controller member.
 */
#include "ControllerFixture.h"

#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Publishing/RSSGenerator.h"

#include "support/FakeHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <functional>
#include <utility>

using namespace Wavelore;
using ControllerFixture::ControllerTest;
using TestSupport::FakeHttpServer;

namespace {

// Copy Link rewrites the feed's document before it hands out the address. A feed that did not
// change since its document was written is not built again, so these tests change, one at a
// time, each thing a document is made of and check that the next Copy Link serves a document
// that is new and is exactly the one a fresh build gives.
class FeedRewrite : public ControllerTest {
protected:
    void SetUp() override
    {
        // Every request gets a 200, whatever its method or path, so uploads succeed without a real
        // host.
        service.setHandler([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "answer"); });
        settings.setString(OnlineHostingClient::baseURLSettingKey(), service.baseUrl());
    }

    // A controller whose machine name the test sets.
    AppController& makeNamedController()
    {
        AppServices named = services();
        // The lookup reads the name at each call instead of copying it once, which lets a test
        // rename the machine while the controller lives. It takes the lock because the call may
        // come from another thread.
        named.hostNameSources.localHostName = [this] {
            const QMutexLocker locked(&nameLock);
            return std::optional<QString>(name);
        };
        controller = std::make_unique<AppController>(named);
        return *controller;
    }

    QByteArray documentOf(const PodcastFeed& feed) { return TestSupport::readFile(libraryPath(feed.feedFileName())); }
    // What a build from the feed as it is now gives, made on this thread from the models.
    QByteArray freshDocument(const PodcastFeed& feed)
    {
        // The controller's current address goes into the expected document, so the two match only
        // if the address is still the one the served document was built with.
        return RSSGenerator(storage).feedXMLData(feed, controller->localBaseURL());
    }
    void copyLink(PodcastFeed* feed)
    {
        controller->openFeedURL(feed, PreferredPodcastApp::other, true);
        // Without this wait, documentOf could still read the document from before the copy.
        finishWrites();
    }

    FakeHttpServer service;
    QMutex nameLock;
    QString name = QStringLiteral("first");
};

} // namespace

TEST_F(FeedRewrite, CopyLinkServesANewDocumentAfterEveryChangeOfWhatItIsMadeOf)
{
    AppController& app = makeNamedController();
    ASSERT_TRUE(app.ensureServerRunning());
    // The machine's name ends up in the address. Waiting for it here keeps the address from
    // changing between the served build and the fresh one.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("first.local"); }));
    PodcastFeed* feed = app.createFeed(QStringLiteral("Show"), QStringLiteral("About the show"), std::nullopt, {});
    // Serves only as the destination of the case that moves an episode away.
    PodcastFeed* other = app.createFeed(QStringLiteral("Other"), QString(), std::nullopt, {});
    Episode* first = addEpisode(feed, QStringLiteral("First"), 1);
    Episode* second = addEpisode(feed, QStringLiteral("Second"), 2);
    first->setEpisodeDescription(QStringLiteral("Notes of the first."));
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setSourceKindRaw(QStringLiteral("rss"));
    subscription->setChannelURL(QStringLiteral("https://publisher.example/feed.xml"));
    // The context takes ownership here and the local pointer is left empty, so the feed is set
    // through the pointer that insert returns.
    context().insert(std::move(subscription))->setFeed(feed);
    RSSItemMetadata* item = context().insert(std::make_unique<RSSItemMetadata>());
    item->setGuid(QStringLiteral("item-1"));
    // A relative link, resolved against the subscription's address.
    item->setHtmlDescription(QStringLiteral("<p>See <a href=\"notes/1\">the notes</a>.</p>"));
    // Only the first episode has item metadata, so the cases that edit the item have to come
    // before the one that deletes this episode.
    first->setRssMetadata(item);
    app.saveContext();

    struct Case {
        const char* change;
        std::function<void()> make;
    };
    // The cases run in this order on the same objects, and each starts from what the earlier ones
    // left. The second episode, for example, is hidden, shown again and only then moved: moving it
    // while hidden would take nothing out of the document, and the check for a new one would fail.
    const std::vector<Case> cases{
        {"the feed's title", [&] { feed->setTitle(QStringLiteral("Show, renamed")); }},
        {"the feed's description", [&] { feed->setFeedDescription(QStringLiteral("Another text")); }},
        {"the feed's artwork",
         [&] {
             feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
             feed->setHasCustomArtwork(true);
         }},
        {"an episode's title", [&] { first->setTitle(QStringLiteral("First, renamed")); }},
        {"an episode's notes", [&] { first->setEpisodeDescription(QStringLiteral("Other notes.")); }},
        {"an episode's duration", [&] { first->setDurationSeconds(754); }},
        {"an episode's file size", [&] { second->setAudioByteLength(123456); }},
        {"an item's HTML notes", [&] { item->setHtmlDescription(QStringLiteral("<p>New <b>notes</b></p>")); }},
        {"the address relative links resolve against",
         [&] {
             item->setHtmlDescription(QStringLiteral("<p><a href=\"x\">x</a></p>"));
             app.openFeedURL(feed, PreferredPodcastApp::other, true);
             finishWrites();
             feed->subscriptions().front()->setChannelURL(QStringLiteral("https://moved.example/rss"));
         }},
        {"an episode hidden from the feed", [&] { second->setIsHiddenFromRSS(true); }},
        {"an episode shown again", [&] { second->setIsHiddenFromRSS(false); }},
        {"an episode moved to another feed", [&] { second->setFeed(other); }},
        {"an episode added", [&] { addEpisode(feed, QStringLiteral("Third"), 3); }},
        {"an episode deleted", [&] { context().remove(first); }},
        {"the machine's name",
         [&] {
             {
                 // The lock is held for the assignment alone. Held during the wait below, it would
                 // block the name lookup, and the new host would not appear.
                 const QMutexLocker locked(&nameLock);
                 name = QStringLiteral("second");
             }
             app.refreshLocalAddress();
             // A failed assertion in here leaves only this lambda: the failure is recorded, but
             // the loop goes on with the rest of the case.
             ASSERT_TRUE(
                 TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("second.local"); }));
         }},
        {"the hosting host a feed without a kept GUID is named by",
         [&] {
             // The GUID is dropped and the link copied before the setting changes, so the hosting
             // address is the one difference left to detect. The setting keeps its new value for
             // the cases that follow.
             feed->setPodcastGuid(std::nullopt);
             app.openFeedURL(feed, PreferredPodcastApp::other, true);
             finishWrites();
             settings.setString(OnlineHostingClient::baseURLSettingKey(), QStringLiteral("https://elsewhere.example/"));
         }},
        {"the file removed", [&] { ASSERT_TRUE(QFile::remove(libraryPath(feed->feedFileName()))); }},
        {"the file's bytes changed in place, its size and modification time kept",
         [&] {
             const QString path = libraryPath(feed->feedFileName());
             const QDateTime modified = QFileInfo(path).lastModified();
             QByteArray bytes = TestSupport::readFile(path);
             // Both tags are nine characters long, so the file's size does not change. The closing
             // tag does not match, because of its slash.
             bytes.replace("<channel>", "<chanxel>");
             QFile file(path);
             // ReadWrite does not truncate: the bytes are written over the old ones from the start
             // of the file, and being equally many they replace them all.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(bytes), bytes.size());
             ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
         }},
    };

    // Gives the first case a document that matches the models, so that a later difference comes
    // from the case's own change.
    copyLink(feed);
    EXPECT_EQ(documentOf(*feed), freshDocument(*feed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        // Read after the change and not before it, because some cases copy the link themselves or
        // alter the file. The comparison then covers only what the last copy did.
        const QByteArray before = documentOf(*feed);
        copyLink(feed);
        const QByteArray served = documentOf(*feed);
        EXPECT_NE(served, before) << "Copy Link left the document as it was";
        // Being different is not enough, as a wrong build would differ too. This check shows that
        // the new document has the right content.
        EXPECT_EQ(served, freshDocument(*feed));
        // And again with nothing changed: the same document.
        copyLink(feed);
        EXPECT_EQ(documentOf(*feed), served);
    }
}

// Notes the library's load left in the store are read by the build; after a change of them the
// next Copy Link serves the new ones.
TEST_F(FeedRewrite, CopyLinkServesNotesLeftInTheStoreAndTheirChange)
{
    // 21 characters repeated 2000 times make 42,000, long enough for the load to leave the notes
    // in the store, as the isDescriptionLoaded check below confirms.
    const QString longNotes = QStringLiteral("A line of the notes.\n").repeated(2000);
    QUuid feedID;
    QUuid episodeID;
    {
        AppController& app = makeController();
        PodcastFeed* feed = app.createFeed(QStringLiteral("Show"), QString(), std::nullopt, {});
        Episode* episode = addEpisode(feed, QStringLiteral("Long"));
        episode->setEpisodeDescription(longNotes);
        app.saveContext();
        finishWrites();
        // The ids are kept because the feed and episode pointers do not outlive the container that
        // is replaced below.
        feedID = feed->id();
        episodeID = episode->id();
    }
    // The controller goes first, so that none is left working on a container that is being
    // replaced.
    controller.reset();
    container = ModelContainer::open(libraryPath(QStringLiteral("Wavelore.store")));
    AppController& app = makeController();
    ASSERT_TRUE(app.ensureServerRunning());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("testhost.local"); }));
    PodcastFeed* feed = context().object<PodcastFeed>(feedID);
    Episode* episode = context().object<Episode>(episodeID);
    // With the notes already in memory, the test would pass without the build ever reading the
    // store.
    ASSERT_FALSE(episode->isDescriptionLoaded());

    copyLink(feed);
    const QByteArray served = documentOf(*feed);
    EXPECT_TRUE(served.contains("A line of the notes."));
    EXPECT_EQ(served, freshDocument(*feed));

    episode->setEpisodeDescription(QStringLiteral("Short now."));
    copyLink(feed);
    EXPECT_TRUE(documentOf(*feed).contains("Short now."));
    EXPECT_EQ(documentOf(*feed), freshDocument(*feed));
}

// An online feed's hosted copy is sent again at every Copy Link, changed or not.
TEST_F(FeedRewrite, CopyLinkOfAnOnlineFeedUploadsItsDocumentEveryTime)
{
    AppController& app = makeController();
    ASSERT_TRUE(app.ensureServerRunning());
    PodcastFeed* feed = app.createFeed(QStringLiteral("Show"), QString(), std::nullopt, {});
    addEpisode(feed, QStringLiteral("First"));
    app.saveContext();
    app.setFeedOnline(feed, true);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
    // Counted once the publishing started by setFeedOnline has ended, so the loop sees only its
    // own uploads: before + 1 after the first copy and before + 2 after the second.
    const qsizetype before = service.requests().size();
    for (int copy = 1; copy <= 2; ++copy) {
        app.openFeedURL(feed, PreferredPodcastApp::other, false);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return service.requests().size() == before + copy; }));
        const FakeHttpServer::Request& upload = service.requests().back();
        EXPECT_EQ(upload.method, "PUT");
        // The fake server's address has no path of its own, so the target is just a slash and the
        // feed's file name.
        EXPECT_EQ(upload.target, (QStringLiteral("/") + feed->feedFileName()).toUtf8());
        EXPECT_TRUE(upload.body.contains("<title>First</title>"));
    }
    finishWrites();
}

// Notes that could not be read from the store are left out of that build: the next Copy Link
// builds the document again rather than trusting it, and serves them once they can be read.
TEST_F(FeedRewrite, ADocumentBuiltWithoutNotesTheStoreCouldNotGiveIsBuiltAgain)
{
    QUuid feedID;
    {
        AppController& app = makeController();
        PodcastFeed* feed = app.createFeed(QStringLiteral("Show"), QString(), std::nullopt, {});
        addEpisode(feed, QStringLiteral("Long"))
            ->setEpisodeDescription(QStringLiteral("A line of the notes.\n").repeated(2000));
        app.saveContext();
        finishWrites();
        feedID = feed->id();
    }
    controller.reset();
    const QString store = libraryPath(QStringLiteral("Wavelore.store"));
    container = ModelContainer::open(store);
    AppController& app = makeController();
    ASSERT_TRUE(app.ensureServerRunning());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("testhost.local"); }));
    PodcastFeed* feed = context().object<PodcastFeed>(feedID);

    // The store's file is away while the document is built.
    const QString away = libraryPath(QStringLiteral("away.store"));
    ASSERT_TRUE(QFile::rename(store, away));
    copyLink(feed);
    // copyLink has already waited for the writes, so the whole build ran without the store's file.
    ASSERT_TRUE(QFile::rename(away, store));
    EXPECT_FALSE(documentOf(*feed).contains("A line of the notes."));

    // No model changed between the two copies. A document reused because its inputs look the same
    // would still lack the notes.
    copyLink(feed);
    EXPECT_TRUE(documentOf(*feed).contains("A line of the notes."));
    EXPECT_EQ(documentOf(*feed), freshDocument(*feed));
}
