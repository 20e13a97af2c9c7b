/*
 * Runs the subscription service against a fake HTTP server and checks what feeds, texts, pictures,
 * enclosures and HLS streams give back, how they fail, and what they leave on disk. A typical test
 * sets a handler that decides the server's answers, awaits one of the service's coroutines, and
 * then looks at the result, the requests the server recorded and the temporary folder. Expected
 * failures go through expectError, which awaits the task and passes the caught error on to a
 * check. Where the right reading of a feed is in question, feedparser or podcastparser reads it
 * too, and the test compares their reading with the service's.
 */
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Subscriptions/HttpFetch.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include "Platform/Async/Detached.h"
#include "Platform/ErrorDetail.h"
#include "SubscriptionTestSupport.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;
using namespace SubscriptionTests;
using TestSupport::FakeHttpServer;

namespace {

// Awaits the task and runs the check on the Platform::Error it throws. A task that succeeds is
// recorded as a failure without ending the test, so loops over several cases go on. An exception
// of another type is not caught here and reaches GoogleTest, which fails the test. The check must
// not keep the reference: the error lives only as long as the catch block.
template<typename T>
void expectError(QCoro::Task<T>&& task, const std::function<void(const Platform::Error&)>& check)
{
    try {
        TestSupport::await(std::move(task));
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        check(error);
    }
}

// On a mismatch this prints the error's message, which shows what failed instead of the expected
// code.
void expectCode(const Platform::Error& error, SubscriptionErrorCode code)
{
    EXPECT_TRUE(hasSubscriptionErrorCode(error, code)) << error.message().toStdString();
}

// GoogleTest builds a new fixture for each test, so the request list and the folder start empty
// and tests can check exact counts and listings. The order of the members matters: the service is
// constructed from the session, so the session has to come first, and as destruction runs
// backwards the service is gone before the session it was given.
class RSSServiceTest : public ::testing::Test {
protected:
    // The path is joined as plain text, so it brings its own leading slash and may carry a query.
    // An empty path gives the server's base address.
    QUrl url(const QString& path) const { return QUrl(server.baseUrl() + path); }
    // Lists hidden files as well, so a leftover whose name starts with a dot is noticed.
    // Directories are not listed; a test that cares about them has to ask for them itself.
    QStringList folderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    FakeHttpServer server;
    QNetworkAccessManager session;
    RSSService service{session};
    QTemporaryDir folder;
};

// The default title holds a colon and a slash, which cannot both stand in a file name. A download
// of this item therefore also exercises the cleaning of the title: "Episode: one/two" is stored as
// "Episode onetwo.mp3".
RSSItem itemFor(const QUrl& enclosure, const QString& title = QStringLiteral("Episode: one/two"))
{
    RSSItem item;
    item.setTitle(title);
    item.setEnclosureURL(enclosure);
    item.setEnclosureMime(QStringLiteral("audio/mpeg"));
    return item;
}

} // namespace

TEST_F(RSSServiceTest, FetchesAndParsesAFeedWithTheUserAgent)
{
    const QByteArray feed = itemDocument(QStringLiteral("<title>Hello</title>"));
    server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, feed, "application/rss+xml"); });
    const RSSChannel channel = TestSupport::await(service.fetchFeed(url(QStringLiteral("/feed.xml"))));
    ASSERT_EQ(channel.items.size(), 1);
    EXPECT_EQ(channel.items[0].title(), QStringLiteral("Hello"));
    EXPECT_EQ(channel.canonicalFeedURL, url(QStringLiteral("/feed.xml")));
    // This is an ASSERT because the next line indexes the first request, which must exist.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"), userAgent());
}

TEST_F(RSSServiceTest, AFeedAnsweredWithAnErrorPageFailsWithTheParsersErrorToldByItsStatus)
{
    // An error page that is no XML at all, and none (an empty 404), are told by the status.
    for (const QByteArray& page : {QByteArray("<html><body><h1>Not Found</h1><br></body></html>"), QByteArray()}) {
        server.setHandler([page](const FakeHttpServer::Request&) { return FakeHttpServer::text(404, page, "text/html"); });
        expectError(service.fetchFeed(url(QStringLiteral("/gone.xml"))), [](const Platform::Error& error) {
            // The code stays that of the parser even though the message speaks of the HTTP status.
            // An enclosure answered with 404 differs: it fails with httpStatus.
            expectCode(error, SubscriptionErrorCode::xmlSyntax);
            EXPECT_EQ(error.message(), QStringLiteral("The server answered HTTP 404 instead of a feed."));
            EXPECT_NE(Platform::errorLogText(error), error.message()) << "the reader's words stay for the log";
        });
    }
}

