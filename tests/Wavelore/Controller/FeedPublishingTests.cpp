/*
 * Drives an AppController from the outside and checks what it publishes: the feed documents in the
 * library folder, the requests a fake hosting service receives, the links put on the clipboard and
 * the errors it reports. Settings and services have to be in place before the controller is built.
 * The tests then create a feed, tell the controller of a change through feedDidChange,
 * setFeedOnline or openFeedURL, and wait before looking at the outcome. Local documents are waited
 * for with finishWrites, while uploads and name lookups are polled with spinUntil because they end
 * on their own time. Documents are mostly judged through feedparser, so the checks rest on what a
 * podcast reader would see.
 */
#include "ControllerFixture.h"

#include "Wavelore/Controller/LocalAddressCache.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"

#include "support/FakeHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <utility>

using namespace Wavelore;
using ControllerFixture::ControllerTest;
using TestSupport::FakeHttpServer;

namespace {

// What feedparser reads from a document: its title, self link and each entry's title and
// enclosure address.
QJsonObject parsedFeed(const QByteArray& document)
{
    // Run with -c, so sys.argv[1] is the first argument after the script. A missing link becomes
    // None, which arrives as JSON null and reads as an empty string through toString(), so a
    // comparison with an expected address fails instead of crashing.
    static const QString script = QStringLiteral(R"(
import json, sys, feedparser
d = feedparser.parse(sys.stdin.buffer.read() if sys.argv[1] == '-' else open(sys.argv[1], 'rb').read())
links = d.feed.get('links', [])
print(json.dumps({
    'bozo': bool(d.bozo),
    'title': d.feed.get('title'),
    'self': next((l['href'] for l in links if l.get('rel') == 'self'), None),
    'entries': [{'title': e.get('title'),
                 'enclosure': next((l['href'] for l in e.get('links', []) if l.get('rel') == 'enclosure'), None)}
                for e in d.entries],
}))
)");
    // The folder and the document in it go when this function returns, so the reader has to have
    // finished by then; runProcess hands back an exit code, which means it has.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script, path});
    // An ASSERT cannot be used in a function that returns a value. After a failed run the parse
    // yields an empty object, and the caller's checks on titles and entries fail as well.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Adds a fake hosting service and a machine name that can be changed to the controller fixture. A
// test picks one of two ways in: the fixture's makeController(), or makeAgingController() when the
// age of the looked up name matters.
class FeedPublishing : public ControllerTest {
protected:
    void SetUp() override
    {
        // The handler reads status for each request, not once here, so a test can turn the service
        // to failing after set-up by assigning the member.
        service.setHandler([this](const FakeHttpServer::Request&) { return FakeHttpServer::text(status, "answer"); });
        // Written before a test makes its controller; tests that need an unconfigured service
        // remove the key again first.
        settings.setString(OnlineHostingClient::baseURLSettingKey(), service.baseUrl());
    }

    // A feed with one episode, saved.
    PodcastFeed* showWithEpisode(AppController& app)
    {
        PodcastFeed* feed = app.createFeed(QStringLiteral("Show"), QStringLiteral("About the show"), std::nullopt, {});
        // The ampersand has to be escaped in XML, so a title that comes back from feedparser
        // unchanged shows that the document was written properly.
        addEpisode(feed, QStringLiteral("First & Best"));
        app.saveContext();
        return feed;
    }

    // A controller whose machine name is looked up again when read 100 ms after a lookup, and
    // answers "first" until the test renames the machine.
    AppController& makeAgingController()
    {
        AppServices aging = services();
        aging.localAddressMaxAgeMs = 100;
        aging.hostNameSources.localHostName = [this] {
            // The lookup runs on another thread than the test, so both this read and renameMachine
            // take the lock.
            const QMutexLocker locked(&nameLock);
            return std::optional<QString>(name);
        };
        controller = std::make_unique<AppController>(aging);
        return *controller;
    }
    // Changes only what the next lookup will answer. The controller is not told, so it keeps the
    // old name until something reads it after its maximum age.
    void renameMachine(const QString& newName)
    {
        const QMutexLocker locked(&nameLock);
        name = newName;
    }

    FakeHttpServer service;
    // HTTP status of the service's answers, read anew for each request.
    int status = 200;
    QMutex nameLock;
    // What the aging controller's lookup answers, guarded by nameLock; ".local" is added to it
    // later, so "first" shows up as the host "first.local".
    QString name = QStringLiteral("first");
};

} // namespace

TEST_F(FeedPublishing, FeedDidChangeWritesADocumentThatFeedparserReads)
{
    AppController& app = makeController();
    // The document's addresses carry the host, so the name lookup has to end before anything is
    // written; otherwise the self link could name an interface address.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("testhost.local"); }));
    PodcastFeed* feed = showWithEpisode(app);
    finishWrites();
    // A later update time than the document written at creation (which is set two hours back),
    // and not after the clock: the document carries it.
    const QString path = libraryPath(feed->feedFileName());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadWrite));
        // Moves the file back so that the second write can be told from the first: with a clock at
        // 12:00 the file says 10:00 and the feed's update time below says 11:00. Only a new write
        // can bring the file to 11:00.
        ASSERT_TRUE(written.setFileTime(now.addSecs(-7200), QFileDevice::FileModificationTime));
    }
    // Going through whole seconds drops the milliseconds, so the exact comparison with the file's
    // time does not hang on how fine the file time is: 11:00:00.750 becomes 11:00:00.
    feed->setUpdatedAt(QDateTime::fromSecsSinceEpoch(now.addSecs(-3600).toSecsSinceEpoch(), Qt::UTC));
    app.feedDidChange(feed);
    finishWrites();

    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), feed->updatedAt());
    const QJsonObject parsed = parsedFeed(TestSupport::readFile(path));
    EXPECT_FALSE(parsed[QStringLiteral("bozo")].toBool());
    EXPECT_EQ(parsed[QStringLiteral("title")].toString(), QStringLiteral("Show"));
    const QString base = QStringLiteral("http://testhost.local:%1/").arg(app.server().port());
    EXPECT_EQ(parsed[QStringLiteral("self")].toString(), base + feed->feedFileName());
    const QJsonArray entries = parsed[QStringLiteral("entries")].toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][QStringLiteral("title")].toString(), QStringLiteral("First & Best"));
    // The self link and the audio share one base address; the audio of the feed titled "Show" lies
    // below it in Feeds/show/.
    EXPECT_TRUE(entries[0][QStringLiteral("enclosure")].toString().startsWith(base + QStringLiteral("Feeds/show/")));
    EXPECT_TRUE(service.requests().isEmpty()) << "an offline feed is never uploaded";
}

