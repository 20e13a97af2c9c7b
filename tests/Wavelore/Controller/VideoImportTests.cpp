/*
 * Runs pasted links and queued YouTube downloads through an AppController and checks what they
 * leave behind: feeds, episodes, subscriptions, jobs, messages and files on disk. The scenario
 * decides how the downloader answers (metadata, a media file, or an exit code with an error line),
 * so it has to be in place before the import or job it is meant for starts. Work goes on
 * asynchronously: a test starts it, spins the event loop until its condition holds, and only then
 * looks at the results. Feed documents and kept jobs are written off the main thread, so
 * finishWrites comes before a feed document is read or a new controller starts from stored jobs.
 * Tests that loop over cases clear what the case before left, since the fixture's store lives on
 * through the whole test.
 */
#include "ImportFixture.h"

#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Models/ChannelSubscription.h"

using namespace Wavelore;
using namespace ImportFixture;

namespace {


// The ID and the link have to agree: the first test imports the link and expects this ID as the
// episode's source identifier.
const QString kVideoID = QStringLiteral("abcdefghijk");
const QString kVideoLink = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");

} // namespace

TEST_F(ImportTest, PastedVideoLinkBecomesAServedEpisodeOfItsChannelsFeed)
{
    setScenario(videoMetadata(), sineM4a(), QStringLiteral("m4a"));
    AppController& app = makeController();
    // The spaces and the newline stand for a careless copy. The episode's source URL is later
    // compared with the bare link, so the import has to trim them.
    clipboard.setText(QStringLiteral("  ") + kVideoLink + QStringLiteral(" \n"));
    app.pasteAndImport({});
    // Checked before the event loop is spun, so the field has to be emptied by the call itself and
    // not when the import ends.
    EXPECT_EQ(app.inputText(), QString());
    // Both halves are needed. An empty queue counts as settled, so jobsSettled could hold before
    // the link has led to a job, while an episode alone does not show that its job has ended.
    ASSERT_TRUE(spinUntil([&] { return !episodes().empty() && jobsSettled(); }));
    EXPECT_EQ(app.pendingImports(), 0);

    PodcastFeed* feed = feedTitled(QStringLiteral("Test Channel"));
    ASSERT_NE(feed, nullptr);
    Episode* episode = episodes().front();
    EXPECT_EQ(episode->feed(), feed);
    EXPECT_EQ(episode->title(), QStringLiteral("Test Video"));
    EXPECT_EQ(episode->sourceKind(), SourceKind::youtube);
    EXPECT_EQ(episode->sourceIdentifier(), kVideoID);
    EXPECT_EQ(episode->sourceURL(), kVideoLink);
    EXPECT_EQ(app.selectedFeedID(), feed->id());
    // The import moves the selection to its result, so the feed and exactly this one episode are
    // selected.
    EXPECT_EQ(app.selectedEpisodeIDs(), QSet<QUuid>{episode->id()});
    EXPECT_TRUE(queue().jobs().first()->phase().kind == DownloadJob::Phase::Kind::done);

    // The M4A became an MP3 whose length was measured (the metadata said 0 s).
    ASSERT_TRUE(episode->audioFileName().has_value());
    EXPECT_FALSE(episode->videoFileName().has_value());
    const QString audio = app.mediaURL(*episode, MediaKind::audio)->toLocalFile();
    EXPECT_TRUE(audio.endsWith(QStringLiteral(".mp3")));
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(audio), QStringList{QStringLiteral("audio")});
    // The first check ties the stored length to the file, the second ties it to the source tone of
    // about 3 s. A file cut short would pass the first, as both values would shrink together. The
    // tolerances leave room for the padding that MP3 encoding adds.
    EXPECT_NEAR(episode->durationSeconds(), TestSupport::ffprobeDuration(audio), 0.1);
    EXPECT_NEAR(episode->durationSeconds(), 3.0, 0.2);
    EXPECT_EQ(episode->audioByteLength(), QFileInfo(audio).size());
    // The exact listing proves that neither the M4A nor a partial file stays beside the MP3. The
    // extra parentheses around the expected list keep the macro from splitting its arguments at
    // the comma, which braces do not prevent.
    EXPECT_EQ(QDir(QFileInfo(audio).path()).entryList(QDir::Files),
              (QStringList{QFileInfo(audio).fileName(), QStringLiteral("thumbnail.jpg")}));
    EXPECT_EQ(episode->thumbnailFileName(), QStringLiteral("thumbnail.jpg"));
    // 320 by 180 gives about 1.778, so anything from roughly 1.768 to 1.788 passes.
    EXPECT_NEAR(episode->thumbnailAspectRatio(), 320.0 / 180.0, 0.01);

    // The channel's avatar is the feed's artwork, and the channel is remembered but not watched.
    EXPECT_EQ(feed->artworkFileName(), QStringLiteral("artwork.jpg"));
    EXPECT_EQ(feed->sourceArtworkURL(), pictureURL(QStringLiteral("avatar.jpg")));
    ASSERT_EQ(feed->subscriptions().size(), 1u);
    EXPECT_EQ(feed->subscriptions().front()->channelURL(),
              QStringLiteral("https://www.youtube.com/channel/UCtestchannel01"));
    EXPECT_FALSE(feed->subscriptions().front()->isEnabled());

    // The feed document lists the episode, and the local server serves ranges of its media.
    app.feedDidChange(feed);
    // The document is read back on the next line, so the write that feedDidChange led to has to be
    // finished first.
    finishWrites();
    const QJsonArray entries = TestSupport::feedparserEntries(libraryPath(feed->feedFileName()));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][QStringLiteral("title")].toString(), QStringLiteral("Test Video"));
    // Only the path of the published address is used. Joined to the local host and port, it shows
    // that the very path listeners get from the feed leads to the file.
    const QUrl enclosure(entries[0][QStringLiteral("enclosure")].toString());
    EXPECT_TRUE(enclosure.path().endsWith(QFileInfo(audio).fileName()));
    app.server().start();
    ASSERT_TRUE(app.server().isRunning());
    // The path goes in last on purpose. Its percent escapes, such as %20, look like place markers
    // to QString::arg, and a later arg call would replace them.
    const QString local =
        QStringLiteral("http://127.0.0.1:%1%2").arg(app.server().port()).arg(enclosure.path(QUrl::FullyEncoded));
    // The server that answers curl belongs to this same process, so curl is run through
    // runWhileServing. With --include the headers land in standard output ahead of the body, which
    // the checks below rely on, and --max-time ends a request that gets no answer.
    const TestSupport::ProcessResult curl = runWhileServing(
        QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"),
                                 QStringLiteral("30"), QStringLiteral("--include"), QStringLiteral("--range"),
                                 QStringLiteral("0-99"), local});
    ASSERT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
    const QByteArray answer = curl.standardOutput;
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 206")) << answer.left(200).toStdString();
    // Both ends of a byte range count, so 0-99 asks for 100 bytes, and the number after the slash
    // is the size of the whole file.
    EXPECT_TRUE(answer.contains(QStringLiteral("Content-Range: bytes 0-99/%1").arg(QFileInfo(audio).size()).toUtf8()));
    // The body starts after the blank line that ends the headers, and the 4 skips its "\r\n\r\n".
    // Comparing the whole rest with 100 bytes also fails when the server sends more than was asked
    // for.
    EXPECT_EQ(answer.mid(answer.indexOf("\r\n\r\n") + 4), TestSupport::readFile(audio).left(100));
}