TEST_F(RSSServiceTest, OnlyWebLinksAreFetched)
{
    for (const QString& link : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://example.com/feed"),
                                QStringLiteral("data:text/plain,hi")}) {
        SCOPED_TRACE(link.toStdString());
        expectError(service.fetchFeed(QUrl(link)),
                    [](const Platform::Error& error) { expectCode(error, SubscriptionErrorCode::unsupportedScheme); });
        expectError(service.downloadEnclosure(itemFor(QUrl(link)), folder.path()),
                    [](const Platform::Error& error) { expectCode(error, SubscriptionErrorCode::unsupportedScheme); });
    }
    // Checked once after all the links, as the folder must hold nothing from any of them.
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(RSSServiceTest, CancellingWhileTheFeedArrivesFailsAsCancelled)
{
    Platform::CancellationToken token;
    server.setHandler([&](const FakeHttpServer::Request&) {
        // Cancelling inside the handler makes sure that the request has already reached the
        // server. The delay of 50 ms holds the answer back, so the cancel comes before the feed
        // and not after it.
        token.cancel();
        auto response = FakeHttpServer::text(200, itemDocument(QString()));
        response.delayMs = 50;
        return response;
    });
    expectError(service.fetchFeed(url(QStringLiteral("/feed.xml")), token),
                [](const Platform::Error& error) { EXPECT_TRUE(error.isCancellation()); });
}

TEST_F(RSSServiceTest, FetchTextRefusesInvalidUTF8)
{
    server.setHandler([](const FakeHttpServer::Request& request) {
        // In UTF-8 the letter é is the two bytes C3 A9. A lone E9 would open a sequence of three
        // bytes, but the full stop after it is no continuation byte, so the second text is invalid
        // and must be refused rather than returned with a replacement character.
        return FakeHttpServer::text(200, request.target == "/good" ? QByteArray("#EXTM3U\nseg\xc3\xa9.ts\n")
                                                                   : QByteArray("#EXTM3U\nseg\xe9.ts\n"));
    });
    EXPECT_EQ(TestSupport::await(service.fetchText(url(QStringLiteral("/good")))), QStringLiteral("#EXTM3U\nseg\u00e9.ts\n"));
    expectError(service.fetchText(url(QStringLiteral("/bad"))),
                [](const Platform::Error& error) { expectCode(error, SubscriptionErrorCode::corruptFile); });
}

TEST_F(RSSServiceTest, ARequestWithoutDataPastItsTimeoutFails)
{
    server.setHandler([](const FakeHttpServer::Request&) {
        auto response = FakeHttpServer::text(200, "late");
        response.delayMs = 2000;
        return response;
    });
    // Calls fetchBody directly because the request made here carries its own timeout. With 150 ms
    // allowed and the answer held for 2000 ms, the timeout passes before any data comes. It must
    // be told apart from a cancel, so isCancellation() has to be false.
    expectError(fetchBody(session, makeRequest(url(QStringLiteral("/slow")), std::chrono::milliseconds(150))),
                [](const Platform::Error& error) {
                    EXPECT_FALSE(error.isCancellation());
                    EXPECT_EQ(error.message(), QStringLiteral("The request timed out."));
                });
}

TEST_F(RSSServiceTest, ATransferThatStallsAfterItsHeadersFailsInsteadOfKeepingPartOfTheBody)
{
    // The answer announces more than it sends and then goes quiet: the status is there, the
    // body is not complete.
    server.setHandler([](const FakeHttpServer::Request&) {
        // The body holds 1000 bytes while the header announces 100000, so the client is left
        // waiting for 99000 more until its 150 ms run out. Taking the status 200 as success at
        // that point would pass off a fragment as the whole file.
        FakeHttpServer::Response response = FakeHttpServer::text(200, QByteArray(1000, 'x'), "audio/mpeg");
        response.headers.append({QByteArray("Content-Length"), QByteArray("100000")});
        return response;
    });
    const auto shortRequest = [&](const QString& path) {
        return makeRequest(url(path), std::chrono::milliseconds(150));
    };
    const auto timedOut = [](const Platform::Error& error) {
        EXPECT_FALSE(error.isCancellation());
        EXPECT_EQ(error.message(), QStringLiteral("The request timed out."));
    };
    expectError(fetchBody(session, shortRequest(QStringLiteral("/feed.xml"))), timedOut);
    const QString partPath = folder.filePath(QStringLiteral("a.mp3.part"));
    // The same stall is tried on the path that writes to a file. The part file named here must be
    // gone afterwards, which the empty folder shows.
    expectError(service.streamDownload(shortRequest(QStringLiteral("/a.mp3")), partPath), timedOut);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(RSSServiceTest, DownloadsAnEnclosureIntoTheFolderWithProgress)
{
    const QByteArray media(300000, 'm');
    server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, media, "audio/mpeg"); });
    // A file with the final name is already there. The download has to replace it: in the end the
    // folder holds this one name, with the new contents and not "old".
    TestSupport::writeFile(QDir(folder.path()).filePath(QStringLiteral("Episode onetwo.mp3")), "old");
    QList<double> progress;
    QSet<QString> partials;
    const QString path = TestSupport::await(
        service.downloadEnclosure(itemFor(url(QStringLiteral("/media/file?id=1"))), folder.path(), [&](double f) {
            progress << f;
            for (const QString& name : folderEntries()) {
                if (name != QStringLiteral("Episode onetwo.mp3")) {
                    partials.insert(name);
                }
            }
        }));
    // While it comes in, the file has a name a start after an interrupted run sweeps away and
    // no person's file has.
    ASSERT_FALSE(partials.isEmpty());
    for (const QString& name : partials) {
        EXPECT_TRUE(StorageLayout::isWorkInProgressName(name)) << name.toStdString();
    }
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Episode onetwo.mp3"));
    EXPECT_EQ(TestSupport::readFile(path), media);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Episode onetwo.mp3")});
    // Two values are the least that can begin at 0.0 and end at 1.0. The sorted check allows
    // repeated values but no step back.
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"), userAgent());
}

