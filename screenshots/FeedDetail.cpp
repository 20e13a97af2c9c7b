// The feed column in depth: a feed's header with its subscriptions, the search results across
// feeds, and the channel upload browser over a canned listing (the test support's stand-in
// for the downloader; thumbnails from a server on 127.0.0.1).
#include "LibraryFixture.h"
#include "ScreenshotSupport.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Views/Browsers/ChannelBrowserView.h"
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
using ScreenshotLibrary::Library;
using ScreenshotLibrary::seedFeeds;

namespace {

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
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    TestSupport::FakeHttpServer pictures([](const TestSupport::FakeHttpServer::Request& request) {
        return TestSupport::FakeHttpServer::text(200, thumbnail(request.url().path().mid(1).toInt()), "image/jpeg");
    });
    {
        Library library(session.dataHome() + QStringLiteral("/header"));
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
        feed->setFeedDescription(QStringLiteral("Talks from the conferences we could not attend, gathered from their "
                                                "channels and listened to on the way."));
        addSubscription(library, feed, QStringLiteral("youtube"), QStringLiteral("Interface Days"),
                        QStringLiteral("https://www.youtube.com/@interfacedays"), true);
        addSubscription(library, feed, QStringLiteral("youtube"), QStringLiteral("Build Systems Meetup — 2025 talks"),
                        QStringLiteral("https://www.youtube.com/playlist?list=PLbuild2025"), true);
        addSubscription(library, feed, QStringLiteral("rss"), QStringLiteral("The Archive Hour"),
                        QStringLiteral("https://example.com/archive.xml"), false);
        library.container->mainContext().save();
        LibraryOperations operations;
        operations.subscriptionStatusText = [](const ChannelSubscription& subscription) {
            return subscription.isEnabled() ? QStringLiteral("Watching new uploads") : QStringLiteral("Sync off");
        };
        operations.setSubscriptionFormat = [](ChannelSubscription&, ImportFormat) {};
        operations.deleteSubscription = [](ChannelSubscription&) {};
        MainWindow window(*library.controller, operations);
        session.save(window, QStringLiteral("FeedDetail-header"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/search"));
        seedFeeds(library);
        PodcastFeed* news = nullptr;
        for (PodcastFeed* feed : library.controller->feedsInDisplayOrder()) {
            if (feed->title() == QLatin1String("Morning News")) {
                news = feed;
            }
        }
        library.addEpisode(news, QStringLiteral("Designing cities for heat"), QStringLiteral("City Desk"), 2, 1520,
                           1.78);
        library.container->mainContext().save();
        MainWindow window(*library.controller);
        window.feedDetail().searchField().setText(QStringLiteral("design"));
        session.save(window, QStringLiteral("FeedDetail-search"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/channel"));
        seedFeeds(library);
        PodcastFeed* feed = library.container->mainContext().object<PodcastFeed>(*library.controller->selectedFeedID());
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
        for (int i = 0; i < 64; ++i) {
            const QString id = QStringLiteral("talk%1abcde").arg(i, 2, 10, QLatin1Char('0'));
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
        imported->setSourceIdentifier(QStringLiteral("talk00abcde"));
        library.container->mainContext().save();
        const QString tool = ToolManager::shared().toolLocation();
        QDir().mkpath(QFileInfo(tool).path());
        QFile::copy(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/fake-yt-dlp.py"), tool);
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString scenario = session.dataHome() + QStringLiteral("/scenario.json");
        TestSupport::writeFile(scenario, QJsonDocument(QJsonObject{{QStringLiteral("listing"), listing}}).toJson());
        qputenv("WAVELORE_FAKE_SCENARIO", scenario.toUtf8());
        MainWindow window(*library.controller);
        window.show();
        library.controller->downloads().setDownloadsPaused(true);
        library.controller->setViewingChannel(channel);
        auto* browser = qobject_cast<ChannelBrowserView*>(window.subscriptionBrowser());
        session.settle(4000);
        if (browser) {
            browser->addRow(1);
            session.save(*browser, QStringLiteral("ChannelBrowser"), 760, 640);
        }
    }
    return session.exitCode();
}
