/*
 * Follows a feed from its address to a subscription, a queued job and a finished episode, and
 * checks what is left when a step fails or its objects vanish. Awaiting a subscribe call covers
 * the fetch and the subscription but not the download it queues, so tests then spin until the jobs
 * have settled before they count episodes. Tests about overlapping or interrupted work start
 * coroutines, change the data during a delayed answer and wait for a completion flag. Pointers to
 * deleted objects are not used again, so ids are taken before the deletion.
 */
#include "RSSFixture.h"

using namespace RSSFixture;

TEST_F(RSSTest, SubscribingByURLMakesTheSubscriptionAndQueuesTheFirstListedItem)
{
    serveFeed(QStringLiteral("/show.xml"), feedXML(QStringLiteral("Fixture Show"), showItems(*this), kShowChannel));
    serveFile(QStringLiteral("/media/one.mp3"), toneMp3(), "audio/mpeg");
    AppController& app = makeController();
    TestSupport::await(app.subscribeToFeedURL(QUrl(url(QStringLiteral("/show.xml"))), std::nullopt));
    // Waits for the episode as well as for idle jobs, since the download goes on after the
    // subscribe call has returned.
    ASSERT_TRUE(spinUntil([&] { return !episodes().empty() && jobsSettled(); }));

    PodcastFeed* feed = feedTitled(QStringLiteral("Fixture Show"));
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->feedDescription(), QStringLiteral("About the show"));
    // The region is dropped: "de-DE" is stored as German.
    EXPECT_EQ(feed->language(), FeedLanguage::german);
    EXPECT_EQ(feed->itunesType(), QStringLiteral("serial"));
    // The feed has blanks around this name, so equality here shows that they were trimmed.
    EXPECT_EQ(feed->author(), QStringLiteral("The Hosts"));
    EXPECT_EQ(feed->itunesCategory(), QStringLiteral("Science"));

    ASSERT_EQ(subscriptions().size(), 1u);
    const ChannelSubscription* subscription = subscriptions().front();
    EXPECT_EQ(subscription->feed(), feed);
    EXPECT_EQ(subscription->sourceKind(), SourceKind::rss);
    EXPECT_EQ(subscription->channelURL(), url(QStringLiteral("/show.xml")));
    EXPECT_EQ(subscription->channelName(), QStringLiteral("Fixture Show"));
    EXPECT_TRUE(subscription->isEnabled());
    // The first synchronisation recorded what the feed had and queued nothing of its own.
    EXPECT_EQ(subscription->baselineSourceIDs(), (QSet<QString>{QStringLiteral("item-1"), QStringLiteral("item-2")}));
    // Exact equality works because the test clock stands still between the synchronisation and
    // this line.
    EXPECT_EQ(subscription->lastSyncedAt(), clock.now());

    // The first item in document order, though the second is newer.
    ASSERT_EQ(episodes().size(), 1u);
    const Episode* episode = episodes().front();
    EXPECT_EQ(episode->feed(), feed);
    EXPECT_EQ(episode->title(), QStringLiteral("Older But First"));
    EXPECT_EQ(episode->sourceKind(), SourceKind::rss);
    EXPECT_EQ(episode->sourceIdentifier(), QStringLiteral("item-1"));
    EXPECT_EQ(episode->sourceURL(), QStringLiteral("https://show.example.com/one"));
    EXPECT_EQ(episode->channelName(), QStringLiteral("Fixture Show")); // a blank author gives the feed's title
    EXPECT_FALSE(episode->isHiddenFromRSS());
    // A newly imported episode becomes the selection, replacing what was selected before.
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{episode->id()});
    ASSERT_TRUE(episode->audioFileName().has_value());
    const RSSItemMetadata* metadata = episode->rssMetadata();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->guid(), QStringLiteral("item-1"));
    EXPECT_EQ(metadata->itunesEpisodeNumber(), 3);
    EXPECT_EQ(metadata->itunesSeasonNumber(), 2);
    EXPECT_EQ(metadata->itunesSubtitle(), QStringLiteral("A short line"));
    EXPECT_TRUE(metadata->htmlDescription().value_or(QString()).contains(QStringLiteral("<b>bold</b>")));
    // An item length of 1 s counts as unknown and is measured from the file afterwards.
    ASSERT_TRUE(spinUntil([&] { return episode->durationSeconds() > 1.5; }));

    // The generated feed carries the item's metadata again, as a podcast client reads it.
    app.feedDidChange(feed);
    // The feed file must be on disk before the Python process below opens it.
    finishWrites();
    // A separate podcast parser reads the file, whose path arrives as sys.argv[1]. Fields that may
    // be absent are read with get, so a missing one shows up as a failed comparison below and not
    // as a Python error.
    const TestSupport::ProcessResult judged = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