TEST_F(FeedPublishing, TheInterfaceAddressServesUntilTheNameLookupEnds)
{
    // Starts with no permits, so the lookup blocks in acquire() until the test releases one. That
    // keeps the controller in the state before its name is known for as long as the check needs.
    QSemaphore lookupMayEnd;
    AppServices slowName = services();
    slowName.hostNameSources.localHostName = [&lookupMayEnd] {
        lookupMayEnd.acquire();
        return std::optional<QString>(QStringLiteral("slowhost"));
    };
    Platform::InterfaceAddress wired{QStringLiteral("eth0"), true, false, QHostAddress(QStringLiteral("192.0.2.7"))};
    // The lambda holds its own copy of the address, so it does not depend on this function's
    // variables.
    slowName.hostNameSources.interfaceAddresses = [wired] { return QList<Platform::InterfaceAddress>{wired}; };
    controller = std::make_unique<AppController>(slowName);
    // The read returns while the lookup is still blocked, which shows that it does not wait for
    // the name but falls back to the interface.
    EXPECT_EQ(controller->localBaseURL().host(), QStringLiteral("192.0.2.7"));
    lookupMayEnd.release();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return controller->localBaseURL().host() == QStringLiteral("slowhost.local"); }));
}

// Nothing polls the name: a read of a name older than the maximum age looks it up again (and
// a later read gets the new name), a read of a fresh one does not.
TEST(LocalAddress, AReadOfAStaleNameLooksItUpAgainAndAFreshOneDoesNot)
{
    // Raised on the lookup's thread and read on the test's, hence atomic.
    std::atomic<int> lookups = 0;
    QString name;
    QMutex nameLock;
    // The second source reports no interfaces, so a host name can come only from the lookup.
    Platform::HostNameSources sources{[&] {
                                          ++lookups;
                                          const QMutexLocker locked(&nameLock);
                                          return std::optional<QString>(name);
                                      },
                                      [] { return QList<Platform::InterfaceAddress>(); }};
    struct Case {
        qint64 maxAgeMs;
        bool looksAgain;
    };
    // Five milliseconds pass before the read under test. Against an hour the name is still fresh
    // and no lookup follows; against 0 ms it is stale and exactly one follows.
    for (const Case& c : {Case{3'600'000, false}, Case{0, true}}) {
        SCOPED_TRACE(c.maxAgeMs);
        lookups = 0;
        {
            const QMutexLocker locked(&nameLock);
            name = QStringLiteral("first");
        }
        LocalAddressCache cache(sources, c.maxAgeMs);
        EXPECT_EQ(lookups, 0) << "made without asking the name service";
        cache.refresh();
        ASSERT_TRUE(TestSupport::spinUntil([&] { return cache.host() == QStringLiteral("first.local"); }));
        // With a maximum age of 0 the polling reads above start lookups of their own. The last of
        // them has to end before the rename, or it could pick up "second" early and spoil the
        // count.
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !cache.isRefreshing(); }));
        {
            const QMutexLocker locked(&nameLock);
            name = QStringLiteral("second");
        }
        // Makes the name measurably older than 0 ms; a read within the same millisecond might
        // still count it as fresh.
        QTest::qWait(5);
        // Counted from here because the polling above may have caused any number of lookups. Only
        // the single read that follows is measured, and isRefreshing() starts none.
        const int before = lookups;
        (void)cache.host();
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !cache.isRefreshing(); }));
        EXPECT_EQ(lookups - before, c.looksAgain ? 1 : 0);
        // The answer is what the previous lookup found. In the 0 ms case this read starts yet
        // another lookup, which is why the count was compared before it.
        const QString after = cache.host();
        EXPECT_EQ(after, c.looksAgain ? QStringLiteral("second.local") : QStringLiteral("first.local"));
        // A lookup that read started ends before the sources go.
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !cache.isRefreshing(); }));
    }
}

