// Texts of megabytes, as the feed reader takes them, wherever a person meets them outside the
// episode pane: a feed's own description in its header and the items of a podcast browsed before
// subscribing. Each is shown at once, without holding the window.
#include "RoadFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>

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