e = p['episodes'][0]
print(json.dumps({'count': len(p['episodes']), 'title': e['title'], 'number': e.get('number'),
                  'season': e.get('season'), 'subtitle': e.get('subtitle'), 'link': e.get('link'),
                  'description_html': e.get('description_html', '')}))
)"),
         libraryPath(feed->feedFileName())});
    // Stops here if Python failed, for example because podcastparser is not installed, and shows
    // its error output.
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(judged.standardOutput).object();
    EXPECT_EQ(parsed.value(QStringLiteral("count")).toInt(), 1);
    EXPECT_EQ(parsed.value(QStringLiteral("title")).toString(), QStringLiteral("Older But First"));
    EXPECT_EQ(parsed.value(QStringLiteral("number")).toInt(), 3);
    EXPECT_EQ(parsed.value(QStringLiteral("season")).toInt(), 2);
    EXPECT_EQ(parsed.value(QStringLiteral("subtitle")).toString(), QStringLiteral("A short line"));
    EXPECT_EQ(parsed.value(QStringLiteral("link")).toString(), QStringLiteral("https://show.example.com/one"));
    EXPECT_TRUE(parsed.value(QStringLiteral("description_html")).toString().contains(QStringLiteral("<b>bold</b>")));
}

TEST_F(RSSTest, SubscribingToADirectoryResultAndAgainReusesTheSubscription)
{
    serveFeed(QStringLiteral("/show.xml"), feedXML(QStringLiteral("Fixture Show"), showItems(*this), kShowChannel));
    serveFile(QStringLiteral("/media/one.mp3"), toneMp3(), "audio/mpeg");
    AppController& app = makeController();
    ITunesPodcast podcast;
    // The directory's id identifies the subscription when the address changes; its text form
    // becomes the channel identifier.
    podcast.collectionId = 4242;
    podcast.collectionName = QStringLiteral("Fixture Show");
    podcast.feedURL = QUrl(url(QStringLiteral("/show.xml")));
    TestSupport::await(app.subscribeToDirectoryPodcast(podcast, std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return !episodes().empty() && jobsSettled(); }));
    ASSERT_EQ(subscriptions().size(), 1u);
    EXPECT_EQ(subscriptions().front()->itunesCollectionID(), 4242);
    EXPECT_EQ(subscriptions().front()->channelIdentifier(), QStringLiteral("4242"));

    // The same podcast under another address is the same subscription, which takes the new
    // address; the item already in the feed is not queued again.
    serveFeed(QStringLiteral("/moved.xml"), feedXML(QStringLiteral("Fixture Show"), showItems(*this), kShowChannel));
    podcast.feedURL = QUrl(url(QStringLiteral("/moved.xml")));
    TestSupport::await(app.subscribeToDirectoryPodcast(podcast, std::nullopt));
    // Lets a wrongly queued second job finish first, so that it would show up in the episode
    // count.
    settle();
    ASSERT_EQ(subscriptions().size(), 1u);
    EXPECT_EQ(subscriptions().front()->channelURL(), url(QStringLiteral("/moved.xml")));
    EXPECT_EQ(episodes().size(), 1u);
    EXPECT_EQ(context().fetch<PodcastFeed>().size(), 1u);
}