// Copy Link hands out the address podcast apps reach the feed by now: a name looked up longer
// ago than the maximum age is looked up again before the link is copied, not after.
TEST_F(FeedPublishing, CopyLinkWithAStaleNameCopiesTheNameLookedUpAgain)
{
    AppController& app = makeAgingController();
    PodcastFeed* feed = showWithEpisode(app);
    finishWrites();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("first.local"); }));
    QTest::qWait(300); // any lookup under way ends; nothing reads the name meanwhile
    renameMachine(QStringLiteral("second")); // the machine has joined another network
    // Well beyond the maximum age of 100 ms, so the name held from before the rename is stale when
    // the link is asked for.
    QTest::qWait(300);

    app.openFeedURL(feed, PreferredPodcastApp::other, true);
    // The copy waits for the lookup, so the clipboard is still empty when openFeedURL returns.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return clipboard.text().has_value(); }));
    // A single write rules out that the old address was copied first and then replaced.
    EXPECT_EQ(clipboard.writes, 1);
    EXPECT_EQ(QUrl(*clipboard.text()).host(), QStringLiteral("second.local")) << clipboard.text()->toStdString();
    EXPECT_EQ(*clipboard.text(), app.localFeedURL(*feed).toString());
}

// A podcast app that follows the link gets a document whose addresses name the machine as the
// link does; and once a lookup finds a new name, every feed's document is written with it, not
// only the one whose link was copied.
TEST_F(FeedPublishing, WhenTheNameLookedUpAgainIsNewEveryFeedIsServedWithIt)
{
    AppController& app = makeAgingController();
    ASSERT_TRUE(app.ensureServerRunning());
    PodcastFeed* feed = showWithEpisode(app);
    PodcastFeed* other = app.createFeed(QStringLiteral("Other"), QString(), std::nullopt, {});
    addEpisode(other, QStringLiteral("Elsewhere"));
    app.saveContext();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.localBaseURL().host() == QStringLiteral("first.local"); }));
    app.feedDidChange(feed);
    app.feedDidChange(other);
    finishWrites();
    // Host of the first episode's audio as feedparser reads it from the saved document, or an
    // empty string when there are no entries, so an unreadable document fails the comparison
    // instead of indexing an empty array.
    const auto enclosureHost = [&](const PodcastFeed& shown) {
        const QJsonArray entries =
            parsedFeed(TestSupport::readFile(libraryPath(shown.feedFileName())))[QStringLiteral("entries")].toArray();
        return entries.isEmpty() ? QString() : QUrl(entries[0][QStringLiteral("enclosure")].toString()).host();
    };
    ASSERT_EQ(enclosureHost(*feed).toStdString(), "first.local");
    ASSERT_EQ(enclosureHost(*other).toStdString(), "first.local");
    QTest::qWait(300); // the name is stale now
    renameMachine(QStringLiteral("second")); // the machine has joined another network

    app.openFeedURL(feed, PreferredPodcastApp::other, true);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return clipboard.text().has_value(); }));
    ASSERT_EQ(QUrl(*clipboard.text()).host(), QStringLiteral("second.local"));
    // Searches the raw bytes, so the self link and all other addresses count, not just the first
    // enclosure. The slashes and the colon make the match a host followed by a port.
    const auto namesOnlyTheNewName = [&](const PodcastFeed& shown) {
        const QByteArray document = TestSupport::readFile(libraryPath(shown.feedFileName()));
        return document.contains("//second.local:") && !document.contains("first.local");
    };
    // The documents are rewritten some time after the copy, so they are polled. The result is kept
    // instead of asserted at once so that the failure message can name the hosts found after the
    // writes have ended.
    const bool rewritten = TestSupport::spinUntil([&] { return namesOnlyTheNewName(*feed) && namesOnlyTheNewName(*other); });
    finishWrites();
    EXPECT_TRUE(rewritten) << "the copied feed's items name " << enclosureHost(*feed).toStdString()
                           << ", the other feed's " << enclosureHost(*other).toStdString();
    EXPECT_EQ(enclosureHost(*feed).toStdString(), "second.local");
    EXPECT_EQ(enclosureHost(*other).toStdString(), "second.local");
}

