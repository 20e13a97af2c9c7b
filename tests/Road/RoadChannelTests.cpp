// The channel road: a pasted channel link becomes a subscription whose first check only records
// what the channel has; a later upload is fetched, held back for the release delay, and then
// reaches the served feed.
#include "RoadFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

const QString kChannelID = QStringLiteral("UCroadchannel01");

QString videoID(int number)
{
    return QStringLiteral("road%1").arg(number, 7, 10, QLatin1Char('0'));
}

QString json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class RoadChannel : public RoadTest {
protected:
    // The channel lists these uploads, newest first; each downloads as a short sound. A look-up
    // of the channel itself answers with its name and picture.
    void channelLists(const QList<int>& numbers)
    {
        QJsonArray entries;
        for (int number : numbers) {
            entries.append(QJsonObject{{QStringLiteral("id"), videoID(number)},
                                       {QStringLiteral("title"), QStringLiteral("Upload %1").arg(number)}});
        }
        QJsonArray when{QJsonObject{{QStringLiteral("arg"), QStringLiteral("approximate_date")},
                                    {QStringLiteral("stdout"), QJsonArray{json({{QStringLiteral("entries"), entries}})}}}};
        for (int number : numbers) {
            QJsonObject metadata = videoMetadata(QStringLiteral("Upload %1").arg(number));
            metadata.insert(QStringLiteral("id"), videoID(number));
            metadata.insert(QStringLiteral("channel"), QStringLiteral("Lathe Works"));
            metadata.insert(QStringLiteral("channel_id"), kChannelID);
            when.append(QJsonObject{
                {QStringLiteral("arg"), videoID(number)},
                {QStringLiteral("stdout"), QJsonArray{json(metadata)}},
                {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::sineM4a()},
                                                                {QStringLiteral("ext"), QStringLiteral("m4a")}}}}});
        }
        const QJsonObject channel{{QStringLiteral("channel"), QStringLiteral("Lathe Works")},
                                  {QStringLiteral("channel_id"), kChannelID},
                                  {QStringLiteral("thumbnails"),
                                   QJsonArray{QJsonObject{{QStringLiteral("url"), pictureURL(QStringLiteral("avatar.jpg"))}}}}};
        when.append(QJsonObject{{QStringLiteral("arg"), QStringLiteral("--flat-playlist")},
                                {QStringLiteral("stdout"), QJsonArray{json(channel)}}});
        setScenario({}, {}, {}, QJsonObject{{QStringLiteral("when"), when}});
    }
    std::vector<ChannelSubscription*> subscriptions() { return context().fetch<ChannelSubscription>(); }
    QStringList servedTitles(const PodcastFeed& feed)
    {
        QStringList titles;
        for (const RoadFixture::ServedItem& item : servedItems(servedFeed(feed))) {
            titles.append(item.title);
        }
        return titles;
    }
};

// Paste a channel link: the subscription is made and its first check records the two uploads
// the channel has without fetching them. A third upload is fetched by the next sync, held back
// from the served feed for the release delay (an hour here), and served once the hour is over.
TEST_F(RoadChannel, APastedChannelRecordsItsUploadsThenALaterOneIsFetchedHeldBackAndServed)
{
    programClock = &clock;
    preferences.setHasCompletedOnboarding(true);
    preferences.setYoutubeRSSDelayMinutes(60);
    channelLists({2, 1});
    startProgram();

    pasteLink(QStringLiteral("https://www.youtube.com/channel/") + kChannelID);
    ASSERT_TRUE(runUntil([&] {
        return subscriptions().size() == 1 && subscriptions().front()->lastSyncedAt().has_value() && !app().isSyncing()
            && app().pendingImports() == 0;
    }));
    ChannelSubscription* subscription = subscriptions().front();
    ASSERT_NE(subscription->feed(), nullptr);
    PodcastFeed& feed = *subscription->feed();
    EXPECT_EQ(feed.title(), QStringLiteral("Lathe Works"));
    EXPECT_TRUE(subscription->isEnabled());
    EXPECT_EQ(subscription->baselineSourceIDs(), (QSet<QString>{videoID(1), videoID(2)}));
    EXPECT_TRUE(episodes().empty()) << "the first check fetches nothing";
    EXPECT_FALSE(app().importError().has_value()) << app().importError().value_or(QString()).toStdString();

    // A new upload, then the person presses Sync.
    channelLists({3, 2, 1});
    QToolButton& sync = mainWindow()->feedDetail().syncButton();
    settle();
    ASSERT_TRUE(sync.isEnabled());
    sync.click();
    // The upload's processing run has ended (and with it the segment database's look-up).
    ASSERT_TRUE(runUntil([&] {
        return episodes().size() == 1 && !app().isSyncing() && jobsSettled()
            && program->processor().processingEpisodeIDs().isEmpty();
    }));
    Episode* upload = episodes().front();
    EXPECT_EQ(upload->sourceIdentifier(), videoID(3));
    EXPECT_EQ(upload->feed(), &feed);
    EXPECT_TRUE(upload->isHiddenFromRSS());
    EXPECT_TRUE(servedTitles(feed).isEmpty()) << "held back for the release delay";
    EXPECT_FALSE(sponsorBlock.requests().isEmpty()) << "the upload was looked up in the segment database";

    // Once the hour has passed, the upload is served.
    clock.advance(std::chrono::minutes(61));
    ASSERT_TRUE(passTimeUntil([&] { return !upload->isHiddenFromRSS(); }));
    const QList<RoadFixture::ServedItem> served = servedItems(servedFeedOnce(feed, listsAnItem));
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served.front().title, QStringLiteral("Upload 3"));
}