// A feed that moved answers its old address with a redirect. Its relative addresses name files
// beside the document where it was found: feedparser, following the same redirect, reads its
// links there, and podcastparser reads its media there. The episodes' media download from
// there; an address that is no web link stays as written and is never fetched.
TEST_F(RSSServiceTest, RelativeAddressesOfAFeedFoundBehindARedirectResolveWhereItWasFound)
{
    // The %1 is filled with the host and port of the fake server, which makes the third enclosure
    // an address without a scheme, "//host:port/cdn/e3.mp3". It takes the scheme of the feed but
    // nothing of its path. The text must hold no other percent sign followed by a digit, or arg()
    // could replace that one.
    const QByteArray document = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Moved</title><link>about.html</link>
<image><url>art.jpg</url><title>Moved</title><link>about.html</link></image>
<item><title>beside</title><enclosure url="episodes/e1.mp3" type="audio/mpeg" length="5"/></item>
<item><title>above</title><enclosure url="../media/e2.mp3" type="audio/mpeg" length="5"/></item>
<item><title>another host</title><enclosure url="//%1/cdn/e3.mp3" type="audio/mpeg" length="5"/></item>
<item><title>a local file</title><enclosure url="file:///etc/hostname" type="audio/mpeg" length="5"/></item>
<item><title>inline data</title><enclosure url="data:audio/mpeg;base64,SUQz" type="audio/mpeg" length="5"/></item>
</channel></rss>)")
                                    .arg(url(QString()).authority())
                                    .toUtf8();
    server.setHandler([document](const FakeHttpServer::Request& request) {
        const QString path = request.url().path();
        if (path == QLatin1String("/old/feed.xml")) {
            return FakeHttpServer::movedTo("/new/shows/feed.xml");
        }
        if (path == QLatin1String("/new/shows/feed.xml")) {
            return FakeHttpServer::text(200, document, "application/rss+xml");
        }
        // The body names the path that was asked for, so the stored file later proves which
        // address the download used.
        return FakeHttpServer::text(200, "sound of " + path.toUtf8(), "audio/mpeg");
    });
    const RSSChannel channel = TestSupport::await(service.fetchFeed(url(QStringLiteral("/old/feed.xml"))));
    ASSERT_EQ(channel.items.size(), 5);

    // The script fetches the feed from this test's own server, which therefore has to keep
    // answering while the process runs. feedparser starts at the old address and follows the
    // redirect; its d.href is the address where the feed was found. podcastparser is handed its
    // address and data, so the script gives it d.href and fetches the document from there again.
    // The link and the picture are judged by feedparser, the media by podcastparser.
    const TestSupport::ProcessResult judged =
        TestSupport::runProcessWhileServing(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import io, sys, json, urllib.request, feedparser, podcastparser
d = feedparser.parse(sys.argv[1])
with urllib.request.urlopen(d.href) as answer:
    p = podcastparser.parse(d.href, io.BytesIO(answer.read()))
print(json.dumps({'link': d.feed.link, 'image': d.feed.image.href,
                  'media': {e['title']: e['enclosures'][0]['url'] for e in p['episodes'] if e['enclosures']}}))
)"),
                                                                     url(QStringLiteral("/old/feed.xml")).toString()});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(judged.standardOutput).object();
    EXPECT_EQ(channel.link.value_or(QString()).toStdString(), read[QStringLiteral("link")].toString().toStdString());
    EXPECT_EQ(channel.artworkURL.value_or(QUrl()).toString().toStdString(),
              read[QStringLiteral("image")].toString().toStdString());
    const QJsonObject media = read[QStringLiteral("media")].toObject();
    // The base is /new/shows/feed.xml, so "episodes/e1.mp3" becomes /new/shows/episodes/e1.mp3 and
    // "../media/e2.mp3" becomes /new/media/e2.mp3. Resolved against the old address,
    // /old/feed.xml, they would have been /old/episodes/e1.mp3 and /media/e2.mp3. The order
    // matches the first three items of the feed, as the loop pairs them by index.
    const QStringList expected{url(QStringLiteral("/new/shows/episodes/e1.mp3")).toString(),
                               url(QStringLiteral("/new/media/e2.mp3")).toString(),
                               url(QStringLiteral("/cdn/e3.mp3")).toString()};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const RSSItem& item = channel.items[i];
        SCOPED_TRACE(item.title().toStdString());
        EXPECT_EQ(media[item.title()].toString().toStdString(), expected[i].toStdString());
        EXPECT_EQ(item.enclosureURL().toString(QUrl::FullyEncoded).toStdString(), expected[i].toStdString());
        EXPECT_EQ(item.guid().toStdString(), expected[i].toStdString())
            << "an item without a guid is known by its media's address";
        const QString stored = TestSupport::await(service.downloadEnclosure(item, folder.path()));
        EXPECT_EQ(TestSupport::readFile(stored), "sound of " + QUrl(expected[i]).path().toUtf8());
        // Removed so that the check for an empty folder at the end speaks only of what the refused
        // links left behind.
        QFile::remove(stored);
    }
    // The last two items keep their file: and data: addresses in the parsed feed. They are refused
    // when a download is asked for, not when the feed is read.
    for (const RSSItem& item : {channel.items[3], channel.items[4]}) {
        SCOPED_TRACE(item.title().toStdString());
        EXPECT_TRUE(item.enclosureURL().scheme() == QLatin1String("file") ||
                    item.enclosureURL().scheme() == QLatin1String("data"));
        expectError(service.downloadEnclosure(item, folder.path()),
                    [](const Platform::Error& error) { expectCode(error, SubscriptionErrorCode::unsupportedScheme); });
    }
    EXPECT_TRUE(folderEntries().isEmpty());
}

