// The feed column in depth: a feed's header with its subscriptions, the search results across
// feeds, and the channel upload browser over a canned listing (the test support's stand-in
// for the downloader; thumbnails from a server on 127.0.0.1).
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Views/Browsers/ChannelBrowserView.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>

using namespace Wavelore;

namespace {

// Builds a subscription, inserts it and then ties the stored record to its feed. It does not save,
// so callers do that once their scene is complete. The returned record is what the two browser
// scenes pass to setViewingChannel; the header scene has no use for it.
ChannelSubscription* addSubscription(Library& library, PodcastFeed* feed, const QString& kind, const QString& name,
                                     const QString& url, bool enabled)
{
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setSourceKindRaw(kind);
    subscription->setChannelName(name);
    subscription->setChannelURL(url);
    subscription->setIsEnabled(enabled);
    ChannelSubscription* added = library.container->mainContext().insert(std::move(subscription));
    added->setFeed(feed);
    return added;
}

// Makes a JPEG whose colours depend on the seed alone, so the same number gives the same picture
// on every run. Hues step by 47 degrees and wrap at 360: seed 1 runs from hue 47 to 107, seed 8
// starts at 376 - 360 = 16.
QByteArray thumbnail(int seed)
{
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 180);
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 140, 210));
    gradient.setColorAt(1, QColor::fromHsv((seed * 47 + 60) % 360, 160, 120));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named, as a buffer has no file extension to take it from.
    image.save(&buffer, "JPEG");
    return bytes;
}

// A podcast feed: items with and without pictures, numbers and descriptions, one video.
QByteArray podcastFeed(const QString& base)
{
    QString items;
    // Zero or false means the element is left out of the item: a season of 0 drops the episode
    // number too, and 0 minutes drops the duration. An empty description is still written, as an
    // empty element.
    const struct {
        const char* title;
        const char* description;
        int season;
        int episode;
        int minutes;
        bool picture;
        bool video;
    } entries[] = {
        {"The Fall of Rome, Told by Its Coins", "What the mints tell us about an empire running out of silver.", 3, 12,
         58, true, false},
        {"Maps on Film", "A short film about the people who drew the first survey maps.", 3, 11, 24, false, true},
        {"Listener Questions", "", 0, 0, 41, true, false},
        {"The Library of Alexandria Was Not One Fire",
         "Myths, sources, and a slow decline rather than a single night of flames.", 3, 10, 66, true, false},
        {"Bonus: Reading List", "Books mentioned this season.", 0, 0, 0, false, false},
    };
    // Serves as the item's number as well as its date step: it goes into the guid, the picture's
    // path and the enclosure's name. The third entry is therefore "item-3", the identifier the
    // podcast scene gives its imported episode.
    int day = 1;
    for (const auto& e : entries) {
        // Dates fall three days per item, from 17 December for the first to 5 December for the
        // fifth; a seventh item would ask for day -1, which is no valid date. Titles and
        // descriptions go in unescaped, and later arg() calls also look through text already
        // inserted, so entries must hold neither markup characters nor anything like %3.
        QString item =
            QStringLiteral("<item><title>%1</title><guid>item-%2</guid>"
                           "<pubDate>%3</pubDate><description>%4</description>")
                .arg(QString::fromUtf8(e.title))
                .arg(day)
                .arg(QDateTime(QDate(2025, 12, 20 - day * 3), QTime(8, 0), Qt::UTC).toString(Qt::RFC2822Date))
                .arg(QString::fromUtf8(e.description));
        if (e.season) {
            item += QStringLiteral("<itunes:season>%1</itunes:season><itunes:episode>%2</itunes:episode>")
                        .arg(e.season)
                        .arg(e.episode);
        }
        if (e.minutes) {
            // Written in seconds: 58 minutes become 3480.
            item += QStringLiteral("<itunes:duration>%1</itunes:duration>").arg(e.minutes * 60);
        }
        if (e.picture) {
            // The number in the path becomes the seed of thumbnail(). Items 1, 3 and 4 have
            // pictures and ask for 5, 15 and 20, which start at hues 235, 345 and 220.
            item += QStringLiteral("<itunes:image href=\"%1/%2\"/>").arg(base).arg(day * 5);
        }
        // The extension and the media type hang on the same flag and have to agree.
        item += QStringLiteral("<enclosure url=\"%1/item%2.%3\" type=\"%4\" length=\"1000\"/></item>")
                    .arg(base)
                    .arg(day)
                    .arg(e.video ? QStringLiteral("mp4") : QStringLiteral("mp3"))
                    .arg(e.video ? QStringLiteral("video/mp4") : QStringLiteral("audio/mpeg"));
        items += item;
        ++day;
    }
    // The itunes prefix must be declared here for the items' itunes elements to be valid, and the
    // bytes are UTF-8 as the first line of the XML states.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                          "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>"
                          "<title>History Hour</title><description>Old things, told slowly.</description>%1"
                          "</channel></rss>")
        .arg(items)
        .toUtf8();
}

} // namespace

