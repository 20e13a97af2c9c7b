/*
 * Drives the controller's RSS browser, its search bar and its OPML import and export against a
 * local HTTP server. A test first fills the fixture's route table, then makes the controller and
 * calls it, and finally reads the results from the controller, the model context or the server's
 * request log. Calls that must overlap are started as coroutines that raise a flag when they end,
 * and the test spins on that flag; the others are simply awaited. The controller is made after the
 * routes and settings that its first calls depend on.
 */
#include "RSSFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Subscriptions/OPML.h"
#include "Wavelore/Subscriptions/RSSService.h"

using namespace RSSFixture;

namespace {

// Answers like the podcast directory with one hit. The collection id 77 comes back in the
// suggestion's marker and in the stored subscription, so the search test depends on it. The
// address is pasted in without JSON escaping and must not hold quotes or backslashes.
QByteArray directoryAnswer(const QString& feedURL)
{
    return QStringLiteral(R"({"resultCount":1,"results":[{"wrapperType":"track","kind":"podcast","collectionId":77,
        "collectionName":"Found Show","artistName":"Finder","feedUrl":"%1"}]})")
        .arg(feedURL)
        .toUtf8();
}

} // namespace

TEST_F(RSSTest, TheBrowserShowsOnlyTheLoadOfTheSubscriptionItWasOpenedFor)
{
    serveFeed(QStringLiteral("/a.xml"), feedXML(QStringLiteral("Show A"), itemXML(QStringLiteral("a-1"), QStringLiteral("A one"),
                                                                                 url(QStringLiteral("/media/a.mp3")),
                                                                                 QStringLiteral("audio/mpeg"))));
    serveFeed(QStringLiteral("/b.xml"), feedXML(QStringLiteral("Show B"), itemXML(QStringLiteral("b-1"), QStringLiteral("B one"),
                                                                                 url(QStringLiteral("/media/b.mp3")),
                                                                                 QStringLiteral("audio/mpeg"))));
    AppController& app = makeController();
    PodcastFeed* feedA = addFeed(QStringLiteral("Show A"));
    PodcastFeed* feedB = addFeed(QStringLiteral("Show B"));
    RSSChannel empty;
    // Made with an empty channel and without a fetch, so the titles checked below can only come
    // from the browser's own loads.
    ChannelSubscription* subscriptionA = app.createRSSSubscription(url(QStringLiteral("/a.xml")), empty, *feedA);
    ChannelSubscription* subscriptionB = app.createRSSSubscription(url(QStringLiteral("/b.xml")), empty, *feedB);
    app.saveContext();

    // A's answer is slow; B is opened while it is on its way.
    routes.insert(QStringLiteral("/a.xml"), [this] {
        Server::Response response;
        response.body = feedXML(QStringLiteral("Show A"), QString());
        // Long enough for B's undelayed load to start and finish while A's answer is still held
        // back.
        response.delayMs = 800;
        return response;
    });
    // Keeps the job queued further down from downloading, so that it can be counted and its item
    // is still not imported at the check.
    app.downloads().setDownloadsPaused(true);
    bool aDone = false;
    auto loadA = [&]() -> QCoro::Task<> {
        co_await app.loadRSSBrowser(subscriptionA->id());
        aDone = true;
    };
    // A QCoro task runs at once up to its first real wait, so the browser is already loading when
    // this call returns. The task object is kept while B is loaded beside it.
    auto runningA = loadA();
    EXPECT_TRUE(app.rssBrowserIsLoading());
    TestSupport::await(app.loadRSSBrowser(subscriptionB->id()));
    ASSERT_TRUE(app.rssBrowserChannel().has_value());
    EXPECT_EQ(app.rssBrowserChannel()->title, QStringLiteral("Show B"));
    ASSERT_TRUE(spinUntil([&] { return aDone; }));
    // A's late answer has now arrived and been dropped: title, loading flag and subscription id
    // must still be those of B.
    EXPECT_EQ(app.rssBrowserChannel()->title, QStringLiteral("Show B"));
    EXPECT_FALSE(app.rssBrowserIsLoading());
    EXPECT_EQ(app.rssBrowserSubscriptionID(), subscriptionB->id());

    // B's row queues into B; a row handed over with A's subscription queues nothing.
    const RSSItem itemB = app.rssBrowserChannel()->items.first();
    app.queueRSSBrowserItem(itemB, *subscriptionA);
    EXPECT_TRUE(queue().jobs().isEmpty());
    app.queueRSSBrowserItem(itemB, *subscriptionB);
    ASSERT_EQ(queue().jobs().size(), 1);
    EXPECT_EQ(queue().jobs().first()->feedID(), feedB->id());
    EXPECT_EQ(app.rssBrowserQueued(), QSet<QString>{QStringLiteral("b-1")});
    EXPECT_FALSE(app.isRSSItemImported(itemB, *subscriptionB));

    // A failed load shows its reason.
    routes.remove(QStringLiteral("/a.xml"));
    // With its route removed the path gets the fixture's 404 answer. The failed load also clears
    // the channel and the queued marks left from B.
    TestSupport::await(app.loadRSSBrowser(subscriptionA->id()));
    EXPECT_FALSE(app.rssBrowserChannel().has_value());
    EXPECT_EQ(app.rssBrowserError(), QStringLiteral("HTTP 404"));
    EXPECT_TRUE(app.rssBrowserQueued().isEmpty());
}