// An episode's file answered with an error status fails with words that say what came back and
// what the person can do, and leaves nothing.
TEST_F(RSSServiceTest, AnEnclosureAnsweredOutside2xxFailsSayingWhatToDoAndLeavesNothing)
{
    // The handler reads this variable by reference, so one handler serves all the cases and each
    // round only sets a new status.
    int status = 0;
    server.setHandler([&](const FakeHttpServer::Request&) {
        return FakeHttpServer::text(status, "<html>No file here</html>", "text/html");
    });
    const QString missing = QStringLiteral("The publisher may have moved or removed it. Retry later; if it keeps "
                                           "failing, the episode is no longer available.");
    // The statuses 404 and 410 share one text, and 400 stands for a status without advice of its
    // own, which gets the bare "Retry later." The advice follows a common first sentence; for 429
    // the whole message is "The server answered HTTP 429 instead of the episode’s file. The server
    // is asking for fewer downloads. Retry later."
    const QList<std::pair<int, QString>> cases = {
        {404, missing},
        {410, missing},
        {403,
         QStringLiteral("The server refused the download; the episode may be for the podcast’s subscribers only.")},
        {429, QStringLiteral("The server is asking for fewer downloads. Retry later.")},
        {503, QStringLiteral("The podcast’s server is having trouble. Retry later.")},
        {400, QStringLiteral("Retry later.")},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        status = code;
        const int answered = code;
        const QString advice = text;
        expectError(
            service.downloadEnclosure(itemFor(url(QStringLiteral("/missing.mp3"))), folder.path()),
            [&](const Platform::Error& error) {
                expectCode(error, SubscriptionErrorCode::httpStatus);
                EXPECT_EQ(error.message(),
                          QStringLiteral("The server answered HTTP %1 instead of the episode’s file. ").arg(answered) +
                              advice);
            });
        // Checked within the loop, so a leftover is reported under the status that caused it.
        EXPECT_TRUE(folderEntries().isEmpty());
    }
}

TEST_F(RSSServiceTest, ACancelledEnclosureDownloadEndsAndLeavesNothing)
{
    Platform::CancellationToken token;
    server.setHandler([&](const FakeHttpServer::Request&) {
        token.cancel();
        auto response = FakeHttpServer::text(200, QByteArray(1000, 'x'));
        response.delayMs = 50;
        return response;
    });
    expectError(service.downloadEnclosure(itemFor(url(QStringLiteral("/a.mp3"))), folder.path(), {}, token),
                [](const Platform::Error& error) { EXPECT_TRUE(error.isCancellation()); });
    // Exactly one request shows two things: the download had reached the server when it was
    // cancelled, and it was not tried again afterwards.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(folderEntries().isEmpty());
}