// Going online, a change and a deletion give PUT, PUT and DELETE. The change told after the
// deletion must add nothing, since another PUT would bring the hosted copy back.
TEST_F(FeedPublishing, AnOnlineFeedIsUploadedAfterEveryChangeInOrderAndNeverAfterItsDeletion)
{
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    app.setFeedOnline(feed, true);
    // Lets the first upload end before the feed gains its second episode, so requests()[1] is
    // clearly the upload of the change.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
    addEpisode(feed, QStringLiteral("Second"), 1);
    app.feedDidChange(feed);
    app.deleteFeed(feed);
    app.feedDidChange(feed);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return service.requests().size() == 3; }));
    // Waiting for a count of three would also pass just before a fourth request; the pause gives a
    // stray upload time to show itself.
    QTest::qWait(100); // nothing further arrives

    const QString target = QStringLiteral("/") + feed->feedFileName();
    QStringList methods;
    for (const FakeHttpServer::Request& request : service.requests()) {
        methods << QString::fromLatin1(request.method);
        EXPECT_EQ(request.target, target.toUtf8());
    }
    EXPECT_EQ(methods, (QStringList{QStringLiteral("PUT"), QStringLiteral("PUT"), QStringLiteral("DELETE")}));

    const QJsonObject uploaded = parsedFeed(service.requests()[1].body);
    // In the hosted copy the self link names the hosting service, while the audio is still fetched
    // from this machine's local address.
    EXPECT_EQ(uploaded[QStringLiteral("self")].toString(), service.baseUrl() + target);
    EXPECT_EQ(uploaded[QStringLiteral("entries")].toArray().size(), 2);
    EXPECT_TRUE(uploaded[QStringLiteral("entries")][0][QStringLiteral("enclosure")].toString().startsWith(
        QStringLiteral("http://testhost.local:")));
}

