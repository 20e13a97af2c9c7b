/*
 * Checks the pass that looks through the enabled subscriptions for new uploads and queues them as
 * downloads. Each subscription keeps a baseline of source ids already seen; a listing is compared
 * with it, the new ids are queued and the baseline grows. Channel listings come from a scripted
 * downloader and podcast documents from a local HTTP server, while a clock moved by hand drives
 * the timing. The tests also cover changes made while a listing is under way, the loop that starts
 * passes on its own, and the work done around a pass, such as retention, sponsor refreshes and the
 * start-up sweep.
 */
#include "EpisodeFixture.h"
#include "ImportFixture.h"

#include "Platform/Async/Detached.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/ChannelSubscription.h"

#include <QDir>
#include <QFile>

using namespace Wavelore;
using namespace ImportFixture;

namespace {

const QString kChannelURL = QStringLiteral("https://www.youtube.com/channel/UCtestchannel01");

// An 11-character video identifier from a number.
QString videoID(int number)
{
    // The number is padded to eight digits, so 7 gives vid00000007 and the length is eleven for
    // numbers from 0 up to 99999999.
    return QStringLiteral("vid%1").arg(number, 8, 10, QLatin1Char('0'));
}

class SyncTest : public ImportTest {
protected:
    // Makes the controller with the recording processing and a power source the test can switch.
    // The assignment builds the new controller before it destroys an old one, so tests that need
    // several call controller.reset() first. The count of passes belongs to the fixture and
    // carries on from one controller to the next.
    AppController& makeSyncController()
    {
        AppServices made = services();
        made.processing = &processing;
        // Reads the field at each call, so a test can change the power source after the controller
        // is made.
        made.isOnACPower = [this] { return onACPower; };
        controller = std::make_unique<AppController>(made);
        QObject::connect(controller.get(), &AppController::isSyncingChanged, [this] {
            // The signal also comes when a pass ends; only the change to syncing is counted, so
            // passes tells how many have started.
            if (controller->isSyncing()) {
                ++passes;
            }
        });
        return *controller;
    }

    // A channel subscription of a new feed, enabled with a baseline of `baseline`.
    ChannelSubscription* addSubscription(const QList<int>& baseline)
    {
        PodcastFeed* feed = addFeed(QStringLiteral("Channel"));
        auto made = std::make_unique<ChannelSubscription>();
        made->setChannelURL(kChannelURL);
        made->setChannelName(QStringLiteral("Test Channel"));
        made->setIsEnabled(true);
        QSet<QString> ids;
        for (int number : baseline) {
            ids.insert(videoID(number));
        }
        made->setBaselineSourceIDs(ids);
        ChannelSubscription* subscription = context().insert(std::move(made));
        subscription->setFeed(feed);
        return subscription;
    }

    // The channel lists these uploads, newest first; each video downloads as a short sound.
    // Extra keys apply to the listing run.
    void listUploads(const QList<int>& numbers, QJsonObject listing = {})
    {
        QJsonArray entries;
        for (int number : numbers) {
            entries.append(QJsonObject{{QStringLiteral("id"), videoID(number)},
                                       {QStringLiteral("title"), QStringLiteral("Upload %1").arg(number)}});
        }
        const QJsonObject listed{{QStringLiteral("entries"), entries}};
        listing.insert(QStringLiteral("arg"), QStringLiteral("--flat-playlist"));
        // Output given by the caller wins over the generated listing, which lets a failing case
        // print nothing.
        if (!listing.contains(QStringLiteral("stdout"))) {
            listing.insert(QStringLiteral("stdout"), QJsonArray{QString::fromUtf8(QJsonDocument(listed).toJson())});
        }
        QJsonArray when{listing};
        for (int number : numbers) {
            QJsonObject metadata = videoMetadata(QStringLiteral("Upload %1").arg(number));
            // The id in the metadata has to be the one listed, as videoMetadata() is given only
            // the title.
            metadata.insert(QStringLiteral("id"), videoID(number));
            when.append(QJsonObject{
                {QStringLiteral("arg"), videoID(number)},
                {QStringLiteral("stdout"), QJsonArray{QString::fromUtf8(QJsonDocument(metadata).toJson())}},
                {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), sineM4a()},
                                                                {QStringLiteral("ext"), QStringLiteral("m4a")}}}}});
        }
        setScenario({}, {}, {}, QJsonObject{{QStringLiteral("when"), when}});
    }

    // The ids in queue order, so that comparing lists also checks the order of queueing. For
    // podcast subscriptions the same field holds the item's guid.
    QStringList queuedVideoIDs()
    {
        QStringList ids;
        for (const DownloadJobPtr& job : queue().jobs()) {
            ids.append(job->sourceID());
        }
        return ids;
    }
    static QStringList ids(const QList<int>& numbers)
    {
        QStringList made;
        for (int number : numbers) {
            made.append(videoID(number));
        }
        return made;
    }
    // For baselines, which have no order; ids() serves where order counts.
    QSet<QString> idSet(const QList<int>& numbers)
    {
        const QStringList made = ids(numbers);
        return QSet<QString>(made.begin(), made.end());
    }
    // Waits for the pass but not for the downloads it queues. It uses the current controller, so
    // makeSyncController() must have been called.
    void sync() { TestSupport::await(controller->syncAllSubscriptions()); }

    EpisodeFixture::RecordingProcessing processing;
    bool onACPower = true;
    int passes = 0;
};

} // namespace