TEST_F(RSSTest, TheImportBarSearchesWordsAfterAPauseAndSubscribesAPickedSuggestion)
{
    serveFeed(QStringLiteral("/found.xml"), feedXML(QStringLiteral("Found Show"), QString()));
    routes.insert(QStringLiteral("/search"), [this] {
        Server::Response response;
        response.body = directoryAnswer(url(QStringLiteral("/found.xml")));
        return response;
    });
    // Points the directory search at the fixture server, so that its requests reach the /search
    // route and can be counted.
    settings.setString(RSSService::kDirectoryBaseURLKey, server.baseUrl());
    AppController& app = makeController();

    // Blanks and web addresses are never searched.
    for (const QString& text : {QStringLiteral("   "), QStringLiteral(" https://feeds.example.com/x.xml ")}) {
        app.setRssSearchQuery(text);
        TestSupport::await(app.refreshRSSSuggestions({}));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // No feed address comes out of a bare host name such as localhost, nor out of a scheme such as
    // ftp.
    EXPECT_EQ(AppController::feedURLFromInput(QStringLiteral("https://localhost/feed")), std::nullopt);
    EXPECT_EQ(AppController::feedURLFromInput(QStringLiteral("ftp://a.example/feed")), std::nullopt);

    // Each keystroke supersedes the search before it; only the last text is asked for.
    app.setRssSearchQuery(QStringLiteral("foun"));
    // Both refreshes are held, unawaited, because each waits for the typing pause to pass on the
    // test clock. Awaiting the first here would block before the second could replace it.
    auto first = app.refreshRSSSuggestions({});
    app.setRssSearchQuery(QStringLiteral("found"));
    auto second = app.refreshRSSSuggestions({});
    // Moves the test clock over the pause instead of sleeping through it.
    clock.advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(spinUntil([&] { return !app.rssSearchSuggestions().isEmpty(); }));
    // Had the search for "foun" gone out as well, there would be four requests here.
    ASSERT_EQ(server.requests().size(), 2); // the podcast and the episode search of "found"
    EXPECT_TRUE(server.requests().first().url().query().contains(QStringLiteral("term=found")));

    // Add with words takes the first suggestion.
    const RSSSearchResult suggestion = app.rssSearchSuggestions().first();
    // The marker is twice as long as the suggestion's id: "rss:podcast-77" has 14 characters, so
    // the marker has 28.
    EXPECT_EQ(AppController::suggestionMarker(suggestion).size(), QStringLiteral("rss:podcast-77").size() * 2);
    // A marker as the query stands for picking that suggestion: the refresh subscribes to it and
    // empties both the query and the suggestions.
    app.setRssSearchQuery(AppController::suggestionMarker(suggestion));
    TestSupport::await(app.refreshRSSSuggestions({}));
    EXPECT_TRUE(app.rssSearchQuery().isEmpty());
    EXPECT_TRUE(app.rssSearchSuggestions().isEmpty());
    // The subscription can appear after the refresh has returned, so it is waited for separately.
    ASSERT_TRUE(spinUntil([&] { return !subscriptions().empty(); }));
    EXPECT_EQ(subscriptions().front()->itunesCollectionID(), 77);
}

TEST_F(RSSTest, AnOPMLImportOfTwentyFeedsKeepsAtMostFiveRequestsInFlight)
{
    // Holds each feed answer for 300 ms so that requests overlap measurably; without a delay the
    // in-flight count would be 0.
    feedDelayMs = 300;
    QList<OPMLEntry> list;
    for (int i = 1; i <= 20; ++i) {
        const QString path = QStringLiteral("/list/%1.xml").arg(i);
        serveFeed(path, feedXML(QStringLiteral("Listed %1").arg(i), QString()));
        list.append({QStringLiteral("Listed %1").arg(i), QUrl(url(path))});
    }
    list.append(list.first()); // named twice, subscribed once
    AppController& app = makeController();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await app.importOPMLEntries(list);
        done = true;
    };
    auto running = run();
    // The whole list counts as one pending import, not one for each feed.
    EXPECT_EQ(app.pendingImports(), 1);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(app.pendingImports(), 0);
    // 21 entries went in and 20 feeds come out, as the repeated first entry adds nothing.
    EXPECT_EQ(context().fetch<PodcastFeed>().size(), 20u);
    EXPECT_EQ(subscriptions().size(), 20u);
    // Never more than five at once, and more than one: the list is not fetched one by one.
    EXPECT_LE(mostFeedRequestsInFlight(), 5);
    EXPECT_GE(mostFeedRequestsInFlight(), 2);
}