// An upload waits its turn behind the one still under way; what it sends is the feed as it was
// when the change was told, not as it is once its turn comes.
TEST_F(FeedPublishing, AnUploadWaitingItsTurnSendsTheFeedAsItWasWhenItWasAskedFor)
{
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    app.setFeedOnline(feed, true);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
    // The handler installed below holds one answer only. The going-online upload has already been
    // answered by the set-up's handler, so the held one is the second request; std::exchange
    // clears the flag on the way, and the third is answered at once.
    bool holdNext = true;
    service.setHandler([&holdNext](const FakeHttpServer::Request&) {
        FakeHttpServer::Response answer = FakeHttpServer::text(200, "answer");
        if (std::exchange(holdNext, false)) {
            answer.holdAfter = 0; // under way until released
        }
        return answer;
    });

    feed->setTitle(QStringLiteral("Under Way"));
    app.feedDidChange(feed);
    // The "Under Way" upload has to be at the service before the next change is told, otherwise
    // the second one would have nothing to wait behind.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return service.heldAnswers().size() == 1; }));
    feed->setTitle(QStringLiteral("Asked For"));
    app.feedDidChange(feed);
    // Changed without calling feedDidChange, so this title belongs to no upload. It would turn up
    // in the third request if the document were built when its turn comes.
    feed->setTitle(QStringLiteral("Changed Since"));
    service.releaseHeldBodies();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return service.requests().size() == 3; }));

    // Request 0 is the one from going online, so the two changes are requests 1 and 2.
    EXPECT_EQ(parsedFeed(service.requests()[1].body)[QStringLiteral("title")].toString(), QStringLiteral("Under Way"));
    EXPECT_EQ(parsedFeed(service.requests()[2].body)[QStringLiteral("title")].toString(), QStringLiteral("Asked For"));
}

// Runs the switch in both directions against a service that answers 500. Going online sends a PUT
// and falls back to offline; going offline sends a DELETE and falls back to online.
TEST_F(FeedPublishing, AFailedSwitchIsUndoneWithTheServicesError)
{
    struct Case {
        bool startOnline;
        bool wanted;
        const char* method;
    };
    for (const Case& c : {Case{false, true, "PUT"}, Case{true, false, "DELETE"}}) {
        AppController& app = makeController();
        status = 500;
        PodcastFeed* feed = showWithEpisode(app);
        // Sets the flag on the feed itself, past the controller, so the starting state costs no
        // request.
        feed->setIsOnline(c.startOnline);
        // The service lives through both cases, so requests are counted from here.
        const qsizetype sent = service.requests().size();

        app.setFeedOnline(feed, c.wanted);
        EXPECT_EQ(feed->isOnline(), c.wanted) << "the switch shows at once";
        EXPECT_TRUE(app.publishingFeedIDs().contains(feed->id()));
        ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
        EXPECT_EQ(feed->isOnline(), c.startOnline);
        // The undone state has been saved too; it is not left as a pending change that a later
        // save would pick up.
        EXPECT_FALSE(context().hasChanges());
        EXPECT_EQ(app.onlineError(),
                  QStringLiteral("The online hosting service is having trouble (HTTP 500). Try again later."));
        EXPECT_EQ(feed->updatedAt(), clock.now()) << "the time of the switch stays";
        ASSERT_EQ(service.requests().size(), sent + 1);
        EXPECT_EQ(service.requests().last().method, c.method);

        // Closing the message clears the error and signals it once. Showing it does not touch the
        // error, and closing it a second time finds nothing left to clear, so the count is 1 after
        // three calls.
        QSignalSpy cleared(&app, &AppController::onlineErrorChanged);
        app.setShowingOnlineError(true);
        EXPECT_TRUE(app.showingOnlineError());
        app.setShowingOnlineError(false);
        app.setShowingOnlineError(false);
        EXPECT_FALSE(app.onlineError());
        EXPECT_EQ(cleared.count(), 1);

        // Switching to the state the feed already has sends nothing.
        app.setFeedOnline(feed, c.startOnline);
        QTest::qWait(50);
        EXPECT_EQ(service.requests().size(), sent + 1);
    }
}

// With no base address the switch is refused within the call: the flag, the error and the empty
// set of publishing feeds are checked without waiting.
TEST_F(FeedPublishing, WithoutAHostingServiceGoingOnlineSaysSoAndLinksStayLocal)
{
    settings.remove(OnlineHostingClient::baseURLSettingKey());
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    app.setFeedOnline(feed, true);
    EXPECT_FALSE(feed->isOnline());
    EXPECT_EQ(app.onlineError(), OnlineHostingClient::notConfiguredMessage());
    EXPECT_TRUE(app.publishingFeedIDs().isEmpty());

    // A feed left online from a time the service was configured.
    feed->setIsOnline(true);
    // The local address is not asked for here, yet it is the one copied, because an online address
    // cannot be formed without the service's base.
    app.openFeedURL(feed, PreferredPodcastApp::other, false);
    EXPECT_EQ(clipboard.text(), app.localFeedURL(*feed).toString());
}