TEST_F(ImportTest, ChannelAndPlaylistLinksSubscribe)
{
    // pickTarget says whether the feed named Picked is set as the import's target, and feedTitle
    // names the feed that has to end up with the subscription.
    struct Case {
        const char* name;
        QString link;
        QJsonObject info;
        bool pickTarget;
        QString feedTitle;
    };
    // Only the channel case carries this picture. The playlist case goes without one, so the loop
    // covers a feed with artwork and one without.
    const QJsonArray avatar{QJsonObject{{QStringLiteral("url"), pictureURL(QStringLiteral("avatar.jpg"))},
                                        {QStringLiteral("width"), 64}}};
    const QList<Case> cases{
        {"channel into its own feed", QStringLiteral("https://www.youtube.com/@somechannel"),
         QJsonObject{{QStringLiteral("channel"), QStringLiteral("Some Channel")},
                     {QStringLiteral("channel_id"), QStringLiteral("UCsomechannel")},
                     {QStringLiteral("thumbnails"), avatar}},
         false, QStringLiteral("Some Channel")},
        {"playlist into the picked feed", QStringLiteral("https://www.youtube.com/playlist?list=PLtestlist01"),
         QJsonObject{{QStringLiteral("title"), QStringLiteral("Best Of")}, {QStringLiteral("id"), QStringLiteral("PLtestlist01")}},
         true, QStringLiteral("Picked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller goes before the feeds it worked with are removed. The feeds have to go
        // because each pass adds its own Picked, and with two of that name feedTitled could return
        // the old one.
        controller.reset();
        for (PodcastFeed* feed : context().fetch<PodcastFeed>()) {
            context().remove(feed);
        }
        setScenario(c.info);
        AppController& app = makeController();
        PodcastFeed* picked = addFeed(QStringLiteral("Picked"));
        // The picked feed exists and is passed to submitImport in both cases, so the target set
        // here is what separates them: without it the channel gets a feed under its own name.
        if (c.pickTarget) {
            app.setTargetFeedID(picked->id());
        }
        app.setInputText(c.link);
        app.submitImport({picked});
        EXPECT_EQ(app.inputText(), QString());
        // The order of the conditions matters: the feed has to be found before its subscriptions
        // are asked for, as feedTitled gives null until the import has made it.
        ASSERT_TRUE(spinUntil([&] { return app.pendingImports() == 0 && feedTitled(c.feedTitle) &&
                                           !feedTitled(c.feedTitle)->subscriptions().empty(); }));
        PodcastFeed* feed = feedTitled(c.feedTitle);
        const ChannelSubscription* subscription = feed->subscriptions().front();
        EXPECT_TRUE(subscription->isEnabled());
        // The subscription keeps the link as it was entered, here the @somechannel form, although
        // the answer also names a channel ID. Importing a single video, as in the first test,
        // gives the channel/ID form instead.
        EXPECT_EQ(subscription->channelURL(), c.link);
        // Right after subscribing no baseline is recorded yet, and the empty queue checked below
        // shows that subscribing by itself downloads nothing.
        EXPECT_FALSE(subscription->baselineSourceIDsRaw().has_value());
        EXPECT_EQ(app.selectedFeedID(), feed->id());
        // Expected true for the channel, whose answer has thumbnails, and false for the playlist,
        // whose answer has none.
        EXPECT_EQ(feed->artworkFileName().has_value(), c.info.contains(QStringLiteral("thumbnails")));
        EXPECT_TRUE(queue().jobs().isEmpty());
    }
}

TEST_F(ImportTest, BadLinksEndWithOneClearLogLineAndLeaveNothing)
{
    // The scenario is what the downloader would answer. It stays empty for the first two cases,
    // whose messages are about the link itself. The message is looked for as a part of the log
    // line and of the error shown in the app.
    struct Case {
        const char* name;
        QString text;
        QJsonObject scenario;
        QString message;
    };
    const QJsonObject privatePlaylist{{QStringLiteral("exit"), 1},
                                      {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube:tab] PLprivate001: "
                                                                                "This playlist is private")}};
    const QJsonObject privateVideo{{QStringLiteral("exit"), 1},
                                   {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Private video")}};
    const QList<Case> cases{
        {"a link of another site", QStringLiteral("https://example.com/watch?v=abcdefghijk"), {},
         QStringLiteral("Paste a YouTube video, Shorts, or channel URL.")},
        {"a link that is no web link", QStringLiteral("file:///etc/passwd"), {},
         QStringLiteral("That does not look like a valid URL.")},
        {"a playlist of private videos", QStringLiteral("https://www.youtube.com/playlist?list=PLprivate001"),
         privatePlaylist, QStringLiteral("This playlist is private")},
        {"a private video", kVideoLink, privateVideo, QStringLiteral("Private video")},
    };
    // One controller serves all the cases, so only the scenario file is rewritten between them,
    // and whatever a case leaves in the controller would be seen by the next.
    AppController& app = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(scenarioPath, QJsonDocument(c.scenario).toJson());
        // Made anew in each pass, because the check below wants exactly one line for this case
        // alone.
        LogCapture log;
        TestSupport::await(app.importURL(QStringLiteral(" ") + c.text + QStringLiteral("\n"), std::nullopt));
        ASSERT_EQ(LogCapture::lines().size(), 1) << LogCapture::lines().join(QLatin1Char('\n')).toStdString();
        const QString line = LogCapture::lines().first();
        // The link was handed over with a space before it and a newline after it, yet the log has
        // to quote it without them.
        EXPECT_TRUE(line.startsWith(QStringLiteral("Wavelore URL import failed for \"") + c.text + QStringLiteral("\": ")))
            << line.toStdString();
        EXPECT_TRUE(line.contains(c.message)) << line.toStdString();
        // The person who pasted the link is told, too.
        ASSERT_TRUE(app.importError().has_value());
        EXPECT_TRUE(app.importError()->contains(c.message)) << app.importError()->toStdString();
        // Without this, the error of one case would still be set in the next and would satisfy its
        // has_value check even if that import reported nothing.
        app.setImportError(std::nullopt);
        EXPECT_EQ(app.pendingImports(), 0);
        EXPECT_TRUE(context().fetch<PodcastFeed>().empty());
        EXPECT_TRUE(filesUnderFeeds().isEmpty());
        EXPECT_TRUE(queue().jobs().isEmpty());
    }
}

TEST_F(ImportTest, CancelledJobLeavesNoEpisodeNoFilesAndNoFailureRow)
{
    // The point in the job at which the cancel arrives. Each needs its own way of holding the job
    // there long enough to be caught.
    enum class Stage { download, thumbnail, avatar };
    struct Case {
        const char* name;
        Stage stage;
    };
    for (const Case& c : {Case{"while downloading", Stage::download}, Case{"while fetching the thumbnail", Stage::thumbnail},
                          Case{"while fetching the channel avatar", Stage::avatar}}) {
        SCOPED_TRACE(c.name);
        // The case before kept its job for the next start and took it back once cancelled,
        // both written in order off the main thread: the next controller starts from what they
        // left once both are written.
        if (controller) {
            finishWrites();
        }
        controller.reset();
        QJsonObject extra;
        if (c.stage == Stage::download) {
            // Keeps the download from finishing before the cancel reaches it.
            extra.insert(QStringLiteral("download_sleep"), 30);
        }
        // For the two picture stages the answer is held back, so a request can be seen while its
        // picture is still on the way. The download stage needs no such delay.
        pictureDelayMs = c.stage == Stage::download ? 0 : 4000;
        setScenario(videoMetadata(), sineM4a(), QStringLiteral("m4a"), extra);
        AppController& app = makeController();
        PodcastFeed* feed = addFeed(QStringLiteral("Show"));
        app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *feed, ImportFormat::audio, std::nullopt, false);
        ASSERT_EQ(queue().jobs().size(), 1);
        // Held here because the queue is expected to drop the job once it is cancelled.
        const DownloadJobPtr job = queue().jobs().first();
        const QString waitedFor = c.stage == Stage::thumbnail ? QStringLiteral("/thumb.jpg") : QStringLiteral("/avatar.jpg");
        // The picture server's list of requests runs on through the cases. Counting from here
        // keeps an /avatar.jpg asked for in an earlier case from passing as this one's.
        const int requestsBefore = pictures.requests().size();
        ASSERT_TRUE(spinUntil([&] {
            // The first file on disk is the sign that the download is under way, and it also gives
            // the cancel something to clean up.
            if (c.stage == Stage::download) {
                return !filesUnderFeeds().isEmpty();
            }
            const auto& requests = pictures.requests();
            return std::any_of(requests.begin() + requestsBefore, requests.end(),
                               [&](const auto& request) { return request.url().path() == waitedFor; });
        }));
        queue().cancelJob(job);
        ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
        EXPECT_TRUE(episodes().empty());
        // A cancelled job leaves the queue altogether, unlike a failed one, which stays there with
        // its reason.
        EXPECT_TRUE(queue().jobs().isEmpty());
        EXPECT_TRUE(filesUnderFeeds().isEmpty()) << filesUnderFeeds().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(feed->artworkFileName().has_value());
    }
}