TEST_F(RSSTest, BadFeedsEndWithOneLogLineOrASubscriptionWithNothingQueued)
{
    // The two pages fail at different points. This one leaves <p> open and so is not well-formed
    // XML, while the next one parses as XML but has html as its root element and is turned down as
    // not being a podcast feed.
    routes.insert(QStringLiteral("/page.xml"), [] { return Server::text(200, "<!DOCTYPE html><html><body><p>Hi</body></html>", "text/html"); });
    routes.insert(QStringLiteral("/xhtml.xml"), [] {
        return Server::text(200, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Welcome</p></body></html>", "text/html");
    });
    // An item without an enclosure gives nothing to download, yet the channel is a valid feed and
    // is subscribed.
    serveFeed(QStringLiteral("/empty.xml"),
              feedXML(QStringLiteral("No Enclosures"), QStringLiteral("<item><title>Words only</title></item>")));
    AppController& app = makeController();
    // One address with its expected outcome; reason is text that the failure's log line must
    // contain.
    struct Case {
        QString path;
        bool subscribes;
        QString reason;
    };
    const QList<Case> cases{{QStringLiteral("/page.xml"), false, QString()},
                            {QStringLiteral("/xhtml.xml"), false, QStringLiteral("not a podcast feed")},
                            {QStringLiteral("/gone.xml"), false, QStringLiteral("HTTP 404")},
                            {QStringLiteral("/empty.xml"), true, QString()}};
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.path.toStdString());
        // Made anew in each round, so that the failure of an earlier address is not counted again.
        LogCapture log;
        const QUrl feedURL(url(tested.path));
        TestSupport::await(app.subscribeToFeedURL(feedURL, std::nullopt));
        settle();
        const QStringList failures = log.lines().filter(QStringLiteral("Wavelore RSS feed subscribe failed for "));
        EXPECT_EQ(failures.size(), tested.subscribes ? 0 : 1) << log.lines().join(u'\n').toStdString();
        // The count check above does not stop the test, so this guards first() against an empty
        // list.
        if (!tested.subscribes && !failures.isEmpty()) {
            EXPECT_TRUE(failures.first().contains(feedURL.toString()));
            EXPECT_TRUE(failures.first().contains(tested.reason)) << failures.first().toStdString();
        }
    }
    // Just /empty.xml may leave a feed behind; the three failing addresses must not.
    EXPECT_EQ(context().fetch<PodcastFeed>().size(), 1u);
    ASSERT_EQ(subscriptions().size(), 1u);
    EXPECT_TRUE(subscriptions().front()->isEnabled());
    EXPECT_TRUE(queue().jobs().isEmpty());
    EXPECT_TRUE(episodes().empty());
}