// The default applies when a feed is created. Finding a feed by title ignores case, so "EXISTING"
// returns the offline feed untouched, while "Fresh" is created online and uploaded straight away.
TEST_F(FeedPublishing, DefaultOnlineSettingPublishesOnlyNewFeeds)
{
    AppController& app = makeController();
    PodcastFeed* existing = app.findOrCreateFeed(QStringLiteral("Existing"));
    preferences.setDefaultFeedOnline(true);
    EXPECT_EQ(app.findOrCreateFeed(QStringLiteral("EXISTING")), existing);
    EXPECT_FALSE(existing->isOnline());
    PodcastFeed* fresh = app.findOrCreateFeed(QStringLiteral("Fresh"));
    EXPECT_TRUE(fresh->isOnline());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return service.requests().size() == 1; }));
    EXPECT_EQ(service.requests()[0].method, "PUT");
    EXPECT_FALSE(QFileInfo::exists(libraryPath(fresh->feedFileName()))) << "the local document waits for a change";
}

TEST_F(FeedPublishing, CopiedAddressesFollowTheFeedsStateAndTheApp)
{
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    // A local address is copied only while the server answers on it, so it carries the port
    // the running server took.
    ASSERT_TRUE(app.ensureServerRunning());
    const QString local = app.localFeedURL(*feed).toString();
    const QString online = service.baseUrl() + QStringLiteral("/") + feed->feedFileName();
    struct Case {
        bool isOnline;
        PreferredPodcastApp podcastApp;
        bool preferLocal;
        QString expected;
    };
    // A feed that is offline gives the local address. One that is online gives the hosted address
    // unless the local one is preferred, and for Overcast the hosted address is wrapped in that
    // app's subscribe link.
    const std::vector<Case> cases = {
        {false, PreferredPodcastApp::other, false, local},
        {true, PreferredPodcastApp::other, false, online},
        {true, PreferredPodcastApp::other, true, local},
        {true, PreferredPodcastApp::overcast, false, subscribeURL(PreferredPodcastApp::overcast, QUrl(online))->toString()},
    };
    for (const Case& c : cases) {
        feed->setIsOnline(c.isOnline);
        app.openFeedURL(feed, c.podcastApp, c.preferLocal);
        EXPECT_EQ(clipboard.text(), c.expected);
    }
    finishWrites();
    EXPECT_TRUE(QFileInfo::exists(libraryPath(feed->feedFileName()))) << "copying rewrites the document first";
}

TEST_F(FeedPublishing, TheLocalServerServesACreatedFeedToCurl)
{
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    app.feedDidChange(feed);
    finishWrites();
    app.server().start();
    ASSERT_TRUE(app.server().isRunning());
    // The loopback address needs no name resolution, so the test does not depend on the machine's
    // name being reachable.
    const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(app.server().port()).arg(feed->feedFileName());
    // With -f an HTTP error gives a failing exit code instead of an error page on standard output,
    // and -sS hides the progress display but keeps error messages for the assertion below. The
    // time limit keeps a server that hangs from stalling the test.
    const TestSupport::ProcessResult fetched =
        TestSupport::runProcess(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"),
                                                         QStringLiteral("60"), url});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.standardError.toStdString();
    EXPECT_EQ(fetched.standardOutput, TestSupport::readFile(libraryPath(feed->feedFileName())));
    EXPECT_EQ(parsedFeed(fetched.standardOutput)[QStringLiteral("title")].toString(), QStringLiteral("Show"));
}