TEST_F(ImportTest, JobWhoseFeedIsDeletedFailsWithFeedNotFoundAndKeepsNoFiles)
{
    // Leaves time to delete the feeds while the first job is still downloading.
    QJsonObject extra{{QStringLiteral("download_sleep"), 2}};
    setScenario(videoMetadata(), sineM4a(), QStringLiteral("m4a"), extra);
    AppController& app = makeController();
    PodcastFeed* running = addFeed(QStringLiteral("Running"));
    PodcastFeed* waiting = addFeed(QStringLiteral("Waiting"));
    app.saveContext();
    app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *running, ImportFormat::audio, std::nullopt, false);
    app.enqueueYouTubeDownload(QStringLiteral("zyxwvutsrqp"), QUrl(QStringLiteral("https://www.youtube.com/watch?v=zyxwvutsrqp")),
                               *waiting, ImportFormat::audio, std::nullopt, false);
    // Waiting for a file means that the running job has something on disk when its feed goes, so
    // the empty listing at the end proves a cleanup and not merely that nothing was written.
    ASSERT_TRUE(spinUntil([&] { return !filesUnderFeeds().isEmpty(); }));
    // Both feeds are deleted without spinning the event loop in between, so neither job can move
    // on while only one of them is gone.
    app.deleteFeed(waiting);
    app.deleteFeed(running);
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    ASSERT_EQ(queue().jobs().size(), 2);
    for (const DownloadJobPtr& job : queue().jobs()) {
        EXPECT_EQ(job->phase().kind, DownloadJob::Phase::Kind::failed);
        EXPECT_EQ(job->phase().message, QStringLiteral("Feed not found"));
    }
    EXPECT_TRUE(episodes().empty());
    EXPECT_TRUE(filesUnderFeeds().isEmpty()) << filesUnderFeeds().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImportTest, AVideoIsQueuedOnceWhileActiveAndNeverWhenTheFeedHoldsIt)
{
    // The failure is needed here: a download that worked would give the feed the video, and the
    // last enqueue would then be refused for that reason.
    setScenario({}, {}, {}, QJsonObject{{QStringLiteral("exit"), 1}, {QStringLiteral("stderr"), QStringLiteral("ERROR: gone")}});
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    PodcastFeed* holding = addFeed(QStringLiteral("Holding"));
    // Same video ID, but in another feed. Holding refuses the video while Show accepts it below,
    // so the check looks at the feed asked for and not at the whole library.
    addEpisode(holding, QStringLiteral("Held"))->setSourceIdentifier(kVideoID);

    app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *holding, ImportFormat::audio, std::nullopt, false);
    EXPECT_TRUE(queue().jobs().isEmpty());
    app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *feed, ImportFormat::audio, std::nullopt, false);
    // Asked for as video this time, while the audio job is still active: a different format does
    // not make it a second job.
    app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *feed, ImportFormat::video, std::nullopt, false);
    ASSERT_EQ(queue().jobs().size(), 1);
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    const DownloadJobPtr failed = queue().jobs().first();
    EXPECT_EQ(failed->phase().kind, DownloadJob::Phase::Kind::failed);
    // "ERROR: gone" becomes "Gone.": the prefix is dropped, the first letter raised and a full
    // stop added.
    EXPECT_EQ(failed->phase().message, QStringLiteral("Gone.")) << "the downloader's reason, as a sentence";
    EXPECT_TRUE(filesUnderFeeds().isEmpty());

    // A failed job no longer holds the video back.
    app.enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *feed, ImportFormat::audio, std::nullopt, false);
    EXPECT_EQ(queue().jobs().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
}

