/*
 * Exercises the podcast directory search from request to result. A local fake server stands in for
 * the directory: the fixture puts its address into the shared settings, the service sends one
 * request for podcasts and one for episodes, and the tests check the merged list, the failure of
 * either half and cancellation. Further tests need no server: they feed bytes straight to the
 * decoder, compare result values, and match a directory episode to an item of a feed by title and
 * date.
 */
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Subscriptions/PodcastDirectory.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Wavelore;
using TestSupport::FakeHttpServer;

namespace {

// Rows as the directory sends them: the cases the rules have to tell apart.
const QByteArray kPodcastAnswer = R"json({"resultCount": 4, "results": [
  {"wrapperType": "track", "kind": "podcast", "collectionId": 42, "trackId": 42, "artistName": "Ada",
   "collectionName": "Tinkering", "trackName": "Tinkering (track)", "feedUrl": "https://feeds.example/tinker.xml",
   "artworkUrl60": "https://img.example/60.jpg", "primaryGenreName": "Technology", "trackCount": 120},
  {"wrapperType": "track", "collectionId": 43, "feedUrl": "https://feeds.example/unnamed.xml",
   "artworkUrl600": "https://img.example/600.jpg", "artworkUrl100": "https://img.example/100.jpg", "artistName": null},
  {"wrapperType": "track", "collectionId": 44},
  {"collectionId": 45, "trackName": "Named by track", "feedUrl": "https://feeds.example/45.xml", "extra": [1, 2]}
]})json";

// Row 7 is complete, row 8 has an unreadable date and only a preview address, and row 9 has
// neither a name nor an audio address. The first two are expected as results, the last is dropped.
const QByteArray kEpisodeAnswer = R"json({"results": [
  {"wrapperType": "podcastEpisode", "trackId": 7, "trackName": "Lathes", "collectionId": 42, "collectionName": "Tinkering",
   "feedUrl": "https://feeds.example/tinker.xml", "trackTimeMillis": 1500, "releaseDate": "2024-01-02T08:00:00Z",
   "episodeUrl": "https://cdn.example/7.mp3", "previewUrl": "https://cdn.example/7-preview.mp3"},
  {"wrapperType": "podcastEpisode", "trackId": 8, "trackName": "Chisels", "feedUrl": "https://feeds.example/tinker.xml",
   "releaseDate": "last tuesday", "previewUrl": "https://cdn.example/8.mp3"},
  {"wrapperType": "podcastEpisode", "trackId": 9, "feedUrl": "https://feeds.example/tinker.xml"}
]})json";

// Gives each test its own settings file, server and service, so no state carries over between
// tests.
class PodcastDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::SettingsStore::setSharedForTesting(&settings);
        settings.setString(RSSService::kDirectoryBaseURLKey, server.baseUrl());
    }
    // Runs before the fixture's members are destroyed, so the shared pointer never outlives the
    // settings object it points to.
    void TearDown() override { Platform::SettingsStore::setSharedForTesting(nullptr); }

    static QString entityOf(const FakeHttpServer::Request& request)
    {
        return QUrlQuery(request.url()).queryItemValue(QStringLiteral("entity"));
    }

    // Declaration order matters: settings takes its path from folder, and service takes session in
    // its constructor, so each must follow what it uses. Destruction runs in reverse.
    QTemporaryDir folder;
    Platform::SettingsStore settings{folder.filePath(QStringLiteral("settings.json"))};
    FakeHttpServer server;
    QNetworkAccessManager session;
    RSSService service{session};
};

} // namespace