// A transfer the person cancels stops at once: the server, stalled in the middle of the body,
// sees the connection closed with no more sent than before the cancel, and nothing of the
// transfer is left in the folder. Enclosures, HLS segments and pictures alike.
TEST_F(RSSServiceTest, ACancelledTransferClosesItsConnectionAtOnceAndLeavesNothing)
{
    // The server sends 64 KiB of 2 MiB and then holds the rest, so a cancel during the stall
    // leaves 1984 KiB unsent.
    constexpr qint64 kBody = 2 * 1024 * 1024;
    constexpr qint64 kSentBeforeStall = 64 * 1024;
    server.setHandler([&](const FakeHttpServer::Request& request) {
        // The playlist is answered in full, so the HLS transfer gets past it. Its segment
        // "held/seg0.ts" resolves to /held/seg0.ts, which falls through to the stalling answer
        // below, and the cancel therefore hits a segment and not the playlist.
        if (request.url().path() == QLatin1String("/stream.m3u8")) {
            return FakeHttpServer::text(200, "#EXTM3U\n#EXTINF:4,\nheld/seg0.ts\n#EXT-X-ENDLIST\n");
        }
        FakeHttpServer::Response stalling =
            FakeHttpServer::text(200, QByteArray(kBody, 'x'), "application/octet-stream");
        stalling.holdAfter = kSentBeforeStall;
        return stalling;
    });
    using Start = std::function<QCoro::Task<>(Platform::CancellationToken)>;
    // The three calls return different types. Each lambda awaits its call and drops the result,
    // which gives them one common signature for the loop.
    const std::vector<std::pair<const char*, Start>> transfers = {
        {"an enclosure",
         [&](Platform::CancellationToken token) -> QCoro::Task<> {
             co_await service.downloadEnclosure(itemFor(url(QStringLiteral("/held/a.mp3"))), folder.path(), {}, token);
         }},
        {"a segment of an HLS stream",
         [&](Platform::CancellationToken token) -> QCoro::Task<> {
             co_await service.downloadHLSVideo(url(QStringLiteral("/stream.m3u8")),
                                               folder.filePath(QStringLiteral("v.mp4")), {}, token);
         }},
        {"a picture",
         [&](Platform::CancellationToken token) -> QCoro::Task<> {
             co_await service.fetchImageData(url(QStringLiteral("/held/cover.jpg")), token);
         }},
    };
    for (const auto& [name, transfer] : transfers) {
        SCOPED_TRACE(name);
        const Start start = transfer;
        // The list of held answers grows over the three rounds, so the wait below looks for one
        // more than before. Merely finding it filled would be satisfied by the previous round.
        const qsizetype heldBefore = server.heldAnswers().size();
        Platform::CancellationToken token;
        // Empty while the transfer runs, true once it ends as cancelled, false if it succeeds or
        // fails in another way. It is shared because the detached coroutine can outlive this round
        // when an ASSERT leaves the test early, and must still have somewhere to write.
        auto ended = std::make_shared<std::optional<bool>>(); // whether it ended as cancelled
        // The token is captured by copy, so the test relies on copies sharing one state:
        // cancelling the outer token has to reach the coroutine. The captures belong to the
        // closure and not to the coroutine's frame, so the closure has to stay alive until the
        // coroutine has ended.
        Platform::startDetached(
            [start, token, ended]() -> QCoro::Task<> {
                try {
                    co_await start(token);
                    *ended = false;
                } catch (const Platform::Error& error) {
                    *ended = error.isCancellation();
                }
            },
            QStringLiteral("test transfer"), QString::fromUtf8(name));
        // Waits until the server has stalled. A cancel before that would only test a request that
        // has not begun to deliver its body.
        ASSERT_TRUE(TestSupport::spinUntil([&] { return server.heldAnswers().size() > heldBefore; }));
        token.cancel();
        // The closing of the connection and the end of the coroutine may come in either order, so
        // the wait asks for both.
        ASSERT_TRUE(TestSupport::spinUntil([&] {
            return server.heldAnswers().last().closedByClient && ended->has_value();
        })) << "the connection is still open";
        const FakeHttpServer::HeldAnswer answer = server.heldAnswers().last();
        // Exactly the 64 KiB from before the stall were sent, so nothing followed the cancel. The
        // next line makes sure that the body really was incomplete.
        EXPECT_EQ(answer.bodyBytesSent, kSentBeforeStall);
        EXPECT_LT(answer.bodyBytesSent, answer.bodySize);
        EXPECT_TRUE(**ended) << "it did not end as cancelled";
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
        // folderEntries() lists files alone, so a work directory left behind by a transfer would
        // go unnoticed without this.
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST(RSSServiceStatic, ChoosesTheFileExtension)
{
    // Each row is a MIME type, a path and the extension expected. The path's extension wins over
    // the type and is lowercased: video/mp4 with EPISODE.MP3 gives mp3. Only the last part counts,
    // so x.tar.gz gives gz. Where the path offers nothing usable, as with no suffix or with
    // .jpeg2, the type decides without regard to case, and a type that is not known gives bin.
    const QList<std::tuple<const char*, const char*, const char*>> cases = {
        {"video/mp4", "/a/EPISODE.MP3", "mp3"},      {"audio/mpeg", "/a/episode", "mp3"},
        {"Audio/X-WAV", "/a/episode", "wav"},         {"video/quicktime", "/a/episode.jpeg2", "mov"},
        {"application/unknown", "/a/episode", "bin"}, {"audio/x-m4a", "/a/", "m4a"},
        {"video/x-m4v", "", "m4v"},                   {"audio/aac", "/x.tar.gz", "gz"},
    };
    for (const auto& [mime, path, extension] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RSSService::fileExtensionForMIME(QString::fromUtf8(mime), QString::fromUtf8(path)),
                  QString::fromUtf8(extension));
    }
}

TEST_F(RSSServiceTest, PicturesThatFailOrDoNotDecodeAreSkipped)
{
    QByteArray png;
    {
        // The buffer writes into png and is closed at the end of this block, before the handler
        // hands the bytes out.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    server.setHandler([&](const FakeHttpServer::Request& request) {
        if (request.target == "/good.png") {
            return FakeHttpServer::text(200, png, "image/png");
        }
        if (request.target == "/html.png") {
            return FakeHttpServer::text(200, "<html>login</html>", "text/html");
        }
        // This 404 carries a picture that would decode, so the status alone has to make the
        // service skip it. The page under /html.png is the reverse case, a status of 200 with a
        // body that is no picture.
        return FakeHttpServer::text(404, png, "image/png");
    });
    EXPECT_EQ(TestSupport::await(service.fetchImageData(url(QStringLiteral("/good.png")))), png);
    // A picture that cannot be had comes back as an empty result, not as an error; an error would
    // escape from await and fail the test. A cancelled fetch does throw, as the test of cancelled
    // transfers expects.
    EXPECT_FALSE(TestSupport::await(service.fetchImageData(url(QStringLiteral("/missing.png")))));
    EXPECT_FALSE(TestSupport::await(service.fetchImageData(url(QStringLiteral("/html.png")))));
    const qsizetype before = server.requests().size();
    EXPECT_FALSE(TestSupport::await(service.fetchImageData(QUrl(QStringLiteral("file:///etc/hostname")))));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(RSSServiceTest, RedirectsNeverLeadOutOfTheWeb)
{
    const QString secret = folder.filePath(QStringLiteral("secret.m3u8"));
    // The contents are valid text, so a service that followed the redirect would return them
    // instead of failing over their encoding, and the check below would notice.
    TestSupport::writeFile(secret, "#EXTM3U\nTOP-SECRET\n");
    server.setHandler([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response = FakeHttpServer::text(302, "moved");
        response.reason = "Found";
        response.headers.append({"Location", QUrl::fromLocalFile(secret).toEncoded()});
        return response;
    });
    try {
        // Two outcomes are accepted, an error or the redirect's own body, as long as the file's
        // contents do not appear.
        const QString text = TestSupport::await(service.fetchText(url(QStringLiteral("/playlist.m3u8"))));
        EXPECT_FALSE(text.contains(QStringLiteral("TOP-SECRET")));
    } catch (const Platform::Error&) {
        // Failing is as good as not following.
    }
    expectError(service.downloadEnclosure(itemFor(url(QStringLiteral("/a.mp3"))), folder.path()),
                [](const Platform::Error& error) { EXPECT_FALSE(error.isCancellation()); });
    // The file written by the test is still the only one, so the failed download neither copied it
    // nor left a part of its own.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("secret.m3u8")});
}

TEST_F(RSSServiceTest, AWebPageThatIsNotWellFormedIsToldAsAWebPage)
{
    // None of the pages is well-formed XML: the first leaves <br> open, the second has an
    // attribute without quotes, and the third has no document type and starts with a line break.
    // They come with status 200, so the message has to be drawn from the contents; under a 404
    // such a page is told by its status instead.
    const QList<QByteArray> pages = {
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Shop</title></head><body><p>Hi<br></body></html>",
        "<!doctype html><html lang=en><head><title>Shop</title></head><body>Hi</body></html>",
        "\n<HTML><BODY><IMG SRC=logo.png></BODY></HTML>",
    };
    for (const QByteArray& page : pages) {
        SCOPED_TRACE(page.left(40).toStdString());
        // The handler refers to this round's page by reference, so it must be replaced before a
        // request is made in the next round.
        server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, page, "text/html"); });
        expectError(service.fetchFeed(url(QStringLiteral("/shop"))), [](const Platform::Error& error) {
            EXPECT_EQ(error.message(), QStringLiteral("The address answers with a web page, not a podcast feed."));
        });
    }
}