TEST_F(SyncTest, EnablingRecordsTheBaselineThenNewUploadsAreQueuedOldestFirstAndProcessed)
{
    AppController& app = makeSyncController();
    ChannelSubscription* subscription = addSubscription({});
    // The helper hands out an enabled subscription; it is switched off here so that switching it
    // on goes through the controller.
    subscription->setIsEnabled(false);
    listUploads({5, 4, 3, 2, 1});

    app.setSubscriptionEnabled(*subscription, true);
    // Switching on starts a check that is not waited for by the call, so the test waits until the
    // sync time is set and the pass is over.
    ASSERT_TRUE(spinUntil([&] { return subscription->lastSyncedAt().has_value() && !app.isSyncing(); }));
    EXPECT_EQ(subscription->baselineSourceIDs(), idSet({1, 2, 3, 4, 5}));
    EXPECT_TRUE(queue().jobs().isEmpty());
    EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Watching · synced now"));

    listUploads({8, 7, 6, 5, 4, 3, 2, 1});
    clock.advance(std::chrono::minutes(30));
    sync();
    // The listing is newest first with 8, 7 and 6 unknown to the baseline; the queue gets them
    // reversed, as 6, 7, 8.
    EXPECT_EQ(queuedVideoIDs(), ids({6, 7, 8}));
    EXPECT_EQ(subscription->lastSyncedAt(), clock.now());
    // The new ids join the baseline when they are queued, before any download has finished.
    EXPECT_EQ(subscription->baselineSourceIDs(), idSet({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    for (const DownloadJobPtr& job : queue().jobs()) {
        EXPECT_EQ(job->phase().kind, DownloadJob::Phase::Kind::done) << job->phase().message.value_or(QString()).toStdString();
    }
    // Processing follows a finished download as a step of its own, so settled jobs are not enough
    // and this needs a second wait.
    ASSERT_TRUE(spinUntil([&] { return processing.processed.size() == 3; }));
    QStringList processedVideos;
    for (const QUuid& id : std::as_const(processing.processed)) {
        processedVideos.append(context().object<Episode>(id)->sourceIdentifier().value_or(QString()));
    }
    EXPECT_EQ(processedVideos, ids({6, 7, 8}));

    // Nothing new: nothing queued again.
    sync();
    // All eight ids are in the baseline now, so the same listing yields nothing new and the three
    // jobs stay the only ones.
    EXPECT_EQ(queue().jobs().size(), 3);
}

TEST_F(SyncTest, ChannelChecksQueueAtMostTwentyFiveNewUploadsNotInTheFeed)
{
    struct Case {
        const char* name;
        std::optional<QList<int>> baseline; // none: never synced
        QList<int> listed;
        QList<int> inFeed;
        QStringList queued;
        std::optional<QSet<QString>> baselineAfter; // none: absent
    };
    QList<int> thirty;
    // Runs from 130 down to 101, newest first as a channel lists its uploads.
    for (int number = 130; number > 100; --number) {
        thirty.append(number);
    }
    QStringList firstTwentyFiveBackwards;
    // Index 24 holds 106 and index 0 holds 130, so the expected queue runs from 106 up to 130.
    for (int index = 24; index >= 0; --index) {
        firstTwentyFiveBackwards.append(videoID(thirty.at(index)));
    }
    // Thirty new uploads are cut to the newest twenty-five, yet 101 to 105 enter the baseline too
    // and are not offered by a later pass. Upload 3 is unknown to the baseline but already in the
    // feed, so only 2 is queued. Id 9 is no longer listed and stays known, so it would not count
    // as new if it came back. An empty first listing records nothing, which leaves the next check
    // a first one.
    const QList<Case> cases{
        {"first check records thirty", std::nullopt, thirty, {}, {}, idSet(thirty)},
        {"first check of an empty channel stays without a baseline", std::nullopt, {}, {}, {}, std::nullopt},
        {"all thirty new", QList<int>{1}, thirty, {}, firstTwentyFiveBackwards, idSet(thirty + QList<int>{1})},
        {"one already in the feed", QList<int>{1}, {3, 2, 1}, {3}, ids({2}), idSet({1, 2, 3})},
        {"uploads that left the listing stay in the baseline", QList<int>{1, 9}, {2, 1}, {}, ids({2}), idSet({1, 2, 9})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a first run: the downloads an earlier case left queued are not
        // remembered into it.
        if (controller) {
            // The wait is asked of the controller, so it has to come before the reset, and the
            // file is removed only when both are done.
            TestSupport::await(controller->feedWritesFinished());
        }
        controller.reset();
        QFile::remove(QDir(storage.rootDirectory()).filePath(QStringLiteral("Failed Downloads.json")));
        for (ChannelSubscription* old : context().fetch<ChannelSubscription>()) {
            context().remove(old);
        }
        AppController& app = makeSyncController();
        // While paused, the jobs stay in the queue, so their ids can be compared without any
        // download running.
        app.downloads().setDownloadsPaused(true);
        ChannelSubscription* subscription = addSubscription(c.baseline.value_or(QList<int>{}));
        if (!c.baseline) {
            subscription->setBaselineSourceIDsRaw(std::nullopt);
        }
        for (int number : c.inFeed) {
            // The source identifier is what marks an upload as held; the title given here differs
            // from the listed one.
            addEpisode(subscription->feed(), QStringLiteral("Held"))->setSourceIdentifier(videoID(number));
        }
        listUploads(c.listed);
        sync();
        EXPECT_EQ(queuedVideoIDs(), c.queued);
        // The time is set in every case, even when the channel listed nothing or nothing was
        // queued.
        EXPECT_EQ(subscription->lastSyncedAt(), clock.now());
        if (c.baselineAfter) {
            EXPECT_EQ(subscription->baselineSourceIDs(), *c.baselineAfter);
        } else {
            // The raw value is read because it can tell a missing baseline from an empty one.
            EXPECT_FALSE(subscription->baselineSourceIDsRaw().has_value());
        }
        EXPECT_FALSE(app.syncingFeedID().has_value());
        EXPECT_FALSE(app.isSyncing());
    }
}

TEST_F(SyncTest, AFailedOrAbandonedListingChangesNothing)
{
    enum class Meanwhile { nothing, disable, remove };
    struct Case {
        const char* name;
        QJsonObject listing;
        Meanwhile meanwhile;
        bool logged;
    };
    // The half-second sleep keeps the listing open long enough to see the pass running and to
    // change the subscription meanwhile. Only a listing that fails is logged; switching off or
    // deleting the subscription is the user's choice and ends the check silently.
    const QList<Case> cases{
        {"listing fails",
         QJsonObject{{QStringLiteral("exit"), 1},
                     {QStringLiteral("sleep"), 0.5},
                     {QStringLiteral("stdout"), QJsonArray{}},
                     {QStringLiteral("stderr"), QStringLiteral("ERROR: offline")}},
         Meanwhile::nothing, true},
        {"switched off while listing", QJsonObject{{QStringLiteral("sleep"), 0.5}}, Meanwhile::disable, false},
        {"deleted while listing", QJsonObject{{QStringLiteral("sleep"), 0.5}}, Meanwhile::remove, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a first run: the downloads an earlier case left queued are not
        // remembered into it.
        if (controller) {
            TestSupport::await(controller->feedWritesFinished());
        }
        controller.reset();
        QFile::remove(QDir(storage.rootDirectory()).filePath(QStringLiteral("Failed Downloads.json")));
        for (ChannelSubscription* old : context().fetch<ChannelSubscription>()) {
            context().remove(old);
        }
        AppController& app = makeSyncController();
        app.downloads().setDownloadsPaused(true);
        ChannelSubscription* subscription = addSubscription({1});
        // Both ids are taken now because one case deletes the subscription, after which the
        // pointer must not be used.
        const QUuid subscriptionID = subscription->id();
        const QUuid feedID = subscription->feed()->id();
        listUploads({3, 2, 1}, c.listing);
        // Each case has its own capture, as the first logs a line that the other two must not
        // find.
        LogCapture log;
        bool done = false;
        // Started without waiting, unlike sync(), because the test has to act while the pass runs.
        // The coroutine writes to `done` on this stack frame, so the case waits for it before it
        // ends.
        Platform::startDetached(
            [&app, &done]() -> QCoro::Task<> {
                co_await app.syncAllSubscriptions();
                done = true;
            },
            QStringLiteral("test"), QStringLiteral("sync"));
        // The feed's id appears once the pass has reached this subscription, so the change below
        // falls within its listing.
        ASSERT_TRUE(spinUntil([&] { return app.syncingFeedID() == feedID; }));
        EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Syncing now…"));
        // A second request while the pass runs returns at once.
        TestSupport::await(app.syncAllSubscriptions());
        // Shows that the second request neither waited for the first pass nor cut it short.
        EXPECT_FALSE(done);
        if (c.meanwhile == Meanwhile::disable) {
            app.setSubscriptionEnabled(*subscription, false);
        } else if (c.meanwhile == Meanwhile::remove) {
            app.deleteSubscription(subscription);
        }
        ASSERT_TRUE(spinUntil([&] { return done; }));
        // Uploads 3 and 2 are missing from the baseline and would have been queued by a pass that
        // went through.
        EXPECT_TRUE(queue().jobs().isEmpty());
        EXPECT_FALSE(app.syncingFeedID().has_value());
        // The lookup gives null after the deletion, and the checks are then skipped. In the other
        // cases an unchanged baseline means that a later pass can still find 2 and 3.
        if (ChannelSubscription* kept = context().object<ChannelSubscription>(subscriptionID)) {
            EXPECT_EQ(kept->baselineSourceIDs(), idSet({1}));
            EXPECT_FALSE(kept->lastSyncedAt().has_value());
        }
        EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("Wavelore channel sync failed for ") + kChannelURL +
                                             QStringLiteral(": "))
                      .size(),
                  c.logged ? 1 : 0)
            << LogCapture::lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(SyncTest, PassesRunRetentionOnlyWithEnabledSubscriptionsAndAlwaysRefreshSponsors)
{
    makeSyncController();
    sync();
    // Without a subscription the pass still refreshes sponsors. The count of pruned originals
    // stands for retention here, since applyRetention() prunes them each time it runs.
    EXPECT_EQ(processing.sponsorRefreshes, 1);
    EXPECT_EQ(processing.originalPrunes, 0);

    // A local-file subscription is skipped, but counts as enabled.
    ChannelSubscription* local = addSubscription({});
    local->setSourceKindRaw(QStringLiteral("localFile"));
    // Any run of the downloader would now fail with exit code 3 and leave a log line, so an empty
    // log shows that the subscription was skipped before a listing was tried.
    setScenario({}, {}, {}, QJsonObject{{QStringLiteral("exit"), 3}});
    LogCapture log;
    sync();
    EXPECT_EQ(processing.sponsorRefreshes, 2);
    EXPECT_EQ(processing.originalPrunes, 1);
    EXPECT_TRUE(LogCapture::lines().filter(QStringLiteral("sync failed")).isEmpty());
}

TEST_F(SyncTest, TheAutomaticSyncWaitsItsIntervalDefersWhileBusyAndRetriesAfterAMinute)
{
    using namespace std::chrono_literals;
    AppController& app = makeSyncController();
    // Moving the clock only makes timers due; the event loop has to turn for the waiting code to
    // go on, so the two steps belong together.
    const auto advance = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        QCoreApplication::processEvents();
    };
    app.startUp();
    app.startUp(); // a second showing of the window starts no second loop
    // The first pass comes fifteen seconds after start-up: none at 14, one at 15.
    advance(14s);
    EXPECT_EQ(passes, 0);
    advance(1s);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(processing.sponsorRefreshes, 2); // the start-up refresh and the pass's own

    // The interval is thirty minutes, tested on both sides: 29 bring nothing and one more brings
    // the second pass.
    advance(29min);
    EXPECT_EQ(passes, 1);
    advance(1min);
    EXPECT_EQ(passes, 2);

    // Each kind of busy work defers the pass; the retry comes a minute later.
    const QList<std::pair<const char*, std::function<void(bool)>>> busyKinds{
        {"an import", [&](bool on) { app.setPendingImports(on ? 1 : 0); }},
        {"a processing activity", [&](bool on) { processing.activityRunning = on; }},
        {"a queued download",
         [&](bool on) {
             if (on) {
                 app.downloads().setDownloadsPaused(true);
                 app.enqueueYouTubeDownload(videoID(1), QUrl(QStringLiteral("https://www.youtube.com/watch?v=") + videoID(1)),
                                            *addFeed(QStringLiteral("Busy")), ImportFormat::audio, std::nullopt, false);
             } else {
                 queue().cancelJob(queue().jobs().first());
                 // ASSERT_TRUE returns from the function it stands in, here only the lambda, which
                 // it can do because the lambda returns nothing.
                 ASSERT_TRUE(spinUntil([&] { return !app.downloads().isBusy(); }));
             }
         }},
        {"running on battery with power required",
         [&](bool on) {
             preferences.setSyncRequiresPower(on);
             onACPower = !on;
         }},
        {"automatic sync switched off", [&](bool on) { preferences.setAutoSyncEnabled(!on); }},
    };
    int expected = 2;
    // One round is traced like this: the pass falls due after 30 minutes and is deferred, the
    // retry 60 seconds later is deferred too, and then the work ends. The end of the work starts
    // nothing by itself; 59 seconds pass without a sync and the sixtieth brings it. The next
    // interval counts from that pass. Five rounds take the expected count from 2 to 7.
    for (const auto& [name, setBusy] : busyKinds) {
        SCOPED_TRACE(name);
        setBusy(true);
        advance(30min);
        EXPECT_EQ(passes, expected);
        advance(60s);
        EXPECT_EQ(passes, expected);
        setBusy(false);
        advance(59s);
        EXPECT_EQ(passes, expected);
        advance(1s);
        EXPECT_EQ(passes, ++expected);
    }

    // An interval below a minute is taken as a minute: the loop never spins.
    preferences.setAutoSyncIntervalMinutes(0);
    advance(30min);
    // One jump of thirty minutes yields a single pass, not one for each minute skipped. After it
    // the shortest interval holds: nothing at 59 seconds, a pass at 60.
    EXPECT_EQ(passes, ++expected);
    advance(59s);
    EXPECT_EQ(passes, expected);
    advance(1s);
    EXPECT_EQ(passes, ++expected);

    // A pass due while the machine slept runs when it wakes, not a whole interval later.
    preferences.setAutoSyncIntervalMinutes(30);
    // The wait already begun under the old setting still ends after its minute; the thirty minutes
    // apply from the pass it brings.
    advance(1min);
    EXPECT_EQ(passes, ++expected);
    clock.suspendFor(45min);
    QCoreApplication::processEvents();
    // Although 45 minutes exceed the interval, turning the event loop is not enough. The pass
    // needs the wake notice below.
    EXPECT_EQ(passes, expected);
    app.systemDidWake();
    ASSERT_TRUE(spinUntil([&] { return passes == expected + 1; }));
    ++expected;
    // Woken before the time came, the loop waits out the rest.
    clock.suspendFor(10min);
    app.systemDidWake();
    // A pass that must not happen cannot be waited for, so the event loop is turned twice to give
    // a wrong one the chance to show.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, expected);
    // The ten minutes asleep count towards the interval, so 19 and then 1 more complete the
    // thirty.
    advance(19min);
    EXPECT_EQ(passes, expected);
    advance(1min);
    EXPECT_EQ(passes, ++expected);

    // The wall clock set back an hour while the loop waits does not put the next pass off.
    advance(10min);
    clock.shiftWallClock(-60min);
    // The ten minutes before the shift stay counted: 10 + 19 + 1 make thirty, whatever the wall
    // clock shows.
    advance(19min);
    EXPECT_EQ(passes, expected);
    advance(1min);
    EXPECT_EQ(passes, ++expected);
    // Nor does one set forward bring it on.
    clock.shiftWallClock(45min);
    // A loop that went by the wall clock would see 45 minutes gone and sync at once; this one
    // still takes 29 and then 1.
    advance(29min);
    EXPECT_EQ(passes, expected);
    advance(1min);
    EXPECT_EQ(passes, ++expected);
}

TEST_F(SyncTest, SubscriptionFormatDeletionAndStatusText)
{
    AppController& app = makeSyncController();
    ChannelSubscription* subscription = addSubscription({1});
    PodcastFeed* feed = subscription->feed();
    subscription->setIsEnabled(false);
    EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Sync off"));
    app.setSyncingFeedID(feed->id());
    // Being off outranks syncing: even with the feed marked as syncing, a disabled subscription
    // says that it is off.
    EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Sync off"));
    app.setSyncingFeedID(std::nullopt);
    subscription->setIsEnabled(true);
    subscription->setLastSyncedAt(std::nullopt);
    EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Watching new uploads"));
    subscription->setLastSyncedAt(clock.now().addSecs(-3 * 3600));
    EXPECT_EQ(app.subscriptionStatusText(*subscription), QStringLiteral("Watching · synced 3 hours ago"));

    for (const auto& [format, raw] : {std::pair{ImportFormat::video, "video"}, std::pair{ImportFormat::both, "both"},
                                      std::pair{ImportFormat::audio, "audio"}}) {
        app.setSubscriptionFormat(*subscription, format);
        EXPECT_EQ(subscription->preferredFormatRaw(), QString::fromLatin1(raw));
    }

    // Disabling keeps the baseline; the subscription's deletion leaves the feed and touches it.
    app.setSubscriptionEnabled(*subscription, false);
    EXPECT_EQ(subscription->baselineSourceIDs(), idSet({1}));
    addEpisode(feed, QStringLiteral("Kept"));
    // Time has to pass so that the feed's update time can equal the present moment only if the
    // deletion set it.
    clock.advance(std::chrono::minutes(5));
    app.deleteSubscription(subscription);
    EXPECT_TRUE(context().fetch<ChannelSubscription>().empty());
    EXPECT_EQ(feed->episodes().size(), 1u);
    EXPECT_EQ(feed->updatedAt(), clock.now());
    // Switching off, deleting and marking the feed as syncing by hand start no pass.
    EXPECT_EQ(passes, 0);
}

TEST_F(SyncTest, TheStartUpSweepRemovesTheFoldersOfDeletedFeedsLeftBehind)
{
    AppController& app = makeSyncController();
    // The name follows the pattern of a folder set aside for deletion: a hidden prefix and a fresh
    // id within the Feeds folder. It holds a nested file, so the sweep has to remove a whole tree.
    const QString leftover = libraryPath(QStringLiteral("Feeds/.deleted-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(leftover + QStringLiteral("/episode"));
    TestSupport::writeFile(leftover + QStringLiteral("/episode/audio.mp3"), "sound");
    // The test adds no feed for this folder, and it must stay all the same: a folder without the
    // prefix is not swept merely because no feed is known for it.
    const QString kept = libraryPath(QStringLiteral("Feeds/show"));
    QDir().mkpath(kept);
    TestSupport::writeFile(kept + QStringLiteral("/feed.xml"), "<rss/>");
    app.sweepLeftoversOfEarlierRuns();
    // The call does not wait for the removal, so the test does. The other folder is checked only
    // after that, when the sweep has done its work.
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(leftover); }));
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/feed.xml")));
}

TEST_F(SyncTest, APodcastItemWithinAWeekOfTheLastSyncIsQueuedAtTheNextPassAnOlderOneIsNot)
{
    struct Item {
        QString guid;
        QDateTime published;
    };
    // Declared before the server, and so destroyed after it, since the handler reads this list by
    // reference at each request. Giving the list new items changes what the next pass fetches.
    QList<Item> items;
    TestSupport::FakeHttpServer publisher;
    publisher.setHandler([&items, &publisher](const TestSupport::FakeHttpServer::Request&) {
        QString document = QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Cast</title>");
        for (const Item& item : std::as_const(items)) {
            document += QStringLiteral("<item><title>%1</title><guid>%1</guid><pubDate>%2</pubDate>"
                                       "<enclosure url=\"%3/%1.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>")
                            .arg(item.guid, item.published.toString(Qt::RFC2822Date), publisher.baseUrl());
        }
        document += QStringLiteral("</channel></rss>");
        return TestSupport::FakeHttpServer::text(200, document.toUtf8(), "application/rss+xml");
    });
    AppController& app = makeSyncController();
    app.downloads().setDownloadsPaused(true);
    ChannelSubscription* subscription = addSubscription({});
    subscription->setSourceKindRaw(QStringLiteral("rss"));
    subscription->setChannelURL(publisher.baseUrl() + QStringLiteral("/feed.xml"));
    // Without a baseline the first pass only records what it finds, so the old item is noted and
    // not queued.
    subscription->setBaselineSourceIDsRaw(std::nullopt);
    items = {{QStringLiteral("old"), clock.now().addDays(-30)}};

    sync();
    EXPECT_EQ(subscription->baselineSourceIDs(), QSet<QString>{QStringLiteral("old")});
    EXPECT_TRUE(queue().jobs().isEmpty());

    const QDateTime lastSync = clock.now();
    clock.advance(std::chrono::hours(48));
    // The clock now stands 48 hours after the last sync. The item new came out 47 hours after that
    // sync and is queued. The item late is unknown to the baseline as well, but it dates from
    // eight days before the sync, beyond the week allowed, and is not queued.
    items = {{QStringLiteral("new"), clock.now().addSecs(-3600)},
             {QStringLiteral("late"), lastSync.addDays(-8)},
             {QStringLiteral("old"), lastSync.addDays(-30)}};
    sync();
    EXPECT_EQ(queuedVideoIDs(), QStringList{QStringLiteral("new")});
    // The late item enters the baseline although it was passed over, so later passes treat it as
    // known.
    EXPECT_EQ(subscription->baselineSourceIDs(),
              (QSet<QString>{QStringLiteral("new"), QStringLiteral("late"), QStringLiteral("old")}));
    EXPECT_EQ(subscription->lastSyncedAt(), clock.now());
    EXPECT_FALSE(app.isSyncing());
}

TEST_F(SyncTest, APodcastSubscriptionSwitchedOffOrDeletedWhileItsFeedIsFetchedQueuesNothing)
{
    enum class Meanwhile { disable, remove };
    for (const Meanwhile meanwhile : {Meanwhile::disable, Meanwhile::remove}) {
        SCOPED_TRACE(meanwhile == Meanwhile::disable ? "switched off" : "deleted");
        controller.reset();
        for (ChannelSubscription* old : context().fetch<ChannelSubscription>()) {
            context().remove(old);
        }
        AppController& app = makeSyncController();
        app.downloads().setDownloadsPaused(true);
        ChannelSubscription* subscription = addSubscription({});
        const QUuid subscriptionID = subscription->id();
        subscription->setSourceKindRaw(QStringLiteral("rss"));
        // The served item is missing from this baseline and only an hour old, so a subscription
        // left alone would have it queued.
        subscription->setBaselineSourceIDs({QStringLiteral("old")});
        TestSupport::FakeHttpServer publisher;
        subscription->setChannelURL(publisher.baseUrl() + QStringLiteral("/feed.xml"));
        const QDateTime published = clock.now().addSecs(-3600);
        // The change happens on the main thread while the pass waits for the document.
        publisher.setHandler([&](const TestSupport::FakeHttpServer::Request&) {
            // Looked up by id at each request, because the subscription may be gone by the time a
            // request comes. The answer is sent whole in either case, so what keeps the queue
            // empty is the changed subscription and not a failed fetch.
            if (ChannelSubscription* live = context().object<ChannelSubscription>(subscriptionID)) {
                if (meanwhile == Meanwhile::disable) {
                    app.setSubscriptionEnabled(*live, false);
                } else {
                    app.deleteSubscription(live);
                }
            }
            const QString document =
                QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Cast</title>"
                               "<item><title>new</title><guid>new</guid><pubDate>%1</pubDate>"
                               "<enclosure url=\"%2/new.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>"
                               "</channel></rss>")
                    .arg(published.toString(Qt::RFC2822Date), publisher.baseUrl());
            return TestSupport::FakeHttpServer::text(200, document.toUtf8(), "application/rss+xml");
        });

        sync();
        EXPECT_TRUE(queue().jobs().isEmpty());
        EXPECT_FALSE(app.syncingFeedID().has_value());
        EXPECT_FALSE(app.isSyncing());
        // Checked only where the subscription was switched off. Neither its baseline nor its sync
        // time may move, so the new item is not lost if it is switched on again.
        if (ChannelSubscription* kept = context().object<ChannelSubscription>(subscriptionID)) {
            EXPECT_EQ(kept->baselineSourceIDs(), QSet<QString>{QStringLiteral("old")});
            EXPECT_FALSE(kept->lastSyncedAt().has_value());
        }
    }
}
