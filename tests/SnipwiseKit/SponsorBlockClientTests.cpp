/*
 * Drives the segment fetch against a local fake HTTP server and checks the request sent, the
 * segments made from the answer and the errors thrown. The fixture writes the fake server's
 * address into a private settings store, and the client picks its base address up from there, so
 * changing that setting in mid-test redirects the next fetch. A test first installs an answer,
 * then calls fetch(), which turns a thrown error into a value that can be inspected. Errors are
 * told apart by domain: SponsorBlock for refused input and HTTP statuses, JSONDecoding for bodies,
 * Network for transport.
 */
#include "SnipwiseKit/SponsorBlockClient.h"

#include "ScopedSettings.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

using namespace Snipwise;
using namespace Qt::StringLiterals;
using TestSupport::FakeHttpServer;

namespace {
// A bare ID of eleven accepted characters, usable as input without a URL around it.
const QString kVideoID = u"dQw4w9WgXcQ"_s;

// Runs a fetch and gives either the segments or the error it threw.
struct FetchOutcome {
    QList<SnipwiseSegment> segments;
    std::optional<Platform::Error> error;
};

// On an error the segment list stays empty, so callers look at error first. Only Platform::Error
// is caught; any other exception leaves the helper and fails the test.
FetchOutcome fetch(const QString& input, std::chrono::milliseconds timeout = SponsorBlockClient::kDefaultTimeout)
{
    FetchOutcome outcome;
    try {
        outcome.segments = TestSupport::await(SponsorBlockClient::fetchSegments(input, timeout));
    } catch (const Platform::Error& error) {
        outcome.error = error;
    }
    return outcome;
}

class SponsorBlockClientTest : public ScopedSettingsTest {
protected:
    void SetUp() override
    {
        // Must come first: the base class creates the store that the next line writes to.
        ScopedSettingsTest::SetUp();
        store->setString(SponsorBlockClient::kBaseURLSettingKey, server.baseUrl());
    }
    void answer(int status, const QByteArray& body)
    {
        // Captured by copy, because the handler runs after this function has returned and its body
        // parameter is a reference. A later call replaces the answer for the requests that follow.
        server.setHandler(
            [=](const FakeHttpServer::Request&) { return FakeHttpServer::text(status, body, "application/json"); });
    }

    FakeHttpServer server;
};
} // namespace

TEST(SponsorBlockClient, ExtractsVideoIDs)
{
    // A bare ID has exactly eleven characters after trimming, so ten or twelve are refused, as is
    // one with an exclamation mark. In a URL the first "v" item wins over a second. With "v=short"
    // the path is searched instead, and "channel_abc" happens to be eleven characters long, so it
    // beats the component after it. %61 is decoded to "a" before the check.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {u"  abcdefghi_-\n"_s, u"abcdefghi_-"_s},
        {u"abcdefghij"_s, std::nullopt},
        {u"abcdefghijkl"_s, std::nullopt},
        {u"abcdefghi!k"_s, std::nullopt},
        {u"https://www.youtube.com/watch?v=abcdefghijk&t=30"_s, u"abcdefghijk"_s},
        {u"https://www.youtube.com/watch?t=30&v=abcdefghijk&v=zzzzzzzzzzz"_s, u"abcdefghijk"_s},
        {u"https://www.youtube.com/watch?v=abc"_s, std::nullopt},
        {u"https://youtu.be/abcdefghijk?si=x"_s, u"abcdefghijk"_s},
        {u"https://www.youtube.com/shorts/abcdefghijk"_s, u"abcdefghijk"_s},
        {u"https://www.youtube.com/embed/abcdefghijk/"_s, u"abcdefghijk"_s},
        {u"www.youtube.com/watch?v=abcdefghijk"_s, u"abcdefghijk"_s},
        // Without a usable "v" item the first path component of the right shape wins.
        {u"https://example.com/channel_abc/abcdefghijk?v=short"_s, u"channel_abc"_s},
        {u"https://example.com/%61bcdefghijk"_s, u"abcdefghijk"_s},
        {u"https://example.com/a b/abcdefghijk"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"   "_s, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(SponsorBlockClient::extractVideoID(input), expected) << input.toStdString();
    }
}