TEST_F(PodcastDirectoryTest, ListsPodcastsBeforeEpisodesWhateverAnswersFirst)
{
    server.setHandler([](const FakeHttpServer::Request& request) {
        const bool episodes = entityOf(request) == QStringLiteral("podcastEpisode");
        auto response = FakeHttpServer::text(200, episodes ? kEpisodeAnswer : kPodcastAnswer, "text/javascript");
        // Holding back the podcast answer by 150 ms makes the episodes arrive first, so a list
        // built in order of arrival would fail the id check below.
        response.delayMs = episodes ? 0 : 150;
        return response;
    });
    const QList<RSSSearchResult> results = TestSupport::await(service.searchDirectory(QStringLiteral("  c++ & tools "), 10, 6));

    ASSERT_EQ(server.requests().size(), 2);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.value("user-agent"), userAgent());
        // The query is trimmed and its plus signs are sent as %2B, since a bare + in a query is
        // commonly read as a space. The prefix ends at "entity=podcast", which also begins
        // "entity=podcastEpisode", so one check fits both requests.
        EXPECT_TRUE(request.target.startsWith("/search?term=c%2B%2B%20%26%20tools&media=podcast&entity=podcast"))
            << request.target.toStdString();
    }
    QStringList ids;
    for (const auto& result : results) {
        ids << result.id();
    }
    // Podcast 44 has no feed address and is left out, while 45 stays although it lacks a
    // wrapperType.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("podcast-42"), QStringLiteral("podcast-43"), QStringLiteral("podcast-45"),
                                QStringLiteral("episode-7"), QStringLiteral("episode-8")}));

    const ITunesPodcast& first = *results[0].asPodcast();
    EXPECT_EQ(first.collectionName, QStringLiteral("Tinkering"));
    EXPECT_EQ(first.artworkURL, QUrl(QStringLiteral("https://img.example/60.jpg")));
    // With artworkUrl60 as the only image, it serves as both artwork and thumbnail. The next
    // podcast has two, and there the 600 image becomes the artwork and the 100 one the thumbnail.
    EXPECT_EQ(first.thumbnailURL, first.artworkURL);
    EXPECT_EQ(first.trackCount, 120);
    EXPECT_EQ(results[0].displaySubtitle(), QStringLiteral("Ada \u00b7 Technology"));

    const ITunesPodcast& unnamed = *results[1].asPodcast();
    EXPECT_EQ(unnamed.collectionName, QStringLiteral("Podcast"));
    EXPECT_FALSE(unnamed.artistName);
    EXPECT_EQ(unnamed.artworkURL, QUrl(QStringLiteral("https://img.example/600.jpg")));
    EXPECT_EQ(unnamed.thumbnailURL, QUrl(QStringLiteral("https://img.example/100.jpg")));
    EXPECT_EQ(results[1].displayImageURL(), unnamed.thumbnailURL);
    EXPECT_EQ(results[1].displaySubtitle(), QString());
    EXPECT_EQ(results[2].asPodcast()->collectionName, QStringLiteral("Named by track"));

    const ITunesEpisodeHit& lathes = *results[3].asEpisode();
    // The directory gives milliseconds: 1500 becomes 1.5 seconds.
    EXPECT_EQ(lathes.durationSeconds, 1.5);
    EXPECT_EQ(lathes.releaseDate, QDateTime(QDate(2024, 1, 2), QTime(8, 0), Qt::UTC));
    // episodeUrl wins over previewUrl when both are present; the second episode below has just
    // previewUrl and falls back to it.
    EXPECT_EQ(lathes.previewURL, QUrl(QStringLiteral("https://cdn.example/7.mp3")));
    EXPECT_TRUE(results[3].displaySubtitle().startsWith(QStringLiteral("Tinkering \u00b7 ")));
    const ITunesEpisodeHit& chisels = *results[4].asEpisode();
    // A date that cannot be read leaves the field empty instead of rejecting the row or the
    // answer.
    EXPECT_FALSE(chisels.releaseDate);
    EXPECT_FALSE(chisels.durationSeconds);
    EXPECT_EQ(chisels.previewURL, QUrl(QStringLiteral("https://cdn.example/8.mp3")));
    EXPECT_EQ(results[4].displaySubtitle(), QString());
}

// Spaces, tabs and newlines count as blank; the search still completes, with an empty list.
TEST_F(PodcastDirectoryTest, ABlankQueryMakesNoRequest)
{
    EXPECT_TRUE(TestSupport::await(service.searchDirectory(QStringLiteral(" \n\t "), 10, 6)).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The podcast half succeeds here, yet its rows are not delivered: the 503 on the episode half
// surfaces as badDirectoryAnswer for the whole search.
TEST_F(PodcastDirectoryTest, AFailingHalfFailsTheWholeSearch)
{
    server.setHandler([](const FakeHttpServer::Request& request) {
        if (entityOf(request) == QStringLiteral("podcastEpisode")) {
            return FakeHttpServer::text(503, "<html><body>Service Unavailable</body></html>", "text/html");
        }
        return FakeHttpServer::text(200, kPodcastAnswer);
    });
    try {
        TestSupport::await(service.searchDirectory(QStringLiteral("tools"), 10, 6));
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::badDirectoryAnswer)) << error.message().toStdString();
    }
}

TEST_F(PodcastDirectoryTest, CancellingTheSearchCancelsBothRequests)
{
    Platform::CancellationToken token;
    // Cancels from inside the handler, when a request is known to have reached the server, and
    // delays the answer by a second so that the search is still waiting when the cancel takes
    // effect.
    server.setHandler([&](const FakeHttpServer::Request&) {
        token.cancel();
        auto response = FakeHttpServer::text(200, kPodcastAnswer);
        response.delayMs = 1000;
        return response;
    });
    try {
        TestSupport::await(service.searchDirectory(QStringLiteral("tools"), 10, 6, token));
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.isCancellation());
    }
}