TEST_F(RSSServiceTest, AFeedWhoseRootIsRssIsReadWhateverItsDoctype)
{
    // The document type claims XHTML, much like the web pages in the test before, but the root
    // element is rss. The root has to decide, or this feed would be turned away as a web page.
    const QByteArray feed = "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<rss "
                            "version=\"2.0\"><channel><title>Show</title>"
                            "<item><title>One</title><enclosure url=\"https://cdn.example/1.mp3\" "
                            "type=\"audio/mpeg\"/></item></channel></rss>";
    server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, feed, "text/xml"); });
    const RSSChannel channel = TestSupport::await(service.fetchFeed(url(QStringLiteral("/feed.xml"))));
    EXPECT_EQ(channel.title, QStringLiteral("Show"));
    ASSERT_EQ(channel.items.size(), 1);
    EXPECT_EQ(channel.items[0].title(), QStringLiteral("One"));
}

// Publishers write HTML's named entities without declaring them, under an XHTML, HTML 4 or
// Netscape RSS 0.91 document type or under none, and feedparser reads each as its character;
// a name HTML lacks it keeps as written. A feed fetched as a subscription fetches it reads the
// same in its titles and descriptions: never as nothing, never refused whole.
TEST_F(RSSServiceTest, ReadsTheNamedEntitiesOfHTMLUnderAnyDoctypeAsFeedparserDoes)
{
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray netscape = R"(<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" )"
                                R"("http://my.netscape.com/publish/formats/rss-0.91.dtd">)";
    const QByteArray html4 =
        R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">)";
    const QByteArray xhtml = R"(<!DOCTYPE rss PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" )"
                             R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)";
    struct Case {
        const char* name;
        QByteArray prolog;
        QByteArray written; // in the channel's and the item's title and description
        const char* reads;
    };
    // The names are those of HTML 4 and their case counts: &Eacute; is read while &EACUTE; stays
    // as written, and so does &NotEqualTilde;, which came with HTML5. In the last row the escaping
    // is undone once only, so "&amp;eacute;" ends as the text "&eacute;" and not as é. The row
    // with its own document type shows that a feed declaring other entities still gets HTML's.
    const QList<Case> cases = {
        {"Netscape RSS 0.91, beyond Latin-1", declaration + netscape,
         "Beyond &hellip; Gr&uuml;&szlig;e &mdash; it&rsquo;s", "Beyond \u2026 Gr\u00fc\u00dfe \u2014 it\u2019s"},
        {"HTML 4.01", declaration + html4, "Caf&eacute; &amp; cr&egrave;me &copy; &Omega;",
         "Caf\u00e9 & cr\u00e8me \u00a9 \u03a9"},
        {"XHTML, names HTML lacks", declaration + xhtml, "a&bogus;b &NotEqualTilde; &EACUTE; &Eacute;",
         "a&bogus;b &NotEqualTilde; &EACUTE; \u00c9"},
        {"no document type", declaration, "Caf&eacute;&nbsp;Hours &bogus;", "Caf\u00e9\u00a0Hours &bogus;"},
        {"no XML declaration either", "", "&copy; 2024 &trade; &laquo;Live&raquo;",
         "\u00a9 2024 \u2122 \u00abLive\u00bb"},
        {"a document type of the document's own", declaration + "<!DOCTYPE rss [<!ENTITY co \"Company\">]>",
         "&eacute;t&eacute; &bogus;", "\u00e9t\u00e9 &bogus;"},
        {"escaped ampersands", declaration, "&amp;eacute; &amp;bogus;", "&eacute; &bogus;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text goes into four places. In the channel's description it stands inside an
        // escaped paragraph, so the plain form has to lose the tags while the HTML form keeps
        // them. The enclosure's address has entities too, because attributes must be read by the
        // same rule as text.
        const QByteArray feed =
            c.prolog + "\n<rss version=\"2.0\"><channel><title>" + c.written + "</title><description>&lt;p&gt;" +
            c.written + "&lt;/p&gt;</description>\n<item><title>" + c.written + "</title><description>" + c.written +
            "</description><enclosure url=\"https://cdn.example/caf&eacute;/a&bogus;.mp3\" "
            "type=\"audio/mpeg\" length=\"1\"/></item></channel></rss>";
        server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, feed, "text/xml"); });
        const std::string reads = c.reads;
        const QJsonObject judged =
            judgeFeed(feed, url(QStringLiteral("/feed.xml")).toString())[QStringLiteral("feedparser")].toObject();
        // First makes sure that feedparser agrees with the table. If this fails, the expectation
        // is in question and not the service, so the round stops here.
        ASSERT_EQ(judged[QStringLiteral("title")].toString().toStdString(), reads) << "feedparser reads it so";
        const QJsonArray judgedItems = judged[QStringLiteral("items")].toArray();
        ASSERT_EQ(judgedItems.size(), 1);
        ASSERT_EQ(judgedItems[0].toObject()[QStringLiteral("title")].toString().toStdString(), reads);

        const RSSChannel channel = TestSupport::await(service.fetchFeed(url(QStringLiteral("/feed.xml"))));
        EXPECT_EQ(channel.title.toStdString(), reads);
        EXPECT_EQ(channel.description.toStdString(), reads);
        EXPECT_EQ(channel.htmlDescription.value_or(QString()).toStdString(), "<p>" + reads + "</p>");
        ASSERT_EQ(channel.items.size(), 1);
        EXPECT_EQ(channel.items[0].title().toStdString(), reads);
        EXPECT_EQ(channel.items[0].plainDescription().toStdString(), reads);
        EXPECT_EQ(channel.items[0].enclosureURL(), QUrl(QStringLiteral("https://cdn.example/caf\u00e9/a&bogus;.mp3")));
    }
}