TEST_F(RSSTest, ArtworkAndThumbnailsAreStoredOnlyWhenTheyArePictures)
{
    AppController& app = makeController();
    RSSChannel channel;
    channel.title = QStringLiteral("Pictures");
    channel.artworkURL = QUrl(pictureURL(QStringLiteral("missing.jpg")));
    const std::optional<QUuid> feedID = TestSupport::await(
        app.subscribeToRSSChannel(channel, QUrl(url(QStringLiteral("/pictures.xml"))), std::nullopt, std::nullopt, false));
    ASSERT_TRUE(feedID.has_value());
    PodcastFeed* feed = context().object<PodcastFeed>(*feedID);
    ASSERT_NE(feed, nullptr);
    // The error page is not artwork, but where the artwork lives is recorded.
    EXPECT_FALSE(feed->artworkFileName().has_value());
    EXPECT_EQ(feed->sourceArtworkURL(), pictureURL(QStringLiteral("missing.jpg")));

    // The second call has the same feed address and names the existing feed, so it fills in the
    // artwork and makes no second subscription.
    channel.artworkURL = QUrl(pictureURL(QStringLiteral("art.jpg")));
    TestSupport::await(app.subscribeToRSSChannel(channel, QUrl(url(QStringLiteral("/pictures.xml"))), std::nullopt,
                                                 *feedID, false));
    EXPECT_TRUE(feed->artworkFileName().has_value());
    EXPECT_EQ(subscriptions().size(), 1u);

    serveFile(QStringLiteral("/media/one.mp3"), toneMp3(), "audio/mpeg");
    serveFile(QStringLiteral("/media/two.mp3"), toneMp3(), "audio/mpeg");
    RSSItem withErrorPage;
    withErrorPage.setGuid(QStringLiteral("pic-1"));
    withErrorPage.setTitle(QStringLiteral("Error page picture"));
    withErrorPage.setEnclosureURL(QUrl(url(QStringLiteral("/media/one.mp3"))));
    withErrorPage.setImageURL(QUrl(pictureURL(QStringLiteral("missing.jpg"))));
    // Shorter than the 2 s tone on purpose: finding 1.5 on the episodes shows that a stated length
    // is kept and not replaced by the measured one.
    withErrorPage.setDurationSeconds(1.5);
    // Copied after the duration is set, so both items state 1.5 s. The guid, title, enclosure and
    // picture are replaced, which makes it a separate item.
    RSSItem withPicture = withErrorPage;
    withPicture.setGuid(QStringLiteral("pic-2"));
    withPicture.setTitle(QStringLiteral("Real picture"));
    withPicture.setEnclosureURL(QUrl(url(QStringLiteral("/media/two.mp3"))));
    withPicture.setImageURL(QUrl(pictureURL(QStringLiteral("wide.jpg"))));
    app.enqueueRSSItem(withErrorPage, QUrl(url(QStringLiteral("/pictures.xml"))), *feed, std::nullopt, false);
    app.enqueueRSSItem(withPicture, QUrl(url(QStringLiteral("/pictures.xml"))), *feed, std::nullopt, false);
    ASSERT_TRUE(spinUntil([&] { return episodes().size() == 2 && jobsSettled(); }));
    for (const Episode* episode : episodes()) {
        SCOPED_TRACE(episode->title().toStdString());
        EXPECT_EQ(episode->durationSeconds(), 1.5);
        // The error page served as a picture must not stop the import: the episode arrives without
        // a thumbnail and with the neutral ratio 1.0.
        if (episode->sourceIdentifier() == QStringLiteral("pic-1")) {
            EXPECT_FALSE(episode->thumbnailFileName().has_value());
            EXPECT_EQ(episode->thumbnailAspectRatio(), 1.0);
        } else {
            ASSERT_TRUE(episode->thumbnailFileName().has_value());
            // 320 by 180 gives about 1.78; the tolerance allows for rounding when the picture is
            // scaled.
            EXPECT_NEAR(episode->thumbnailAspectRatio(), 320.0 / 180.0, 0.01);
            EXPECT_EQ(episode->rssMetadata()->episodeImageURL(), pictureURL(QStringLiteral("wide.jpg")));
        }
    }
}

