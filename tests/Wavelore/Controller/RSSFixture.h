/*
 * Supplies RSS tests with feed documents, a short audio file and an HTTP server whose answers come
 * from a table of paths. A test registers answers with the serve methods or puts its own function
 * into the table, and the server handler runs the matching function for each request, so a route
 * can be replaced or removed between two loads. Paths without a route get a 404 page. Requests
 * ending in .xml are also timed, and from those times and the shared feed delay a test can work
 * out how many overlapped.
 */
#pragma once

#include "ImportFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/RSSService.h"

#include <QElapsedTimer>
#include <QMutex>

namespace RSSFixture {

using namespace Wavelore;
using namespace ImportFixture;

using Server = TestSupport::FakeHttpServer;

// The tone lasts 2 s. Tests rely on that length to tell a measured duration from one stated in a
// feed.
inline QString toneMp3()
{
    return TestSupport::fixtureMedia(QStringLiteral("rss-tone.mp3"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=500:sample_rate=44100:duration=2"),
                                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

// One item of a fixture feed; `extra` goes inside the item as written.
inline QString itemXML(const QString& guid, const QString& title, const QString& enclosure, const QString& type,
                const QString& extra = {})
{
    // The values are inserted in one pass, so a "%1" inside a title is not replaced again. Nothing
    // is escaped: callers pass text that is already valid XML.
    return QStringLiteral("<item><guid>%1</guid><title>%2</title><enclosure url=\"%3\" type=\"%4\" length=\"100\"/>%5</item>")
        .arg(guid, title, enclosure, type, extra);
}

// Builds the channel around ready-made item XML. The channel's extra elements are placed before
// the items although they are the last parameter, and both go in unescaped.
inline QByteArray feedXML(const QString& title, const QString& items, const QString& channelExtra = {})
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:podcast="https://podcastindex.org/namespace/1.0">
<channel><title>%1</title>%2%3</channel></rss>)")
        .arg(title, channelExtra, items)
        .toUtf8();
}

inline Server::Response fileResponse(const QString& path, const QByteArray& type)
{
    Server::Response response;
    response.body = TestSupport::readFile(path);
    response.headers.append(qMakePair(QByteArray("Content-Type"), type));
    return response;
}

// Fixture feeds, media and pictures on 127.0.0.1. Each answer is looked up by path when the
// request comes; every feed request's arrival is recorded so that tests can tell how many
// were answered at the same time.
class RSSTest : public ImportTest {
public:
    QString url(const QString& path) const { return server.baseUrl() + path; }

protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        server.setHandler([this](const Server::Request& request) {
            const QString path = request.url().path();
            if (path.endsWith(QStringLiteral(".xml"))) {
                // Recorded before the route lookup, so feed requests that end in a 404 count too.
                arrivals.append(sinceStart.elapsed());
            }
            if (routes.contains(path)) {
                Server::Response response = routes.value(path)();
                // The longer delay wins: a route asking for 800 ms keeps it when the feed delay is
                // 0, and a route without one waits 300 ms when the feed delay is 300. Paths not
                // ending in .xml get just their own delay.
                response.delayMs = std::max(response.delayMs, path.endsWith(QStringLiteral(".xml")) ? feedDelayMs : 0);
                return response;
            }
            return Server::text(404, "<html><body>Not Found</body></html>", "text/html");
        });
        sinceStart.start();
    }

    void serveFeed(const QString& path, const QByteArray& xml)
    {
        routes.insert(path, [xml] {
            Server::Response response;
            response.body = xml;
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/rss+xml")));
            return response;
        });
    }
    void serveFile(const QString& path, const QString& file, const QByteArray& type)
    {
        // The file is read anew at each request, so it must still exist when the request comes.
        routes.insert(path, [file, type] { return fileResponse(file, type); });
    }
    // The most feed requests that were waiting for their answer at one moment.
    int mostFeedRequestsInFlight() const
    {
        int most = 0;
        for (const qint64 arrival : arrivals) {
            int inFlight = 0;
            for (const qint64 other : arrivals) {
                // A request is in flight from its arrival until the feed delay has passed. With a
                // delay of 300 and arrivals at 0, 100 and 350, the first is over by 350, so the
                // most is 2. Checking arrival moments is enough, because the number can rise only
                // there. With a delay of 0 the result is 0.
                inFlight += (other <= arrival && arrival < other + feedDelayMs) ? 1 : 0;
            }
            most = std::max(most, inFlight);
        }
        return most;
    }
    std::vector<ChannelSubscription*> subscriptions() { return context().fetch<ChannelSubscription>(); }
    // A failed assertion leaves just this method; the calling test goes on.
    void settle() { ASSERT_TRUE(spinUntil([&] { return jobsSettled(); })); }

    Server server;
    QHash<QString, std::function<Server::Response()>> routes;
    // Milliseconds on the sinceStart timer, in order of arrival.
    QList<qint64> arrivals;
    QElapsedTimer sinceStart;
    int feedDelayMs = 0;
};

// The older item stands first, which separates document order from date order. Its blank author
// and its length of 1 s are there for the fallbacks that the subscription tests check.
inline QString showItems(const RSSTest& test)
{
    return itemXML(QStringLiteral("item-1"), QStringLiteral("Older But First"), test.url(QStringLiteral("/media/one.mp3")),
                   QStringLiteral("audio/mpeg"),
                   QStringLiteral("<pubDate>Mon, 02 Feb 2026 08:00:00 GMT</pubDate><itunes:episode>3</itunes:episode>"
                                  "<itunes:season>2</itunes:season><itunes:episodeType>full</itunes:episodeType>"
                                  "<itunes:subtitle>A short line</itunes:subtitle><author>  </author>"
                                  "<link>https://show.example.com/one</link><itunes:duration>1</itunes:duration>"
                                  "<description><![CDATA[<p>Notes with <b>bold</b></p>]]></description>")) +
           itemXML(QStringLiteral("item-2"), QStringLiteral("Newer"), test.url(QStringLiteral("/media/two.mp3")),
                   QStringLiteral("audio/mpeg"), QStringLiteral("<pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate>"));
}

// Meant for feedXML's channelExtra. The blanks around the author must be trimmed by the reader.
inline const QString kShowChannel = QStringLiteral(
    "<description>About the show</description><language>de-DE</language><itunes:type>serial</itunes:type>"
    "<itunes:author> The Hosts </itunes:author><itunes:category text=\"Science\"/>");

} // namespace RSSFixture