// A feed labelled Shift_JIS is written in Windows' form of it, as the web reads every label of
// that encoding: its circled and Roman numerals and its NEC and IBM kanji read, and the
// backslash and tilde stay themselves, in addresses too. feedparser reads the same bytes so
// when they carry the name Python gives that form (ms932); under the label Shift_JIS it gives up
// on them and reads another encoding.
TEST_F(RSSServiceTest, ReadsAFeedLabelledShiftJISWithItsWindowsCharactersAsTheWebDoes)
{
    // "①番組 Ⅲ ㈱ 髙 髙 〜 ¬ \ ~", the kanji in its NEC and its IBM code, in Windows-31J.
    const QByteArray written = "\x87\x40\x94\xd4\x91\x67 \x87\x56 \x87\x8a \xee\xe0 \xfb\xfc \x81\x60 \x81\xca \\ ~";
    // Both codes of the kanji arrive at the same character, U+9AD9. The wave and the not sign
    // become the fullwidth U+FF5E and U+FFE2, as Windows maps them, where the plain JIS mapping
    // would give U+301C and U+00AC.
    const QString reads = QStringLiteral("\u2460\u756a\u7d44 \u2162 \u3231 \u9ad9 \u9ad9 \uff5e \uffe2 \\ ~");
    // Changes nothing but the label, so the judge and the service read the same bytes and differ
    // only in the name these are announced under.
    const auto document = [&written](const QByteArray& label) {
        return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n<rss version=\"2.0\"><channel><title>" + written +
               "</title>\n<item><title>" + written +
               "</title><enclosure url=\"https://cdn.example/~show/a.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>"
               "</channel></rss>";
    };
    const QJsonObject judged =
        judgeFeed(document("ms932"), url(QStringLiteral("/feed.xml")).toString())[QStringLiteral("feedparser")]
            .toObject();
    ASSERT_EQ(judged[QStringLiteral("title")].toString().toStdString(), reads.toStdString())
        << "feedparser reads it so";
    const QJsonArray judgedItems = judged[QStringLiteral("items")].toArray();
    ASSERT_EQ(judgedItems.size(), 1);
    const QJsonObject judgedItem = judgedItems[0].toObject();
    ASSERT_EQ(judgedItem[QStringLiteral("title")].toString().toStdString(), reads.toStdString());

    // Aliases and spellings of the one encoding, in mixed case. Each has to give the reading that
    // feedparser gave once, under ms932.
    for (const QByteArray label :
         {"Shift_JIS", "shift_jis", "SHIFT-JIS", "sjis", "x-sjis", "ms_kanji", "csShiftJIS", "windows-31j", "MS932"}) {
        SCOPED_TRACE(label.toStdString());
        const QByteArray feed = document(label);
        server.setHandler([&](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, feed, "text/xml"); });
        const RSSChannel channel = TestSupport::await(service.fetchFeed(url(QStringLiteral("/feed.xml"))));
        EXPECT_EQ(channel.title.toStdString(), reads.toStdString());
        ASSERT_EQ(channel.items.size(), 1);
        EXPECT_EQ(channel.items[0].title().toStdString(), reads.toStdString());
        // The address contains "~show". If the tilde were read as another character, as some forms
        // of the encoding have it, the link would point elsewhere.
        EXPECT_EQ(channel.items[0].enclosureURL().toString().toStdString(),
                  judgedItem[QStringLiteral("url")].toString().toStdString());
    }
}