// These feeds have had no document written when the rewrite starts, so the two files found at the
// end come from it, and a third would mean that the deleted feed was written after all.
TEST_F(FeedPublishing, RewritingEveryFeedSkipsOneDeletedOnTheWay)
{
    AppController& app = makeController();
    std::vector<PodcastFeed*> feeds;
    for (const QString& title : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}) {
        feeds.push_back(app.findOrCreateFeed(title));
    }
    // Taken while the feed still exists, so the check at the end does not have to ask a deleted
    // feed for its file name.
    const QString deletedDocument = libraryPath(feeds[2]->feedFileName());
    // A QCoro task starts running when called and goes on until it first suspends; the deletion
    // below falls into that gap.
    QCoro::Task<> rewrite = app.rewriteAllFeeds();
    app.deleteFeed(feeds[2]); // while the rewrite waits for its next turn
    TestSupport::await(std::move(rewrite));
    finishWrites();
    EXPECT_TRUE(QFileInfo::exists(libraryPath(feeds[0]->feedFileName())));
    EXPECT_TRUE(QFileInfo::exists(libraryPath(feeds[1]->feedFileName())));
    EXPECT_FALSE(QFileInfo::exists(deletedDocument));
}

// Another program holds the server's port: the person hears why at start-up, and Copy Link
// hands out no address that nothing answers.
TEST_F(FeedPublishing, ATakenServerPortIsReportedAndNoLocalLinkIsCopied)
{
    QTcpServer squatter;
    // Port 0 lets the system pick a free port. The squatter keeps listening on it while the
    // controller is told to use the same one.
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    AppServices taken = services();
    taken.serverPort = squatter.serverPort();
    controller = std::make_unique<AppController>(taken);
    AppController& app = *controller;
    PodcastFeed* feed = showWithEpisode(app);

    EXPECT_FALSE(app.ensureServerRunning());
    ASSERT_TRUE(app.serverError().has_value());
    EXPECT_TRUE(app.serverError()->contains(QStringLiteral("port %1").arg(squatter.serverPort())))
        << app.serverError()->toStdString();
    // Cleared so that the error checked after openFeedURL must have been set by that call and not
    // left over from start-up.
    app.setServerError(std::nullopt);

    app.openFeedURL(feed, PreferredPodcastApp::other, true);
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_TRUE(app.serverError().has_value());

    // Once the port is free, the next request starts the server and copies the link.
    squatter.close();
    app.setServerError(std::nullopt);
    app.openFeedURL(feed, PreferredPodcastApp::other, true);
    EXPECT_TRUE(app.server().isRunning());
    EXPECT_EQ(clipboard.text(), app.localFeedURL(*feed).toString());
    EXPECT_FALSE(app.serverError().has_value());
}

// Podcast apps follow a feed by its podcast GUID: the one it was first published with stays
// when online hosting is set up later, locally and in the hosted copy.
TEST_F(FeedPublishing, AFeedKeepsThePodcastGuidOfItsFirstPublication)
{
    settings.remove(OnlineHostingClient::baseURLSettingKey());
    AppController& app = makeController();
    PodcastFeed* feed = showWithEpisode(app);
    app.feedDidChange(feed);
    finishWrites();
    // Text between the podcast:guid tags, or an empty string when the element is missing, which
    // the length check below then rejects.
    const auto guidIn = [](const QByteArray& document) {
        static const QRegularExpression guid(QStringLiteral("<podcast:guid>([^<]*)</podcast:guid>"));
        return guid.match(QString::fromUtf8(document)).captured(1);
    };
    const QString first = guidIn(TestSupport::readFile(libraryPath(feed->feedFileName())));
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    ASSERT_EQ(first.size(), 36);
    EXPECT_EQ(feed->podcastGuid(), first);

    // The service is configured while the controller is already running. Neither this nor the new
    // title may lead to a new GUID, as the feed keeps the one stored at its first publication.
    settings.setString(OnlineHostingClient::baseURLSettingKey(), service.baseUrl());
    feed->setTitle(QStringLiteral("Renamed"));
    app.feedDidChange(feed);
    finishWrites();
    EXPECT_EQ(guidIn(TestSupport::readFile(libraryPath(feed->feedFileName()))), first);
    app.setFeedOnline(feed, true);
    // Both conditions are needed: a request can have arrived while its answer is still being
    // handled, and the set of publishing feeds alone would not prove that anything was sent.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !service.requests().isEmpty() && app.publishingFeedIDs().isEmpty(); }));
    EXPECT_EQ(guidIn(service.requests().front().body), first);
}