TEST_F(SponsorBlockClientTest, SendsOneGetWithTheThreeQueryItems)
{
    answer(200, "[]");
    const FetchOutcome outcome = fetch(u"https://www.youtube.com/watch?v="_s + kVideoID);
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    // One fetch must cause exactly one request, with no retry or probe beside it.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.body.isEmpty());
    const QUrl url = request.url();
    EXPECT_EQ(url.path(), u"/api/skipSegments"_s);
    // Fully decoded, so the items compare as plain text; the raw target is checked separately at
    // the end.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], qMakePair(u"videoID"_s, kVideoID));
    // Compared as one string, so the order of the categories and the lack of spaces are fixed too.
    EXPECT_EQ(items[1], qMakePair(u"categories"_s, u"[\"sponsor\",\"selfpromo\",\"interaction\",\"intro\",\"outro\","
                                                   "\"preview\",\"music_offtopic\",\"filler\",\"hook\"]"_s));
    EXPECT_EQ(items[2], qMakePair(u"actionTypes"_s, u"[\"skip\",\"mute\"]"_s));
    // Two quoted words of six characters, one comma and two brackets make 15, which leaves no room
    // for a space.
    EXPECT_EQ(items[2].second.size(), 15);
    // Quotes and brackets travel percent-encoded.
    EXPECT_FALSE(request.target.contains('"'));
    EXPECT_FALSE(request.target.contains('['));
}

TEST_F(SponsorBlockClientTest, BaseURLPathIsKeptAndBadAddressesAreRefused)
{
    answer(200, "[]");
    // The trailing slash must not double up: "/mirror/" plus the API path gives
    // "/mirror/api/skipSegments".
    store->setString(SponsorBlockClient::kBaseURLSettingKey, server.baseUrl() + u"/mirror/"_s);
    ASSERT_FALSE(fetch(kVideoID).error);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().url().path(), u"/mirror/api/skipSegments"_s);

    // Two schemes other than HTTP, a text that is no address, and a URL without a host.
    for (const QString& bad : {u"file:///etc"_s, u"ftp://127.0.0.1/"_s, u"not an address"_s, u"http://"_s}) {
        store->setString(SponsorBlockClient::kBaseURLSettingKey, bad);
        const FetchOutcome outcome = fetch(kVideoID);
        ASSERT_TRUE(outcome.error) << bad.toStdString();
        EXPECT_EQ(outcome.error->domain(), u"SponsorBlock"_s);
    }
    // Still the one request from above, so the bad addresses were refused before anything was
    // sent.
    EXPECT_EQ(server.requests().size(), 1);

    // With the setting removed the built-in address applies. Only the URL is built here, so the
    // test does not contact the public server.
    store->remove(SponsorBlockClient::kBaseURLSettingKey);
    EXPECT_TRUE(SponsorBlockClient::requestURL(kVideoID).toString().startsWith(
        u"https://sponsor.ajay.app/api/skipSegments?"_s));
}

TEST_F(SponsorBlockClientTest, AnswersBecomeSortedEnabledSegments)
{
    // Listed out of order, with two segments starting at 15. Sorting by start must move "late" to
    // the end and leave "early" ahead of "early-too". Two of the three carry no actionType, so
    // that member is not required.
    answer(200, R"([
        {"UUID": "late", "category": "selfpromo", "segment": [120, 130.25], "votes": 7, "actionType": "skip"},
        {"UUID": "early", "category": "music_offtopic", "segment": [15, 20], "votes": -1},
        {"UUID": "early-too", "category": "sponsor", "segment": [15, 16.5], "votes": 9007199254740993}
    ])");
    const FetchOutcome outcome = fetch(kVideoID);
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    ASSERT_EQ(outcome.segments.size(), 3);
    EXPECT_EQ(outcome.segments[0].id, u"early"_s);
    EXPECT_EQ(outcome.segments[1].id, u"early-too"_s) << "equal starts keep the answer's order";
    EXPECT_EQ(outcome.segments[2].id, u"late"_s);
    EXPECT_EQ(outcome.segments[0].category, SponsorCategory::musicOfftopic);
    // 2^53 + 1, which a double cannot hold; reading votes as floating point would give ...992.
    EXPECT_EQ(outcome.segments[1].votes, 9007199254740993LL);
    EXPECT_EQ(outcome.segments[2].segment, (QList<double>{120, 130.25}));
    for (const auto& segment : outcome.segments) {
        EXPECT_TRUE(segment.isEnabled);
        EXPECT_FALSE(segment.isFromChapters);
    }
}