TEST_F(RSSServiceTest, AFeedAddressThatRedirectsBadlySaysHow)
{
    // /loop/a and /loop/b send to each other; /chain/<n> sends to /chain/<n + 1> without end.
    server.setHandler([&](const FakeHttpServer::Request& request) {
        const QByteArray path = request.target;
        QByteArray target;
        if (path == "/loop/a") {
            target = "/loop/b";
        } else if (path == "/loop/b") {
            target = "/loop/a";
        } else if (path.startsWith("/chain/")) {
            // The prefix "/chain/" has 7 characters, so mid(7) is the number: /chain/0 leads to
            // /chain/1 and that to /chain/2. No address comes twice, so a check for loops cannot
            // end this chain and only a limit on the number of redirects does. /loop/a, by
            // contrast, is back at its own address after two steps.
            target = "/chain/" + QByteArray::number(path.mid(7).toInt() + 1);
        } else if (path == "/ftp") {
            target = "ftp://files.example.com/feed.xml";
        } else if (path == "/file") {
            target = "file:///etc/passwd";
        }
        FakeHttpServer::Response response = FakeHttpServer::text(302, "");
        response.reason = "Found";
        response.headers.append({"Location", target});
        return response;
    });
    struct Case {
        const char* path;
        const char* says;
    };
    // Only these fragments are looked for, so the wording around them may change. For a link
    // outside the web, the message has to name the scheme it was sent to.
    const std::vector<Case> cases = {
        {"/loop/a", "redirects in a loop"},
        {"/chain/0", "redirects too many times"},
        {"/ftp", "redirects to a link that is not a web address (ftp:)"},
        {"/file", "redirects to a link that is not a web address (file:)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expectError(service.fetchFeed(url(QString::fromLatin1(c.path))), [&](const Platform::Error& error) {
            EXPECT_TRUE(error.message().contains(QLatin1StringView(c.says))) << error.message().toStdString();
        });
    }
}