// Runs five scenes, each in a block with a library folder of its own, so what one scene adds
// cannot appear in another's picture. A scene seeds the feeds, adds its records, saves, and only
// then asks for the main window.
int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    // Declared outside the scenes so that it outlives their windows, whose picture and feed
    // addresses point at it.
    TestSupport::FakeHttpServer pictures;
    // The base address is asked for on each feed request, so the feed's picture and enclosure
    // links lead back to this same server.
    pictures.setHandler([&pictures](const TestSupport::FakeHttpServer::Request& request) {
        if (request.url().path() == QStringLiteral("/feed.xml")) {
            return TestSupport::FakeHttpServer::text(200, podcastFeed(pictures.baseUrl()), "application/rss+xml");
        }
        // Any other path counts as a picture number: "/15" gives seed 15, and a path that is no
        // number gives 0.
        return TestSupport::FakeHttpServer::text(200, thumbnail(request.url().path().mid(1).toInt()), "image/jpeg");
    });
    {
        Library library(session.dataHome() + QStringLiteral("/header"));
        // Has to come first: the next line dereferences the selected feed's id and relies on the
        // seeding to have left a feed selected.
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
        feed->setFeedDescription(QStringLiteral("Talks from the conferences we could not attend, gathered from their "
                                                "channels and listened to on the way."));
        addSubscription(library, feed, QStringLiteral("youtube"), QStringLiteral("Interface Days"),
                        QStringLiteral("https://www.youtube.com/@interfacedays"), true);
        addSubscription(library, feed, QStringLiteral("youtube"), QStringLiteral("Build Systems Meetup — 2025 talks"),
                        QStringLiteral("https://www.youtube.com/playlist?list=PLbuild2025"), true);
        // The one disabled subscription, and the one feed among two channels, so the header shows
        // both states and both kinds.
        addSubscription(library, feed, QStringLiteral("rss"), QStringLiteral("Östra Arkivet"),
                        QStringLiteral("https://example.com/archive.xml"), false);
        library.container->mainContext().save();
        MainWindow& window = library.mainWindow();
        session.save(window, QStringLiteral("FeedDetail-header"), 1280, 760);
    }
    {
        // A title longer than the header is wide.
        Library library(session.dataHome() + QStringLiteral("/longTitle"));
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
        // Mixes accented letters, Japanese, a symbol and curly quotes, so the shortened or wrapped
        // title also has to cope with several scripts.
        feed->setTitle(QStringLiteral("Gärten – 庭の話 ✿ “Roses”: conversations about gardens, old and new, told "
                                      "by the people who keep them through every season"));
        library.container->mainContext().save();
        MainWindow& window = library.mainWindow();
        session.save(window, QStringLiteral("FeedDetail-longTitle"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/search"));
        seedFeeds(library);
        // Found by its title among the seeded feeds. The episodes below need it, so the name must
        // stay in step with what seedFeeds creates.
        PodcastFeed* news = nullptr;
        for (PodcastFeed* feed : library.controller->feedsInDisplayOrder()) {
            if (feed->title() == QLatin1String("Morning News")) {
                news = feed;
            }
        }
        // The three episodes hold the search word in different places: at the start of a short
        // title, with a capital; inside "redesigned" late in a long title; and, for the third,
        // only deep in its description.
        library.addEpisode(news, QStringLiteral("Designing cities for heat"), QStringLiteral("City Desk"), 2, 1520,
                           1.78);
        library.addEpisode(news,
                           QStringLiteral("Street trees, white roofs and cool corridors: how three cities redesigned "
                                          "their summers after the record heat of the last decade"),
                           QStringLiteral("City Desk"), 4, 2210, 1.78);
        Episode* described = library.addEpisode(news, QStringLiteral("The week in transport"),
                                                QStringLiteral("City Desk"), 6, 1805, 1.78);
        described->setEpisodeDescription(
            QStringLiteral("Night buses return to the ring road, a tram line opens two years late, and the station "
                           "square is redesigned around people on foot rather than cars passing through, with "
                           "benches, shade and a market on Saturdays."));
        library.container->mainContext().save();
        MainWindow& window = library.mainWindow();
        window.feedDetail().searchField().setText(QStringLiteral("design"));
        session.save(window, QStringLiteral("FeedDetail-search"), 1280, 780);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/channel"));
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
        // Kept, unlike in the header scene, because the browser is opened on this very record.
        ChannelSubscription* channel =
            addSubscription(library, feed, QStringLiteral("youtube"), QStringLiteral("Interface Days"),
                            QStringLiteral("https://www.youtube.com/@interfacedays"), true);
        const char* titles[] = {"Designing Calm Interfaces",
                                "Typography at Small Sizes: What Actually Helps",
                                "Keyboard First: Building Menus Everyone Can Reach",
                                "What We Learned Shipping Offline Sync",
                                "Colour, Contrast and the Dark Mode Trap",
                                "Panel: The Future of Desktop Applications",
                                "Lightning Talks, Morning Session"};
        QJsonArray listing;
        // Seven titles serve 64 entries. From the second round on the index is added, so entry 7
        // is "Designing Calm Interfaces (7)" and no title occurs twice.
        for (int i = 0; i < 64; ++i) {
            // The index is padded to two digits, so every id has 11 characters, the length of a
            // YouTube video id: entry 5 is "talk05abcde".
            const QString id = QStringLiteral("talk%1abcde").arg(i, 2, 10, QLatin1Char('0'));
            // Entries run from newest to oldest, three days apart, so the last lies 189 days
            // before the first. Each thumbnail address ends in the entry's index, which the server
            // turns into the picture's seed.
            listing.append(QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("title"),
                 QString::fromUtf8(titles[i % 7]) + (i >= 7 ? QStringLiteral(" (%1)").arg(i) : QString())},
                {QStringLiteral("timestamp"), 1760000000 - i * 86400 * 3},
                {QStringLiteral("thumbnails"),
                 QJsonArray{QJsonObject{{QStringLiteral("url"), pictures.baseUrl() + u'/' + QString::number(i)},
                                        {QStringLiteral("width"), 320}}}}});
        }
        Episode* imported = library.addEpisode(feed, QStringLiteral("Designing Calm Interfaces"),
                                               QStringLiteral("Interface Days"), 1, 2714, 1.78);
        // Equals the id of listing entry 0, so the browser meets one upload that the feed already
        // holds.
        imported->setSourceIdentifier(QStringLiteral("talk00abcde"));
        library.container->mainContext().save();
        const QString tool = ToolManager::shared().toolLocation();
        // The folder is made first because QFile::copy does not create missing folders.
        QDir().mkpath(QFileInfo(tool).path());
        QFile::copy(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/fake-yt-dlp.py"), tool);
        // The owner needs the execute right, since the script is put where the downloader is
        // expected and has to be started as a program.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString scenario = session.dataHome() + QStringLiteral("/scenario.json");
        TestSupport::writeFile(scenario, QJsonDocument(QJsonObject{{QStringLiteral("listing"), listing}}).toJson());
        // Set before the browser opens, so that a process started from then on inherits the path
        // of the listing.
        qputenv("WAVELORE_FAKE_SCENARIO", scenario.toUtf8());
        MainWindow& window = library.mainWindow();
        window.show();
        // Paused before a row is added below, so that the added upload stays waiting instead of
        // starting to download.
        library.controller->downloads().setDownloadsPaused(true);
        library.controller->setViewingChannel(channel);
        // Gives null when the window shows no browser or one of another kind; the picture is then
        // skipped.
        auto* browser = qobject_cast<ChannelBrowserView*>(window.subscriptionBrowser());
        // A fixed wait with no condition to end it early; the listing and its thumbnails have to
        // arrive within it to be in the picture.
        session.settle(4000);
        if (browser) {
            // Index 1 in the listing's order is "talk01abcde"; index 0 is the talk imported above.
            browser->addRow(1);
            session.save(*browser, QStringLiteral("ChannelBrowser"), 760, 640);
        }
    }
    {
        Library library(session.dataHome() + QStringLiteral("/podcast"));
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
        // The address is the one path the server answers with the feed rather than a picture.
        ChannelSubscription* podcast =
            addSubscription(library, feed, QStringLiteral("rss"), QStringLiteral("History Hour"),
                            pictures.baseUrl() + QStringLiteral("/feed.xml"), true);
        Episode* imported = library.addEpisode(feed, QStringLiteral("Listener Questions"), QString(), 1, 2460, 1);
        // Matches the guid of "Listener Questions", the feed's third item, whose 41 minutes are
        // the 2460 seconds given above.
        imported->setSourceIdentifier(QStringLiteral("item-3"));
        library.container->mainContext().save();
        MainWindow& window = library.mainWindow();
        window.show();
        // Keeps the item queued below from being fetched before the picture is taken.
        library.controller->downloads().setDownloadsPaused(true);
        library.controller->setViewingChannel(podcast);
        auto* browser = qobject_cast<RSSBrowserView*>(window.subscriptionBrowser());
        session.settle(3000);
        if (browser) {
            // Queued through the model rather than the view, so a short wait follows for the view
            // to show the change.
            browser->model().queueRow(0);
            session.settle(500);
            session.save(*browser, QStringLiteral("RSSBrowser"), 760, 640);
        }
    }
    return session.exitCode();
}