TEST(PodcastDirectoryDecoding, RefusesAnswersOfTheWrongShape)
{
    // Covers text that is not JSON, a missing or non-array results, a row that is not an object,
    // and fields of the wrong type. One such row refuses the entire answer, unlike a row that
    // merely lacks fields.
    const QList<QByteArray> answers = {
        "<html>Bad gateway</html>", "{}", R"({"results": {}})", R"({"results": [1]})",
        R"({"results": [{"collectionId": "42", "feedUrl": "https://f.example"}]})",
        R"({"results": [{"collectionId": 4.5, "feedUrl": "https://f.example"}]})",
        R"({"results": [{"collectionId": 1, "feedUrl": 7}]})", R"({"results": [{"kind": false}]})",
    };
    for (const QByteArray& answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        try {
            decodeSearchResults(answer);
            ADD_FAILURE() << "decoded";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::badDirectoryAnswer));
        }
    }
    EXPECT_TRUE(decodeSearchResults(R"({"results": [{"wrapperType": "podcastEpisode", "trackId": 1}]})").isEmpty());
    // A whole number written as 4.0 is accepted as an id, while 4.5 above is refused.
    EXPECT_EQ(decodeSearchResults(R"({"results": [{"collectionId": 4.0, "feedUrl": "https://f.example"}]})").size(), 1);
}

// Both values carry the number 7, so only the podcast or episode case tells them apart, in
// comparison and in id().
TEST(PodcastDirectoryDecoding, ResultsCompareAndHashByCaseAndPayload)
{
    ITunesPodcast podcast;
    podcast.collectionId = 7;
    ITunesEpisodeHit episode;
    episode.trackId = 7;
    const auto a = RSSSearchResult::podcast(podcast);
    const auto b = RSSSearchResult::episode(episode);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, RSSSearchResult::podcast(podcast));
    EXPECT_EQ(qHash(a), qHash(RSSSearchResult::podcast(podcast)));
    EXPECT_EQ(a.id(), QStringLiteral("podcast-7"));
    EXPECT_EQ(b.id(), QStringLiteral("episode-7"));
}

TEST(PodcastDirectoryMatching, FindsTheFeedItemOfADirectoryEpisode)
{
    const auto at = [](int day) { return QDateTime(QDate(2024, 1, day), QTime(12, 0), Qt::UTC); };
    RSSChannel channel;
    for (const auto& [title, day] : QList<std::pair<QString, int>>{{QStringLiteral("Intro"), 1},
                                                                   {QStringLiteral("Part Two: Lathes"), 10},
                                                                   {QStringLiteral("Chisels"), 20},
                                                                   {QStringLiteral("Planes"), 30}}) {
        RSSItem item;
        item.setTitle(title);
        // The guid repeats the title, so the checks below can name the matched item by it.
        item.setGuid(title);
        item.setPubDate(at(day));
        channel.items.append(item);
    }
    const auto hit = [](const QString& name, std::optional<QDateTime> date) {
        ITunesEpisodeHit h;
        h.trackName = name;
        h.releaseDate = date;
        return h;
    };
    // value_or turns a missing match into a blank item, so a failed match shows up as a failed
    // comparison instead of a read from an empty optional.
    const auto guidOf = [&](const ITunesEpisodeHit& h) { return matchEpisodeHit(channel, h).value_or(RSSItem()).guid(); };

    EXPECT_EQ(guidOf(hit(QStringLiteral("CHISELS"), at(30))), QStringLiteral("Chisels")); // title beats a nearer date
    // Day 15 lies five days from both day 10 and day 20.
    EXPECT_EQ(guidOf(hit(QStringLiteral("Unknown"), at(15))), QStringLiteral("Part Two: Lathes")); // tie keeps the earlier
    // Distance has no limit: a date in 1990 still picks the nearest item, the one of 1 January
    // 2024.
    EXPECT_EQ(guidOf(hit(QStringLiteral("Unknown"), QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC))), QStringLiteral("Intro"));
    // Without a date, a name contained in an item's title is enough, whatever its case. With
    // neither a title match nor a date, as in the next check, nothing is returned.
    EXPECT_EQ(guidOf(hit(QStringLiteral("lathes"), std::nullopt)), QStringLiteral("Part Two: Lathes"));
    EXPECT_FALSE(matchEpisodeHit(channel, hit(QStringLiteral("Saws"), std::nullopt)));
    EXPECT_FALSE(matchEpisodeHit(RSSChannel(), hit(QStringLiteral("Saws"), at(1))));
}
