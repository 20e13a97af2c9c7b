// Texts of megabytes, as the feed reader takes them, wherever a person meets them outside the
// episode pane: a feed's own description in its header, the items of a podcast browsed before
// subscribing, and the episode a subscription makes. Each is shown at once, without holding the
// window.
#include "RoadFixture.h"
#include "ThreadAllocations.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"

#include "Platform/Memory.h"
#include "support/MainThreadHolds.h"
#include "support/OwnedProcess.h"

#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace Wavelore;
using RoadFixture::RoadTest;
using Server = TestSupport::FakeHttpServer;

namespace {

constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;

// The notes as a feed writes them: paragraphs of HTML.
QString asHTML(const QString& notes)
{
    return QStringLiteral("<p>") + notes.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("</p><p>")) +
           QStringLiteral("</p>");
}

QByteArray podcastFeed(const QString& description)
{
    return (QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Long Reads</title><description>Long notes</description>
<item><guid>long-1</guid><title>All the Notes</title><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate>
<description><![CDATA[)") +
            description + QStringLiteral(R"(]]></description>
<enclosure url="http://127.0.0.1:1/long.mp3" type="audio/mpeg" length="1000"/></item>
<item><guid>short-1</guid><title>A Short One</title><pubDate>Mon, 01 Jan 2024 08:00:00 GMT</pubDate>
<description>Only a line.</description>
<enclosure url="http://127.0.0.1:1/short.mp3" type="audio/mpeg" length="1000"/></item>
</channel></rss>)"))
        .toUtf8();
}

} // namespace

class RoadLongText : public RoadTest {
protected:
    // A library in use: 10,000 episodes in ten feeds, every other one a video whose watch for new
    // sponsor segments has ended, each looked at by the processing before.
    void fillLibraryOfTenThousandEpisodes()
    {
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        for (int f = 0; f < 10; ++f) {
            auto made = std::make_unique<PodcastFeed>();
            made->setTitle(QStringLiteral("Feed %1").arg(f));
            made->setSlug(QStringLiteral("feed-%1").arg(f));
            made->setSortIndex(f);
            PodcastFeed* feed = context().insert(std::move(made));
            for (int e = 0; e < 1000; ++e) {
                Episode* episode = addEpisode(feed, QStringLiteral("Episode %1 of feed %2").arg(e).arg(f), e);
                const QDateTime created = start.addSecs(60LL * (f * 1000 + e));
                episode->setCreatedAt(created);
                episode->setPublishedAt(created);
                if (e % 2 == 0) {
                    episode->setSourceKindRaw(QStringLiteral("youtube"));
                    episode->setSourceIdentifier(QStringLiteral("video%1x%2").arg(f).arg(e));
                    episode->setSponsorCheckedAt(created.addDays(1));
                }
                EpisodeChapters looked;
                looked.ownChaptersTaken = true;
                episode->setChapterList(looked);
            }
        }
        context().save();
    }

    // Serves podcast documents from a server of its own on 127.0.0.1, so that sending megabytes
    // costs this thread nothing; their sound comes from `sound`. Each podcast is named: its
    // document's title, its items' guids and its address (returned) carry the name, and its
    // newest item carries `notes` characters of HTML notes with inline markup.
    QString servePodcast(const QString& name, qsizetype notes, const TestSupport::FakeHttpServer& sound)
    {
        return servePodcastWith(name, notesWithInlineMarkup(notes), sound);
    }
    // The same, with the newest item's notes as given.
    QString servePodcastWith(const QString& name, const QString& notes, const TestSupport::FakeHttpServer& sound)
    {
        if (!m_documentServer) {
            m_documentServer = std::make_unique<TestSupport::OwnedProcess>();
            m_documentServer->setProcessChannelMode(QProcess::SeparateChannels);
            m_documentServer->start(TestSupport::python3(),
                                    {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                     QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("--directory"), m_documents.path(), QStringLiteral("0")});
            QString said;
            EXPECT_TRUE(runUntil([&] {
                said += QString::fromUtf8(m_documentServer->readAllStandardOutput());
                return said.contains(QStringLiteral(")"));
            })) << said.toStdString();
            m_documentBase = QStringLiteral("http://127.0.0.1:%1/")
                                 .arg(QRegularExpression(QStringLiteral("port (\\d+)")).match(said).captured(1));
        }
        QByteArray document = podcastFeed(notes);
        document.replace("<title>Long Reads</title>", "<title>" + name.toUtf8() + "</title>")
            .replace("<guid>long-1</guid>", "<guid>" + name.toUtf8() + "-1</guid>")
            .replace("<guid>short-1</guid>", "<guid>" + name.toUtf8() + "-2</guid>")
            .replace("http://127.0.0.1:1/", sound.baseUrl().toUtf8() + '/');
        const QString file = QString(name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".xml");
        TestSupport::writeFile(m_documents.filePath(file), document);
        return m_documentBase + file;
    }

    // Notes as a publisher's feed writes them with inline markup: bold words, links and entities
    // in paragraphs, to about `characters`.
    static QString notesWithInlineMarkup(qsizetype characters)
    {
        const QString paragraph = QStringLiteral(
            "<p>We talk about <b>lathes</b>, <a href=\"https://turning.example/chucks\">chucks</a> &amp; the "
            "patience of turning <i>green</i> wood &ndash; and why a gouge&#8217;s bevel rubs. Then more "
            "about <b>sharpening</b>, <a href=\"https://turning.example/jigs\">jigs</a> &amp; grinders.</p>\n");
        QString notes;
        notes.reserve(characters + paragraph.size());
        while (notes.size() < characters) {
            notes += paragraph;
        }
        return notes;
    }

    // Notes as publishers write them, in each shape, to about `characters`; each begins "We talk
    // about lathes".
    enum class Shape { inlineMarkup, plainLines, oneParagraph, onePlainLine, oneList };
    static QString notesShaped(Shape shape, qsizetype characters)
    {
        if (shape == Shape::inlineMarkup) {
            return notesWithInlineMarkup(characters);
        }
        const QString sentence = QStringLiteral("We talk about lathes, chucks and the patience of turning green wood. ");
        const struct {
            Shape shape;
            QString open, each, close;
        } forms[] = {
            {Shape::plainLines, {}, sentence + sentence + sentence + u'\n', {}},
            {Shape::oneParagraph, QStringLiteral("<p>"), sentence, QStringLiteral("</p>")},
            {Shape::onePlainLine, {}, sentence, {}},
            {Shape::oneList, QStringLiteral("<ul>\n"), QStringLiteral("<li>") + sentence + QStringLiteral("</li>\n"),
             QStringLiteral("</ul>")},
        };
        for (const auto& form : forms) {
            if (form.shape == shape) {
                QString notes = form.open;
                notes.reserve(characters + form.each.size() + form.close.size());
                while (notes.size() < characters) {
                    notes += form.each;
                }
                return notes + form.close;
            }
        }
        return {};
    }

    // A server whose every answer is a short MP3.
    static void serveSound(TestSupport::FakeHttpServer& sound)
    {
        sound.setHandler([](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(200, TestSupport::readFile(RoadFixture::toneMp3(2)), "audio/mpeg");
        });
    }

    // Whether the podcast's library feed holds its first episode and no job is left.
    bool subscribed(const QString& name)
    {
        PodcastFeed* feed = feedTitled(name);
        return feed && !feed->episodes().empty() && jobsSettled();
    }

    QTemporaryDir m_documents;
    std::unique_ptr<TestSupport::OwnedProcess> m_documentServer;
    QString m_documentBase;

    // The feed with its header on screen, once the program's start-up work and the feed's
    // document are done: what is measured next is the window.
    FeedHeader& showFeed(PodcastFeed* feed)
    {
        app().setSelectedFeedID(feed->id());
        EXPECT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        mainWindow()->grab();
        return mainWindow()->feedDetail().header();
    }
};

// A feed whose description runs to megabytes shows its first two lines in the header at once:
// selecting the feed and narrowing the window cost the window a moment.
TEST_F(RoadLongText, AFeedWithAMegabyteDescriptionIsShownWithoutHoldingTheWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString notes = RoadFixture::longShowNotes(kTwelveMegabytes);
    PodcastFeed* brief = app().findOrCreateFeed(QStringLiteral("Brief"));
    PodcastFeed* lengthy = app().findOrCreateFeed(QStringLiteral("Long Reads"));
    lengthy->setFeedDescription(notes);
    context().save();
    showFeed(brief);
    MainWindow& main = *mainWindow();

    EXPECT_LT(millisecondsShowing(main, [&] { app().setSelectedFeedID(lengthy->id()); }), 100.0);
    const QLabel& shown = main.feedDetail().header().descriptionLabel();
    ASSERT_TRUE(shown.isVisible());
    EXPECT_TRUE(notes.startsWith(shown.text())) << "the description's own start is shown";
    EXPECT_LT(millisecondsShowing(main, [&] { main.resize(main.width() - 160, main.height()); }), 100.0);
}

// Browsing a podcast whose item carries notes of megabytes lists and draws the items at once,
// each with the start of its notes, and keeps the window as quick while it scrolls and narrows.
TEST_F(RoadLongText, APodcastWithMegabyteNotesIsBrowsedWithoutHoldingTheWindow)
{
    const QString notes = RoadFixture::longShowNotes(kTwelveMegabytes);
    const QByteArray document = podcastFeed(asHTML(notes));
    Server podcast;
    podcast.setHandler(
        [&document](const Server::Request&) { return Server::text(200, document, "application/rss+xml"); });
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Long Reads"));
    auto made = std::make_unique<ChannelSubscription>();
    made->setSourceKindRaw(QStringLiteral("rss"));
    made->setChannelName(QStringLiteral("Long Reads"));
    made->setChannelURL(podcast.baseUrl() + QStringLiteral("/feed.xml"));
    ChannelSubscription* subscription = context().insert(std::move(made));
    subscription->setFeed(feed);
    context().save();
    FeedHeader& header = showFeed(feed);
    ASSERT_TRUE(runUntil([&] { return header.subscriptionRows().size() == 1; }));

    header.subscriptionRows().front()->browseButton().click();
    RSSBrowserView* browser = nullptr;
    ASSERT_TRUE(runUntil([&] {
        browser = qobject_cast<RSSBrowserView*>(mainWindow()->subscriptionBrowser());
        return browser && browser->content() == QStringLiteral("list");
    }));
    ASSERT_EQ(browser->model().rowCount(), 2);
    const QString start = browser->model().index(0).data(RSSBrowserModel::DescriptionRole).toString();
    EXPECT_FALSE(start.isEmpty());
    EXPECT_TRUE(notes.startsWith(start.left(200))) << start.left(200).toStdString();

    QListView* rows = browser->findChild<QListView*>();
    ASSERT_NE(rows, nullptr);
    EXPECT_LT(millisecondsShowing(*browser, [] {}), 100.0);
    EXPECT_LT(millisecondsShowing(*browser, [&] { rows->verticalScrollBar()->setValue(1); }), 100.0);
    EXPECT_LT(millisecondsShowing(*browser, [&] { browser->resize(browser->width() + 120, browser->height()); }),
              100.0);
}

// Subscribing to a podcast whose newest item carries 12 MB of notes, in a library of 10,000
// episodes, in every shape publishers give them (HTML with inline markup, lines of plain text, one
// paragraph of HTML, one plain line, one list), holds the window no longer than subscribing to the
// same podcast with notes of 5 KB in the same shape, and never longer than 50 ms: the notes'
// texts, the episode pane that shows the new episode and the tray menu's list of recent episodes
// cost the main thread nothing that grows with the notes or the library, and the thread never
// sleeps on what the pool does with the notes' memory (handing it back once the work is over).
TEST_F(RoadLongText, SubscribingToTwelveMegabytesOfNotesInEveryShapeHoldsTheWindowNoLongerThanTheirFiveKilobyteTwin)
{
    fillLibraryOfTenThousandEpisodes();
    Server sound;
    serveSound(sound);
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    mainWindow()->grab();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    // The longest holds of a subscription, until its episode is made, shown and written and the
    // memory its work freed is handed back, which the program does on the pool a few seconds
    // after the work: the main thread's processor time in one turn, and the time it slept in
    // one turn (on a lock the pool holds, say), without its waits for a processor.
    struct Holds {
        double processor;
        double asleep;
        long allocations; // the most the main thread asked of the allocator in one turn
    };
    const auto longestHolds = [&](const QString& name, const QString& notes) {
        const QString address = servePodcastWith(name, notes, sound);
        TestSupport::MainThreadHolds probe(&RoadFixture::threadAllocations);
        const int releases = Platform::finishedMemoryReleases();
        probe.start();
        EXPECT_FALSE(TestSupport::await(app().subscribeToFeedURL(QUrl(address), std::nullopt)));
        EXPECT_TRUE(runUntil([&] { return subscribed(name); }));
        TestSupport::await(app().feedWritesFinished());
        EXPECT_TRUE(runUntil([&] { return Platform::finishedMemoryReleases() > releases; }));
        settle();
        probe.stop();
        return Holds{probe.longestProcessorMs(), probe.longestAsleepMs(), probe.mostCounted()};
    };
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {
        {"HTML with inline markup", Shape::inlineMarkup}, {"lines of plain text", Shape::plainLines},
        {"one paragraph of HTML", Shape::oneParagraph},   {"one plain line", Shape::onePlainLine},
        {"one list", Shape::oneList},
    };
    int podcasts = 0;
    for (const auto& [shapeName, shape] : shapes) {
        SCOPED_TRACE(shapeName);
        const QString twin = notesShaped(shape, 5 * 1024);
        const QString notes = notesShaped(shape, kTwelveMegabytes);
        // The twin goes first and again after: the library's own work on a subscription, twice.
        // A thread's processor time on a busy machine also counts moments its processor was
        // taken away while the thread was current (tens of milliseconds at times, in no work of
        // ours). Its sleeps grow with the load too: a thread of the pool it waits on (for an
        // arena's lock, say) may itself stand waiting for a processor, which the probe leaves
        // out, and the pool's hand-back of the notes' memory a few seconds after the work takes
        // longer on a busy machine, so a turn that needs the same arena meanwhile sleeps longer.
        // So the three subscriptions are tried again with fresh podcasts, up to five times: work
        // that grows with the notes holds the window in every try. What the main thread asks of
        // the allocator in one turn, which no load changes, is judged against the twin's too:
        // work on the notes in the window's turns shows there in every try.
        std::string tries;
        bool held = true;
        for (int round = 1; round <= 5 && held; ++round) {
            const int n = ++podcasts;
            const Holds twinFirst = longestHolds(QStringLiteral("Twin %1 A").arg(n), twin);
            const Holds longNotes = longestHolds(QStringLiteral("Long %1").arg(n), notes);
            const Holds twinAgain = longestHolds(QStringLiteral("Twin %1 B").arg(n), twin);
            // The notes' document still comes over the network into this thread, in the blocks
            // the network layer hands over: a block is taken as it is, blocks left to pile up
            // are copied (the reply's read buffer at most), which a slow machine does in a few
            // milliseconds.
            const double twinWorked = std::max(twinFirst.processor, twinAgain.processor);
            // A busy disk puts the thread to sleep now and then in the twin's subscriptions too.
            const double twinSlept = std::max(twinFirst.asleep, twinAgain.asleep);
            const long twinAsked = std::max(twinFirst.allocations, twinAgain.allocations);
            held = longNotes.processor > 1.2 * twinWorked + 10.0 || longNotes.processor > 50.0 ||
                   longNotes.asleep > std::max(1.2 * twinSlept + 10.0, 50.0) ||
                   longNotes.allocations > twinAsked + twinAsked / 5 + 500;
            tries += QStringLiteral(" %1 ms worked and %2 ms asleep, %7 allocations, against %3/%4/%8 and %5/%6/%9;")
                         .arg(longNotes.processor)
                         .arg(longNotes.asleep)
                         .arg(twinFirst.processor)
                         .arg(twinFirst.asleep)
                         .arg(twinAgain.processor)
                         .arg(twinAgain.asleep)
                         .arg(longNotes.allocations)
                         .arg(twinFirst.allocations)
                         .arg(twinAgain.allocations)
                         .toStdString();

            PodcastFeed* subscribedFeed = feedTitled(QStringLiteral("Long %1").arg(n));
            ASSERT_NE(subscribedFeed, nullptr);
            Episode* made = subscribedFeed->episodes().front();
            // A list's plain text begins with its first item's bullet.
            EXPECT_TRUE(made->episodeDescription().left(64).contains(QStringLiteral("We talk about lathes, chucks")))
                << made->episodeDescription().left(120).toStdString();
            EXPECT_GT(made->episodeDescription().size(), 6 * 1024 * 1024);
            EXPECT_TRUE(app().selectedEpisodeIDs().contains(
                feedTitled(QStringLiteral("Twin %1 B").arg(n))->episodes().front()->id()));
        }
        EXPECT_FALSE(held) << "the 12 MB notes held the window longer than their twin's, or than 50 ms, or asked more of "
                              "the allocator in one turn, in every try:"
                           << tries;
    }
}

// Started again over a library of 10,000 episodes and subscribed to a podcast with 12 MB of notes
// about 10 s later, the program's refresh of sponsor segments 15 s after its start goes through
// the library in short steps beside the subscription's work, asking the allocator for next to
// nothing per episode: on a busy machine the thread pool holds the allocator's lock often, and
// each allocation of the main thread may wait for it.
TEST_F(RoadLongText, TheStartUpSponsorRefreshBesideASubscriptionHoldsTheWindowOnlyInShortSteps)
{
    fillLibraryOfTenThousandEpisodes();
    Server sound;
    serveSound(sound);
    preferences.setHasCompletedOnboarding(true);
    // What the refresh asks of the allocator is counted, which a busy machine does not change;
    // the processor time of the longest hold also counts moments the thread's processor was
    // taken away (tens of milliseconds at times), so the start is tried again, up to three times:
    // work of ours that holds the window does so in every try.
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        if (round == 1) {
            startProgram();
        } else {
            restart();
        }
        const QString name = QStringLiteral("Long %1").arg(round);
        const QString address = servePodcast(name, kTwelveMegabytes, sound);
        ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        // Each turn of the loop while the first refresh runs, and the whole time until both are over.
        TestSupport::MainThreadHolds refreshing(&RoadFixture::threadAllocations);
        TestSupport::MainThreadHolds probe;
        EpisodeProcessor& processor = program->processor();
        int refreshes = 0;
        QObject measuring; // the connection goes with this round's probes
        QObject::connect(&processor, &EpisodeProcessor::isRefreshingSponsorSegmentsChanged, &measuring, [&] {
            if (processor.isRefreshingSponsorSegments() && ++refreshes == 1) {
                refreshing.start();
            } else if (!processor.isRefreshingSponsorSegments() && refreshes == 1) {
                refreshing.stop();
            }
        });
        probe.start();
        clock.advance(std::chrono::seconds(10));
        bool asked = false;
        [](AppController& app, QString address, bool& asked) -> QCoro::Task<> {
            co_await app.subscribeToFeedURL(QUrl(address), std::nullopt);
            asked = true;
        }(app(), address, asked);
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(runUntil([&] {
            return refreshes > 0 && !processor.isRefreshingSponsorSegments() && asked && subscribed(name);
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        held = probe.stop() > 50.0;
        tries += QStringLiteral(" %1 ms;").arg(probe.longestProcessorMs()).toStdString();

        if (RoadFixture::threadAllocationsCounted()) {
            EXPECT_LE(refreshing.mostCounted(), 5000) << "allocations of the main thread in one turn of the refresh";
        }
    }
    EXPECT_FALSE(held) << "the window was held longer than 50 ms in every try:" << tries;
}

// A feed title longer than the header is wide shows on its one line as far as it fits, the rest
// given as "…", also after the window narrows; a screen reader still reads the whole title.
TEST_F(RoadLongText, AFeedTitleLongerThanTheHeaderIsShortenedWithAnEllipsisOnItsOneLine)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString title = QStringLiteral("Gärten – 庭の話 ✿ “Roses”: conversations about gardens, old and new, told by "
                                         "the people who keep them through every season");
    PodcastFeed* feed = app().findOrCreateFeed(title);
    context().save();
    MainWindow& main = *mainWindow();
    main.resize(1280, 760);
    app().setSelectedFeedID(feed->id());
    settle();
    main.grab();

    const FeedHeader& header = main.feedDetail().header();
    const QLabel& shown = header.titleLabel();
    const auto expectShortenedWithin = [&] {
        const QString text = shown.text();
        EXPECT_TRUE(text.endsWith(QStringLiteral("…"))) << text.toStdString();
        EXPECT_TRUE(title.startsWith(text.chopped(1))) << "the title's own start: " << text.toStdString();
        EXPECT_LE(QFontMetrics(shown.font()).horizontalAdvance(text), shown.contentsRect().width());
        EXPECT_LE(shown.mapTo(&header, shown.rect().topRight()).x(), header.rect().right()) << "the line is cut";
    };
    expectShortenedWithin();
    EXPECT_EQ(shown.accessibleName().toStdString(), title.toStdString());

    main.resize(main.width() - 160, main.height());
    settle();
    main.grab();
    expectShortenedWithin();
}