TEST_F(SponsorBlockClientTest, StatusesAndBadBodies)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString domain; // empty: no error, empty list
        QString message = {};
    };
    const QString decoding = u"JSONDecoding"_s;
    // A 404 means no segments are known for the video: the result is an empty list, and its body,
    // which is not JSON, causes no decoding error. Other statuses besides 200 fail with the number
    // in the message. With 200 the whole answer must be well formed, so a stray 3 after a good
    // segment discards that segment too.
    const std::vector<Case> cases = {
        {"200 empty", 200, "[]", {}},
        {"404 with a body", 404, "Not Found", {}},
        {"429", 429, "slow down", u"SponsorBlock"_s, u"Request failed (HTTP 429)."_s},
        {"500", 500, "", u"SponsorBlock"_s, u"Request failed (HTTP 500)."_s},
        {"302 without a target", 302, "", u"SponsorBlock"_s, u"Request failed (HTTP 302)."_s},
        {"not JSON", 200, "<html>busy</html>", decoding},
        {"an object", 200, R"({"segments": []})", decoding},
        {"unknown category", 200, R"([{"UUID": "a", "category": "chapter", "segment": [1, 2], "votes": 0}])", decoding},
        {"missing votes", 200, R"([{"UUID": "a", "category": "sponsor", "segment": [1, 2]}])", decoding},
        {"votes 1.5", 200, R"([{"UUID": "a", "category": "sponsor", "segment": [1, 2], "votes": 1.5}])", decoding},
        {"segment of text", 200, R"([{"UUID": "a", "category": "sponsor", "segment": ["1"], "votes": 1}])", decoding},
        {"UUID a number", 200, R"([{"UUID": 5, "category": "sponsor", "segment": [1, 2], "votes": 1}])", decoding},
        {"one bad element spoils all", 200,
         R"([{"UUID": "a", "category": "sponsor", "segment": [1, 2], "votes": 1}, 3])", decoding},
    };
    for (const auto& testCase : cases) {
        answer(testCase.status, testCase.body);
        const FetchOutcome outcome = fetch(kVideoID);
        if (testCase.domain.isEmpty()) {
            // The text after << is evaluated only when the expectation fails, that is, when an
            // error is present, so the dereference does not touch an empty optional.
            EXPECT_FALSE(outcome.error) << testCase.name << ": " << outcome.error->message().toStdString();
            EXPECT_TRUE(outcome.segments.isEmpty()) << testCase.name;
            continue;
        }
        // ASSERT leaves the whole test, not just this row; the lines below dereference the error
        // and must not run without one.
        ASSERT_TRUE(outcome.error) << testCase.name;
        EXPECT_EQ(outcome.error->domain(), testCase.domain) << testCase.name;
        // Only the SponsorBlock domain has a fixed code, 0. For decoding errors the code is
        // compared with itself, so any value passes.
        EXPECT_EQ(outcome.error->code(), testCase.domain == u"SponsorBlock"_s ? 0 : outcome.error->code());
        if (!testCase.message.isEmpty()) {
            EXPECT_EQ(outcome.error->message(), testCase.message) << testCase.name;
        }
    }
}

TEST_F(SponsorBlockClientTest, NoVideoIDFailsBeforeAnyRequest)
{
    // The server would answer with success, so an error below can only stem from the input.
    answer(200, "[]");
    // Ten characters, a "v" item of three, and a null string.
    for (const QString& input : {u"abcdefghij"_s, u"https://www.youtube.com/watch?v=abc"_s, QString()}) {
        const FetchOutcome outcome = fetch(input);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), u"SponsorBlock"_s);
        EXPECT_EQ(outcome.error->code(), 0);
        EXPECT_EQ(outcome.error->message(), u"Enter a valid YouTube URL or 11-character video ID."_s);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SponsorBlockClientTest, TransportFailuresAreThrown)
{
    // A port that was just free: nothing listens there any more.
    QTcpServer probe;
    // Port 0 lets the system pick a free port, whose number is read before the probe closes.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    store->setString(SponsorBlockClient::kBaseURLSettingKey, u"http://127.0.0.1:%1"_s.arg(closedPort));
    FetchOutcome refused = fetch(kVideoID);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), u"Network"_s);
    // Network errors carry Qt's own error number as their code, unlike the SponsorBlock domain.
    EXPECT_EQ(refused.error->code(), static_cast<int>(QNetworkReply::ConnectionRefusedError));

    // The setting still names the closed port, so it has to point at the fake server again before
    // the next two cases.
    store->setString(SponsorBlockClient::kBaseURLSettingKey, server.baseUrl());
    server.setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.drop = true;
        return response;
    });
    FetchOutcome dropped = fetch(kVideoID);
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->domain(), u"Network"_s);

    server.setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response = FakeHttpServer::text(200, "[]");
        // Far longer than the 200 ms limit passed below. If the limit were ignored, the fetch
        // would end with an empty list and no error, and the assertion would fail.
        response.delayMs = 3000;
        return response;
    });
    FetchOutcome slow = fetch(kVideoID, std::chrono::milliseconds(200));
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->domain(), u"Network"_s);
    EXPECT_EQ(slow.error->message(), u"The request timed out."_s);
}