TEST_F(RSSTest, QueueingSkipsItemsHeldOrUnderwayAndADeletedFeedFailsItsJob)
{
    serveFile(QStringLiteral("/media/one.mp3"), toneMp3(), "audio/mpeg");
    AppController& app = makeController();
    PodcastFeed* first = addFeed(QStringLiteral("First"));
    PodcastFeed* second = addFeed(QStringLiteral("Second"));
    app.saveContext();
    RSSItem item;
    item.setGuid(QStringLiteral("shared-guid"));
    item.setTitle(QStringLiteral("Shared"));
    item.setEnclosureURL(QUrl(url(QStringLiteral("/media/one.mp3"))));
    const QUrl feedURL(url(QStringLiteral("/show.xml")));

    // Paused, so that the jobs wait in the queue.
    app.downloads().setDownloadsPaused(true);
    // Three requests for one guid: the first makes a job, the repeat for the same feed is skipped,
    // and the one for the other feed gets a row that starts no download.
    app.enqueueRSSItem(item, feedURL, *first, std::nullopt, false);
    app.enqueueRSSItem(item, feedURL, *first, std::nullopt, false);
    app.enqueueRSSItem(item, feedURL, *second, std::nullopt, false);
    // One job runs for the item; the other feed's ask starts nothing and its row says why.
    ASSERT_EQ(queue().jobs().size(), 2);
    EXPECT_EQ(app.downloads().activeJobCount(), 1);
    EXPECT_EQ(queue().jobs().first()->sourceKind(), SourceKind::rss);
    EXPECT_EQ(queue().jobs().first()->format(), ImportFormat::audio);
    EXPECT_EQ(queue().jobs().last()->feedID(), second->id());
    EXPECT_EQ(queue().jobs().last()->phase().message,
              QStringLiteral("This episode is being downloaded now. Retry once that download has ended."));

    // The feed goes while its job waits: the job fails without touching any folder.
    app.deleteFeed(first);
    // Lets the waiting job run, which is when it finds that its feed has gone.
    app.downloads().setDownloadsPaused(false);
    settle();
    EXPECT_EQ(queue().jobs().first()->phase().message, QStringLiteral("Feed not found"));

    // After the failure the item may be queued again, into another feed.
    app.enqueueRSSItem(item, feedURL, *second, std::nullopt, false);
    // The failed job no longer holds the item, so this request downloads it into the second feed.
    ASSERT_TRUE(spinUntil([&] { return episodes().size() == 1 && jobsSettled(); }));
    EXPECT_EQ(episodes().front()->feed(), second);
    app.enqueueRSSItem(item, feedURL, *second, std::nullopt, false);
    // The item is now an episode of this feed, so asking once more adds no job.
    EXPECT_EQ(queue().jobs().size(), 2);
}