TEST_F(RSSTest, AnOPMLFeedListedInTwoEqualSpellingsTriesTheNextWhenTheFirstFails)
{
    // The address is listed in capitals first, which this server does not know (404), then as
    // it is served; both count as the same feed.
    serveFeed(QStringLiteral("/shows/tinker.xml"), feedXML(QStringLiteral("Tinker"), QString()));
    // Routes are looked up by exact, case-sensitive path, so just the second spelling gets a feed.
    const QList<OPMLEntry> list = {
        {QStringLiteral("Tinker"), QUrl(url(QStringLiteral("/SHOWS/TINKER.XML")))},
        {QStringLiteral("Tinker again"), QUrl(url(QStringLiteral("/shows/tinker.xml")))},
    };
    AppController& app = makeController();
    TestSupport::await(app.importOPMLEntries(list));
    ASSERT_EQ(subscriptions().size(), 1u);
    // The spelling that answered is the one stored, not the one listed first.
    EXPECT_EQ(subscriptions().front()->channelURL(), url(QStringLiteral("/shows/tinker.xml")));
    EXPECT_EQ(context().fetch<PodcastFeed>().size(), 1u);
}

TEST_F(RSSTest, AnOPMLImportWhoseFeedsFailSaysHowManyAndWhich)
{
    serveFeed(QStringLiteral("/list/good.xml"), feedXML(QStringLiteral("Good"), QString()));
    // Neither path has a route, so both feeds end in a 404.
    const QList<OPMLEntry> failing{{QStringLiteral("Gone"), QUrl(url(QStringLiteral("/list/gone.xml")))},
                                   {QStringLiteral("Lost"), QUrl(url(QStringLiteral("/list/lost.xml")))}};
    AppController& app = makeController();
    TestSupport::await(app.importOPMLEntries(failing));
    ASSERT_TRUE(app.importError().has_value());
    EXPECT_TRUE(app.importError()->startsWith(QStringLiteral("None of the 2 feeds in the list could be added.")))
        << app.importError()->toStdString();
    EXPECT_TRUE(app.importError()->contains(url(QStringLiteral("/list/lost.xml")))) << app.importError()->toStdString();
    EXPECT_EQ(app.pendingImports(), 0);

    // Cleared so that the message read next must come from the second import.
    app.setImportError(std::nullopt);
    // Two failing entries plus one good one give "2 of the 3", and the good feed is still
    // subscribed.
    TestSupport::await(
        app.importOPMLEntries(failing + QList<OPMLEntry>{{QStringLiteral("Good"), QUrl(url(QStringLiteral("/list/good.xml")))}}));
    ASSERT_TRUE(app.importError().has_value());
    EXPECT_TRUE(app.importError()->startsWith(QStringLiteral("2 of the 3 feeds in the list could not be added.")))
        << app.importError()->toStdString();
    EXPECT_EQ(subscriptions().size(), 1u);
}

TEST_F(RSSTest, ExportListsEveryFeedAndReadsBackAsTheSameList)
{
    AppController& app = makeController();
    // The ampersand and quotes must be escaped in the written XML and come back unchanged from the
    // parser.
    addFeed(QStringLiteral("Local & \"Quoted\""));
    PodcastFeed* online = addFeed(QStringLiteral("Online"));
    online->setIsOnline(true);
    app.saveContext();
    const QString path = scratch.filePath(QStringLiteral("Subscriptions.opml"));
    // Queued before the export, which takes its target path from this file dialog reply.
    fileDialogs.queueReply({path});
    app.exportOPML();
    const QByteArray written = TestSupport::readFile(path);
    ASSERT_FALSE(written.isEmpty());
    // A separate XML tool counts the entries, so a mistake shared by the app's writer and parser
    // would still show.
    EXPECT_EQ(TestSupport::runProcess(QStringLiteral("xmllint"),
                                      {QStringLiteral("--xpath"), QStringLiteral("count(//outline[@xmlUrl])"), path})
                  .standardOutput.trimmed(),
              QByteArray("2"));
    OPMLParser parser;
    parser.parse(written);
    const QList<OPMLEntry> expected = app.opmlExportEntries();
    ASSERT_EQ(parser.entries().size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(parser.entries()[i].title, expected[i].title);
        EXPECT_EQ(parser.entries()[i].url, expected[i].url);
    }
    EXPECT_EQ(expected[0].url.fileName(), context().fetch<PodcastFeed>().front()->feedFileName());
    const std::optional<QUrl> hosted = app.onlineFeedURL(*online);
    // A hosted address may be absent, and then there is nothing to compare the second entry with.
    if (hosted) {
        EXPECT_EQ(expected[1].url, *hosted);
    }
}