TEST_F(ImportTest, SyncedVideoIsHiddenForTheDelayAndAnnouncedWithItsThumbnail)
{
    struct Case {
        const char* name;
        bool fromSync;
        qint64 delayMinutes;
        bool notificationsOn;
    };
    // Hidden needs a sync and a delay above zero; announced needs a sync and notifications
    // switched on. In order, the cases are hidden and announced, announced only, neither, and
    // neither: the pasted video ignores both the 180 minutes and the notification setting.
    const QList<Case> cases{{"synced, delayed", true, 180, true},
                            {"synced, no delay", true, 0, true},
                            {"synced, notifications off", true, 0, false},
                            {"pasted", false, 180, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        // A feed that already holds the video would refuse to queue it again, so the episode of
        // the case before has to go. The feed itself stays and is reused below.
        for (Episode* episode : episodes()) {
            context().remove(episode);
        }
        setScenario(videoMetadata(), sineM4a(), QStringLiteral("m4a"));
        preferences.setYoutubeRSSDelayMinutes(c.delayMinutes);
        preferences.setNewEpisodeNotificationsEnabled(c.notificationsOn);
        TestSupport::FakeNotifier notifier;
        int releaseSchedules = 0;
        AppServices made = services();
        made.notifier = &notifier;
        made.scheduleRSSRelease = [&releaseSchedules] { ++releaseSchedules; };
        // Built directly instead of through makeController, because the notifier and the release
        // callback have to be in the services before the controller is made.
        controller = std::make_unique<AppController>(made);
        PodcastFeed* feed = feedTitled(QStringLiteral("Show")) ? feedTitled(QStringLiteral("Show")) : addFeed(QStringLiteral("Show"));
        controller->enqueueYouTubeDownload(kVideoID, QUrl(kVideoLink), *feed, ImportFormat::audio,
                                           QStringLiteral("Listed title"), c.fromSync);
        ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
        ASSERT_EQ(episodes().size(), 1u);
        const Episode* episode = episodes().front();
        const bool hidden = c.fromSync && c.delayMinutes > 0;
        EXPECT_EQ(episode->isHiddenFromRSS(), hidden);
        EXPECT_EQ(releaseSchedules, hidden ? 1 : 0);
        if (hidden) {
            // 180 minutes are 10800 s. Exact equality works only because the time comes from the
            // fixture's clock, which must not move while the job runs.
            EXPECT_EQ(episode->rssReleaseAt(), clock.now().addSecs(c.delayMinutes * 60));
        }
        EXPECT_EQ(controller->selectedEpisodeIDs(), QSet<QUuid>{episode->id()});
        const bool announced = c.fromSync && c.notificationsOn;
        ASSERT_EQ(notifier.posted.size(), announced ? 1 : 0);
        if (announced) {
            const Platform::NotificationRequest& posted = notifier.posted.first();
            EXPECT_EQ(posted.title, QStringLiteral("Show"));
            // The title from the video's metadata wins over the "Listed title" given when the job
            // was queued.
            EXPECT_EQ(posted.body, QStringLiteral("Test Video"));
            EXPECT_EQ(posted.imagePath, controller->episodeThumbnailURL(*episode)->toLocalFile());
            // Compared as a UUID and not as text, so it does not matter whether the key is written
            // with braces.
            EXPECT_EQ(QUuid::fromString(posted.key), episode->id());
        }
        // The finished job is taken back from what the next start reads before that start.
        finishWrites();
        // The controller holds a pointer to notifier and a callback that refers to
        // releaseSchedules, both local to this pass, so it has to be destroyed before they go out
        // of scope.
        controller.reset();
    }
}

TEST_F(ImportTest, AddVideoJobGivesAnEpisodeItsVideoAndKeepsItsAudioOnFailure)
{
    AppController& app = makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("Talk"));
    episode->setSourceKindRaw(QStringLiteral("youtube"));
    episode->setSourceIdentifier(kVideoID);
    const QString audio = app.mediaURL(*episode, MediaKind::audio)->toLocalFile();
    // Recognisable bytes instead of real sound: the later comparisons only have to show that the
    // file was never rewritten, and nothing here plays it.
    TestSupport::writeFile(audio, "the episode's own audio");

    // Episodes that cannot take a video queue nothing.
    Episode* rss = addEpisode(feed, QStringLiteral("Item"));
    rss->setSourceKindRaw(QStringLiteral("rss"));
    rss->setSourceIdentifier(QStringLiteral("guid"));
    Episode* withoutID = addEpisode(feed, QStringLiteral("No id"));
    withoutID->setSourceKindRaw(QStringLiteral("youtube"));
    Episode* withVideo = addEpisode(feed, QStringLiteral("Has video"));
    withVideo->setSourceKindRaw(QStringLiteral("youtube"));
    withVideo->setSourceIdentifier(QStringLiteral("zyxwvutsrqp"));
    withVideo->setVideoFileName(QStringLiteral("v.mp4"));
    // Each is unfit for one reason: rss does not come from YouTube, withoutID has no source
    // identifier to fetch by, and withVideo already has a video file.
    for (const Episode* unfit : {rss, withoutID, withVideo}) {
        app.enqueueVideoDownload(*unfit);
    }
    EXPECT_TRUE(queue().jobs().isEmpty());

    // A failed download leaves the audio alone and nothing of its own.
    setScenario({}, {}, {}, QJsonObject{{QStringLiteral("exit"), 1}, {QStringLiteral("stderr"), QStringLiteral("ERROR: no")}});
    app.enqueueVideoDownload(*episode);
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    // Failed jobs stay in the queue, so the newest is read with last(); after the retry below,
    // first() would still give this failed one.
    EXPECT_EQ(queue().jobs().last()->phase().kind, DownloadJob::Phase::Kind::failed);
    EXPECT_EQ(TestSupport::readFile(audio), QByteArray("the episode's own audio"));
    EXPECT_EQ(QDir(QFileInfo(audio).path()).entryList(QDir::Files), QStringList{QFileInfo(audio).fileName()});

    // Two seconds of test picture with a tone, small enough to encode quickly. It needs both
    // streams, because the check on the stored video expects video followed by audio.
    const QString movie = TestSupport::fixtureMedia(
        QStringLiteral("import-clip.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x96:rate=25:duration=2"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=2"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    setScenario({}, movie, QStringLiteral("mp4"));
    app.enqueueVideoDownload(*episode);
    ASSERT_TRUE(spinUntil([&] { return jobsSettled(); }));
    EXPECT_EQ(queue().jobs().last()->phase().kind, DownloadJob::Phase::Kind::done);
    ASSERT_TRUE(episode->videoFileName().has_value());
    const QString video = app.mediaURL(*episode, MediaKind::video)->toLocalFile();
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(video), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
    EXPECT_EQ(episode->videoByteLength(), QFileInfo(video).size());
    EXPECT_EQ(TestSupport::readFile(audio), QByteArray("the episode's own audio"));
    finishWrites();
    // Unlike the first test, this one never calls feedDidChange, so the document has to come from
    // the app's own handling of the changes.
    EXPECT_TRUE(QFileInfo::exists(libraryPath(feed->feedFileName())));
}

// Neither an own downloader nor one that can be installed nor one on PATH: the pasted link says
// so where it was pasted, without claiming a bundled copy.
TEST_F(ImportTest, APastedVideoLinkWithoutAnyDownloaderSaysWhatToInstall)
{
    TestSupport::FakeHttpServer release;
    // Answers every request with 404, so an attempt to fetch the downloader from this address
    // finds nothing to install.
    release.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(404, "missing");
    });
    settings.setString(Wavelore::ToolManager::releaseBaseURLKey(), release.baseUrl());
    // With the installed copy removed, the release server giving nothing and PATH pointing at an
    // empty folder, each way to a downloader is closed. All three are needed, since one left open
    // could let the import go ahead.
    QFile::remove(Wavelore::ToolManager::shared().toolLocation());
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", emptyBin.path().toUtf8());
    // Made only after PATH has been changed, so the controller cannot have found a downloader
    // earlier.
    AppController& app = makeController();
    TestSupport::await(app.importURL(kVideoLink, std::nullopt));
    // Restored before the first ASSERT, which returns from the test when it fails and would
    // otherwise leave the whole process, later tests included, without its PATH. It cannot come
    // earlier either, as the import may look for the tool until await returns.
    qputenv("PATH", savedPath);
    ASSERT_TRUE(app.importError().has_value());
    // The wording is taken from ToolManager, so this check follows any change to it; the next one
    // separately rules out a mention of a bundled copy.
    EXPECT_EQ(*app.importError(), Wavelore::ToolManager::missingToolMessage());
    EXPECT_FALSE(app.importError()->contains(QStringLiteral("bundled")));
    EXPECT_EQ(app.pendingImports(), 0);
    EXPECT_TRUE(queue().jobs().isEmpty());
}