TEST_F(RSSTest, AVideoItemWithAnHLSPlaylistBecomesOneMP4)
{
    // Must live until the import has ended, because the routes read the segments from this folder
    // at request time.
    QTemporaryDir hls;
    // Makes 3 s of picture and tone. At 25 frames a second, -g 25 sets a key frame each second,
    // which lets the stream be cut into pieces of about 1 s, and a list size of 0 keeps all of
    // them in the playlist.
    const TestSupport::ProcessResult made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=160x96:rate=25:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=3"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
         QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("hls"),
         QStringLiteral("-hls_time"), QStringLiteral("1"), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
         hls.filePath(QStringLiteral("stream.m3u8"))});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    // The playlist names its segments relative to itself, so they are served from the same /hls/
    // path.
    for (const QString& name : QDir(hls.path()).entryList(QDir::Files)) {
        serveFile(QStringLiteral("/hls/") + name, hls.filePath(name),
                  name.endsWith(QStringLiteral(".m3u8")) ? "application/vnd.apple.mpegurl" : "video/mp2t");
    }
    // The plain enclosure points to a path without a route. The import can therefore succeed only
    // through the HLS source in the alternate enclosure.
    serveFeed(QStringLiteral("/video.xml"),
              feedXML(QStringLiteral("Video Show"),
                      itemXML(QStringLiteral("video-1"), QStringLiteral("Moving Pictures"),
                              url(QStringLiteral("/media/missing.mp4")), QStringLiteral("video/mp4"),
                              QStringLiteral("<podcast:alternateEnclosure type=\"application/x-mpegURL\">"
                                             "<podcast:source uri=\"%1\"/></podcast:alternateEnclosure>")
                                  .arg(url(QStringLiteral("/hls/stream.m3u8"))))));
    AppController& app = makeController();
    // Set before subscribing, because the first item is queued during that call.
    app.setImportFormat(ImportFormat::video);
    TestSupport::await(app.subscribeToFeedURL(QUrl(url(QStringLiteral("/video.xml"))), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    // On failure the first job's status label is printed, which says why no episode came.
    ASSERT_EQ(episodes().size(), 1u) << (queue().jobs().isEmpty() ? std::string()
                                                                  : queue().jobs().first()->statusLabel().toStdString());
    const Episode* episode = episodes().front();
    EXPECT_FALSE(episode->audioFileName().has_value());
    ASSERT_TRUE(episode->videoFileName().has_value());
    const std::optional<QUrl> video = app.mediaURL(*episode, MediaKind::video);
    ASSERT_TRUE(video.has_value());
    EXPECT_TRUE(video->toLocalFile().endsWith(QStringLiteral(".mp4")));
    // Both streams must be in the one file, video first.
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(video->toLocalFile()), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
}

TEST_F(RSSTest, ObjectsDeletedDuringAWaitEndTheWorkQuietly)
{
    AppController& app = makeController();
    // The target feed goes while its artwork is fetched: no subscription is made.
    PodcastFeed* target = addFeed(QStringLiteral("Target"));
    app.saveContext();
    // Holds the artwork back long enough for the feed to be deleted during the fetch.
    pictureDelayMs = 500;
    RSSChannel channel;
    channel.title = QStringLiteral("Slow Art");
    channel.artworkURL = QUrl(pictureURL(QStringLiteral("art.jpg")));
    // The outer optional tells whether the call has ended, the inner one is its result. A finished
    // call that subscribed nothing therefore holds a value that is itself empty.
    std::optional<std::optional<QUuid>> result;
    auto subscribe = [&]() -> QCoro::Task<> {
        result = co_await app.subscribeToRSSChannel(channel, QUrl(url(QStringLiteral("/slow.xml"))), std::nullopt,
                                                    target->id(), true);
    };
    // Runs up to the artwork request before it returns, so the target's id has been read by the
    // time the feed is deleted on the next line.
    auto running = subscribe();
    app.deleteFeed(target);
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(subscriptions().empty());

    // A subscription deleted while its feed is fetched queues nothing and records nothing.
    feedDelayMs = 500;
    serveFeed(QStringLiteral("/sync.xml"), feedXML(QStringLiteral("Sync"), showItems(*this)));
    PodcastFeed* feed = addFeed(QStringLiteral("Sync"));
    ChannelSubscription* subscription = app.createRSSSubscription(url(QStringLiteral("/sync.xml")), channel, *feed);
    // Neither item of the feed is in this baseline, so a check that went on after the deletion
    // could take them for new ones. The empty queue below must then come from the deletion.
    subscription->setBaselineSourceIDs({QStringLiteral("old")});
    app.saveContext();
    bool synced = false;
    auto sync = [&]() -> QCoro::Task<> {
        co_await app.syncRSSSubscription(subscription->id());
        synced = true;
    };
    auto syncing = sync();
    // The mark is set before the first wait, so it can be read as soon as the task has been
    // started.
    EXPECT_EQ(app.syncingFeedID(), feed->id());
    // From here on the pointer is no longer valid; the running check was given the id.
    context().remove(subscription);
    app.saveContext();
    ASSERT_TRUE(spinUntil([&] { return synced; }));
    EXPECT_TRUE(queue().jobs().isEmpty());
    // The syncing mark must be cleared on this early way out too, or the feed would look busy for
    // good.
    EXPECT_EQ(app.syncingFeedID(), std::nullopt);

    // A subscription deleted during its first synchronisation: its first item is not queued.
    serveFeed(QStringLiteral("/gone.xml"), feedXML(QStringLiteral("Gone"), showItems(*this)));
    bool subscribed = false;
    auto subscribeByURL = [&]() -> QCoro::Task<> {
        co_await app.subscribeToFeedURL(QUrl(url(QStringLiteral("/gone.xml"))), std::nullopt);
        subscribed = true;
    };
    // Deleted the moment its first synchronisation starts fetching, whatever the machine's load.
    const QMetaObject::Connection deleting = QObject::connect(&app, &AppController::syncingFeedIDChanged, [&] {
        // The signal also comes when the mark is cleared. Testing for a set id picks out the
        // start, and testing for a subscription keeps a later signal from reading an empty list.
        if (app.syncingFeedID() && !subscriptions().empty()) {
            context().remove(subscriptions().front());
            app.saveContext();
        }
    });
    // The feed delay of 500 ms still applies, so the deletion happens well before the answer
    // arrives.
    auto subscribing = subscribeByURL();
    ASSERT_TRUE(spinUntil([&] { return subscribed; }));
    // Ends the deleting before the final checks, so that nothing more is removed by this slot.
    QObject::disconnect(deleting);
    EXPECT_TRUE(subscriptions().empty());
    EXPECT_TRUE(queue().jobs().isEmpty());
    EXPECT_TRUE(episodes().empty());
}

TEST_F(RSSTest, AFeedStaysMarkedAsSyncingUntilItsOwnCheckEndsWhileOthersRunBesideIt)
{
    AppController& app = makeController();
    serveFeed(QStringLiteral("/quick.xml"), feedXML(QStringLiteral("Quick"), showItems(*this)));
    const QByteArray slowXML = feedXML(QStringLiteral("Slow"), showItems(*this));
    routes.insert(QStringLiteral("/slow.xml"), [slowXML] {
        Server::Response response;
        response.body = slowXML;
        response.delayMs = 10000; // far longer than the quick check takes on a busy machine
        return response;
    });
    RSSChannel channel;
    channel.title = QStringLiteral("Channel");
    PodcastFeed* slow = addFeed(QStringLiteral("Slow"));
    PodcastFeed* quick = addFeed(QStringLiteral("Quick"));
    ChannelSubscription* slowSubscription = app.createRSSSubscription(url(QStringLiteral("/slow.xml")), channel, *slow);
    ChannelSubscription* quickSubscription =
        app.createRSSSubscription(url(QStringLiteral("/quick.xml")), channel, *quick);
    app.saveContext();
    // Read before a check has started, to compare with the row's text once the slow check is over.
    const QString idle = app.feedRowSubtitle(*slow);

    int ended = 0;
    auto check = [&](QUuid subscriptionID) -> QCoro::Task<> {
        co_await app.syncRSSSubscription(subscriptionID);
        ++ended;
    };
    // Both checks start at once and wait side by side; neither is awaited here.
    auto slowCheck = check(slowSubscription->id());
    auto quickCheck = check(quickSubscription->id());
    EXPECT_EQ(app.feedRowSubtitle(*slow), QStringLiteral("Syncing…"));
    EXPECT_EQ(app.feedRowSubtitle(*quick), QStringLiteral("Syncing…"));
    // With two checks running, the one started last is reported, while both rows say that they are
    // syncing.
    EXPECT_EQ(app.syncingFeedID(), quick->id());

    ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
    // If the slow check had finished first, the following lines would test the wrong order, so the
    // test stops here.
    ASSERT_FALSE(slowSubscription->lastSyncedAt().has_value()) << "the slow check ended first";
    EXPECT_EQ(app.feedRowSubtitle(*slow), QStringLiteral("Syncing…"));
    EXPECT_NE(app.feedRowSubtitle(*quick), QStringLiteral("Syncing…"));
    // The mark goes back to the check that is still running and is not cleared when the quick one
    // ends.
    EXPECT_EQ(app.syncingFeedID(), slow->id());

    ASSERT_TRUE(spinUntil([&] { return ended == 2; }));
    // A first check records the items and queues none, so the row returns to the text it had
    // before.
    EXPECT_EQ(app.feedRowSubtitle(*slow), idle);
    EXPECT_EQ(app.syncingFeedID(), std::nullopt);
}

// A document that arrived whole but cannot be read is the feed's fault, not the connection's.
TEST_F(RSSTest, AFeedThatArrivesButCannotBeReadIsNotToldAsAConnectionProblem)
{
    serveFeed(QStringLiteral("/broken.xml"), "<rss><channel><title>Broken</title><item></channel></rss>");
    AppController& app = makeController();
    // The call returns a failure when it could not subscribe. Its documentArrived flag separates a
    // document that came but could not be read from one that did not come.
    const std::optional<AppController::SubscribeFailure> failure =
        TestSupport::await(app.subscribeToFeedURL(QUrl(url(QStringLiteral("/broken.xml"))), std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->documentArrived);

    // The same address again, this time through the search bar, to check the wording shown to the
    // user.
    app.setRssSearchQuery(url(QStringLiteral("/broken.xml")));
    app.submitRSSInput({});
    // submitRSSInput is not awaited, so its end is seen by the error appearing.
    ASSERT_TRUE(spinUntil([&] { return app.importError().has_value(); }));
    EXPECT_TRUE(app.importError()->startsWith(
        QStringLiteral("Couldn't subscribe to ") + url(QStringLiteral("/broken.xml")) +
        QStringLiteral(": The feed could not be read: the <item> element opened at line 1 "
                       "is closed by </channel>")))
        << app.importError()->toStdString();
    EXPECT_FALSE(app.importError()->contains(QStringLiteral("internet connection")))
        << app.importError()->toStdString();
    EXPECT_TRUE(
        app.importError()->endsWith(QStringLiteral("Check that it is the podcast's feed address, then try again.")));
    EXPECT_TRUE(subscriptions().empty());
}

// An item's notes are made into plain text, and their chapter lines read, before its episode is
// added: the episode comes with both, so nothing that grows with the notes is left to be done on
// the main thread once it is there.
TEST_F(RSSTest, AnItemsNotesAndTheirChapterLinesAreMadeBeforeItsEpisodeIsAdded)
{
    // CDATA keeps the XML parser from touching the entities, so decoding &amp; and &#228; is left
    // to the step that turns the notes into plain text. Two of the three text lines begin with a
    // time.
    serveFeed(QStringLiteral("/notes.xml"),
              feedXML(QStringLiteral("Notes Show"),
                      itemXML(QStringLiteral("notes-1"), QStringLiteral("With Notes"),
                              url(QStringLiteral("/media/one.mp3")), QStringLiteral("audio/mpeg"),
                              QStringLiteral("<description><![CDATA[<p>0:00 Welcome &amp; hello<br>4:10 The "
                                             "l&#228;the</p><p>More &lt;notes&gt;.</p>]]></description>"))));
    serveFile(QStringLiteral("/media/one.mp3"), toneMp3(), "audio/mpeg");
    AppController& app = makeController();
    // What the new episode holds at the moment it is added and selected.
    std::shared_ptr<const Episode::DescribedChapters> keptWhenAdded;
    QString descriptionWhenAdded;
    // Sender and receiver are the same object, so the slot runs inside the signal itself. It sees
    // the episode as it is at that moment, before later work could fill in what was missing.
    QObject::connect(&app, &AppController::selectedEpisodeIDsChanged, &app, [&] {
        for (const QUuid& id : app.selectedEpisodeIDs()) {
            if (const Episode* added = context().object<Episode>(id)) {
                keptWhenAdded = added->keptDescribedChapters();
                descriptionWhenAdded = added->episodeDescription();
            }
        }
    });
    TestSupport::await(app.subscribeToFeedURL(QUrl(url(QStringLiteral("/notes.xml"))), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return !episodes().empty() && jobsSettled(); }));

    // The <br> has become a line break and the entities have become characters.
    EXPECT_TRUE(descriptionWhenAdded.startsWith(QStringLiteral("0:00 Welcome & hello\n4:10 The läthe")))
        << descriptionWhenAdded.toStdString();
    ASSERT_NE(keptWhenAdded, nullptr) << "the chapter lines were left to be read on the main thread";
    // The kept lines must belong to exactly this description text, or they would have to be read
    // again.
    EXPECT_TRUE(keptWhenAdded->isFor(descriptionWhenAdded));
    // The closing paragraph has no time at its start and gives no chapter, which leaves two.
    ASSERT_EQ(keptWhenAdded->lines.size(), 2);
    EXPECT_EQ(keptWhenAdded->lines[0].chapter.title, QStringLiteral("Welcome & hello"));
    EXPECT_EQ(keptWhenAdded->lines[1].chapter.title, QStringLiteral("The läthe"));
    // 4:10 is 4 * 60 + 10 = 250 s, so 250000 ms.
    EXPECT_EQ(keptWhenAdded->lines[1].chapter.startMs, 250000);
}
