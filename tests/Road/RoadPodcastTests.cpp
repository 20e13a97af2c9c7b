// The podcast road: a show found in the directory from the import bar, an OPML list brought in
// from the settings, and the list going out again by the addresses the program serves, each read
// as a podcast app reads it.
#include "RoadFixture.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace Wavelore;
using RoadFixture::RoadTest;
using Server = TestSupport::FakeHttpServer;

namespace {

using RoadFixture::podcastFeedXML;
using RoadFixture::podcastItemXML;

// What podcastparser, as a podcast app, reads of a served feed: its title and its episodes'
// titles and enclosure addresses.
QJsonObject readAsPodcastApp(const QByteArray& document)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult judged = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
print(json.dumps({'title': p.get('title'),
                  'episodes': [{'title': e['title'], 'url': e['enclosures'][0]['url'] if e['enclosures'] else ''}
                               for e in p['episodes']]}))
)"), path});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    return QJsonDocument::fromJson(judged.standardOutput).object();
}

// The show's title and its first episode's title as feedparser reads a feed document, served
// with that Content-Type when one is given.
QJsonObject feedparserTitles(const QByteArray& document, const QByteArray& contentType = {})
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult judged =
        TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, feedparser
headers = {'content-type': sys.argv[2]} if sys.argv[2] else None
with open(sys.argv[1], 'rb') as f:
    d = feedparser.parse(f.read(), response_headers=headers)
print(json.dumps({'title': d.feed.title, 'entry': d.entries[0].title}))
)"),
                                                         path, QString::fromLatin1(contentType)});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    return QJsonDocument::fromJson(judged.standardOutput).object();
}

// A publisher's feed document with that show and items (see podcastFeedXML), declared and
// written in UTF-16 little-endian with a byte-order mark.
QByteArray utf16PodcastFeedXML(const QString& title, const QString& items)
{
    const QString document = QString::fromUtf8(podcastFeedXML(title, items))
                                 .replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"utf-16\""));
    // Encoded before the encoder goes: what encode() gives only refers to it.
    return QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(document);
}

} // namespace

class RoadPodcast : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        shows.setHandler([this](const Server::Request& request) {
            const QString path = request.url().path();
            if (path == QLatin1String("/search")) {
                return Server::text(200, directoryAnswer(), "application/json");
            }
            if (feeds.contains(path)) {
                return Server::text(200, feeds.value(path), servedAs.value(path, "application/rss+xml"));
            }
            if (path.startsWith(QLatin1String("/media/"))) {
                return toneMedia();
            }
            return Server::text(404, "<html><body>Not Found</body></html>", "text/html");
        });
        settings.setString(RSSService::kDirectoryBaseURLKey, shows.baseUrl());
    }

    // An episode's media as the publisher serves it: a 3 s tone.
    static Server::Response toneMedia()
    {
        Server::Response media;
        media.body = TestSupport::readFile(RoadFixture::toneMp3(3, 520));
        media.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
        return media;
    }

    QString url(const QString& path) const { return shows.baseUrl() + path; }
    // The directory's answer to any words: the shows listed, in their order.
    QByteArray directoryAnswer() const
    {
        QJsonArray results;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            results.append(QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                       {QStringLiteral("kind"), QStringLiteral("podcast")},
                                       {QStringLiteral("collectionId"), 81 + i},
                                       {QStringLiteral("collectionName"), listed[i].first},
                                       {QStringLiteral("artistName"), QStringLiteral("The Turners")},
                                       {QStringLiteral("feedUrl"), url(listed[i].second)}});
        }
        return QJsonDocument(QJsonObject{{QStringLiteral("resultCount"), results.size()},
                                         {QStringLiteral("results"), results}})
            .toJson(QJsonDocument::Compact);
    }

    // Fetches an address the program hands out (its host is this machine's name), as a podcast
    // app on the network does, from the program's own server.
    TestSupport::ProcessResult fetchServed(const QString& address, const QStringList& extra = {})
    {
        return ImportFixture::runWhileServing(QStringLiteral("curl"),
                                              QStringList{QStringLiteral("-sSf"), QStringLiteral("--max-time"),
                                                          QStringLiteral("60"), QStringLiteral("--connect-to"),
                                                          QStringLiteral("::127.0.0.1:")}
                                                  + extra + QStringList{address});
    }

    QPushButton* settingsButton(const QString& text)
    {
        // Opened as a person does, by the Settings command.
        QWidget* window = program->windows().window(QStringLiteral("settings"));
        if (!window) {
            for (QAction* action : mainWindow()->findChildren<QAction*>()) {
                if (action->text() == QStringLiteral("Settings…")) {
                    action->trigger();
                }
            }
            settle();
            window = program->windows().window(QStringLiteral("settings"));
        }
        if (!window) {
            return nullptr;
        }
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    std::vector<ChannelSubscription*> subscriptions() { return context().fetch<ChannelSubscription>(); }

    // Types the address of the feed served at that path into the import bar's podcast field and
    // presses Return, as a person subscribing to a feed they know does.
    void subscribeByAddress(const QString& path)
    {
        ImportBar& bar = searchDirectory(url(path));
        QTest::keyClick(&bar.searchField(), Qt::Key_Return);
    }

    // Starts the program, subscribes to the feed at that path as a person does and waits for its
    // downloads to end: each ended done, the one episode mirrored is the latest (titled so) and
    // its file was fetched from the address given; a podcast app then lists it and plays it
    // whole from the program's server.
    void startProgramAndExpectTheLatestEpisodeMirroredAndPlayed(const QString& feedPath, const QString& title,
                                                                const QString& address)
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        ASSERT_NE(mainWindow(), nullptr);

        subscribeByAddress(feedPath);
        const QList<DownloadJobPtr>& jobs = app().downloads().downloadQueue().jobs();
        ASSERT_TRUE(runUntil([&] {
            return subscriptions().size() == 1 && !jobs.isEmpty() &&
                   std::all_of(jobs.begin(), jobs.end(), [](const DownloadJobPtr& job) { return job->isFinished(); });
        }));
        for (const DownloadJobPtr& job : jobs) {
            EXPECT_EQ(job->phase().kind, DownloadJob::Phase::Kind::done)
                << job->phase().message.value_or(QString()).toStdString();
        }
        ASSERT_EQ(episodes().size(), 1u) << "only the latest episode is mirrored";
        EXPECT_EQ(episodes().front()->title(), title);
        EXPECT_GT(episodes().front()->audioByteLength(), 0);
        const QList<Server::Request>& asked = shows.requests();
        EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const Server::Request& request) {
            return request.url().path() == QUrl(address).path();
        })) << "the file was fetched where the outside readers find it";

        const QJsonObject read = readAsPodcastApp(servedFeedOnce(*episodes().front()->feed(), listsAnItem));
        const QJsonArray served = read.value(QStringLiteral("episodes")).toArray();
        ASSERT_EQ(served.size(), 1);
        QTemporaryDir downloads;
        const QString fetched = downloads.filePath(QStringLiteral("episode.mp3"));
        const TestSupport::ProcessResult whole =
            fetchServed(served[0].toObject().value(QStringLiteral("url")).toString(), {QStringLiteral("-o"), fetched});
        ASSERT_EQ(whole.exitCode, 0) << whole.standardError.toStdString();
        EXPECT_NEAR(TestSupport::ffprobeDuration(fetched), 3.0, 0.2);
    }

    // Subscribes from the import bar, as a person does, to the feed served at that path with
    // that document (and Content-Type, where given), and expects its show and episode named as
    // feedparser names them when it reads `judged` (the source when empty) served the same way,
    // in what is stored and in what the program serves.
    void expectSubscribedAndNamedAsFeedparserReads(const QString& path, const QByteArray& source,
                                                   const QByteArray& judged = {}, const QByteArray& contentType = {})
    {
        const QJsonObject meant = feedparserTitles(judged.isEmpty() ? source : judged, contentType);
        const QString show = meant[QStringLiteral("title")].toString();
        const QString entry = meant[QStringLiteral("entry")].toString();
        ASSERT_FALSE(show.isEmpty());
        const size_t before = subscriptions().size();
        feeds.insert(path, source);
        if (!contentType.isEmpty()) {
            servedAs.insert(path, contentType);
        }
        subscribeByAddress(path);
        const auto mirrored = [&]() -> const Episode* {
            for (const Episode* episode : episodes()) {
                if (episode->feed() && episode->feed()->title() == show && episode->audioByteLength() > 0) {
                    return episode;
                }
            }
            return nullptr;
        };
        ASSERT_TRUE(runUntil([&] { return subscriptions().size() == before + 1 && mirrored() && jobsSettled(); }))
            << "the feed was subscribed and its episode mirrored, under the show's title as feedparser reads it: "
            << show.toStdString() << "; " << app().importError().value_or(QString()).toStdString();
        const Episode* episode = mirrored();
        EXPECT_EQ(episode->title().toStdString(), entry.toStdString());

        const QJsonObject served = feedparserTitles(servedFeedOnce(*episode->feed(), listsAnItem));
        EXPECT_EQ(served[QStringLiteral("title")].toString().toStdString(), show.toStdString());
        EXPECT_EQ(served[QStringLiteral("entry")].toString().toStdString(), entry.toStdString());
    }

    Server shows;
    QHash<QString, QByteArray> feeds;
    // The Content-Type a feed is served with, where not "application/rss+xml".
    QHash<QString, QByteArray> servedAs;
    // The directory's shows: (title, path of the feed).
    QList<std::pair<QString, QString>> listed{{QStringLiteral("Workshop Hours"), QStringLiteral("/workshop.xml")}};
};

// Words typed in the import bar's podcast field find the show in the directory; picking it
// subscribes and mirrors its latest episode, which a podcast app lists and plays from the
// program's server (ranges included). An OPML list chosen in the settings adds its feeds; the
// exported list names every feed by the address the program serves it at, and each of those
// reads as a podcast feed.
TEST_F(RoadPodcast, AShowFoundInTheDirectoryIsMirroredAndOPMLListsComeInAndGoOutByServedAddress)
{
    feeds.insert(QStringLiteral("/workshop.xml"),
                 podcastFeedXML(QStringLiteral("Workshop Hours"),
                                podcastItemXML(QStringLiteral("ws-2"), QStringLiteral("Sharpening"),
                                               url(QStringLiteral("/media/ws-2.mp3")),
                                               QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT")) +
                                    podcastItemXML(QStringLiteral("ws-1"), QStringLiteral("Timber"),
                                                   url(QStringLiteral("/media/ws-1.mp3")),
                                                   QStringLiteral("Mon, 02 Feb 2026 08:00:00 GMT"))));
    feeds.insert(QStringLiteral("/list/radio.xml"), podcastFeedXML(QStringLiteral("Radio Notes"), QString()));
    feeds.insert(QStringLiteral("/list/garden.xml"), podcastFeedXML(QStringLiteral("Garden Talk"), QString()));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    // The directory, from the import bar.
    ImportBar& bar = searchDirectory(QStringLiteral("workshop"));
    ASSERT_EQ(bar.mode(), ImportSource::rss);
    ASSERT_TRUE(runUntil([&] { return bar.suggestions().rowCount() > 0; })) << "the directory's show is suggested";
    bar.chooseSuggestion(0);
    ASSERT_TRUE(runUntil([&] {
        return subscriptions().size() == 1 && !episodes().empty() && episodes().front()->audioByteLength() > 0
            && jobsSettled();
    }));
    PodcastFeed* show = feedTitled(QStringLiteral("Workshop Hours"));
    ASSERT_NE(show, nullptr);
    ASSERT_EQ(episodes().size(), 1u) << "only the latest episode is mirrored";
    EXPECT_EQ(episodes().front()->title(), QStringLiteral("Sharpening"));

    // A podcast app reads the served feed and plays the episode from the program's server.
    const QJsonObject read = readAsPodcastApp(servedFeedOnce(*show, listsAnItem));
    EXPECT_EQ(read.value(QStringLiteral("title")).toString(), QStringLiteral("Workshop Hours"));
    const QJsonArray served = read.value(QStringLiteral("episodes")).toArray();
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Sharpening"));
    const QString enclosure = served[0].toObject().value(QStringLiteral("url")).toString();
    ASSERT_FALSE(enclosure.isEmpty());
    const TestSupport::ProcessResult head = fetchServed(enclosure, {QStringLiteral("-r"), QStringLiteral("0-99")});
    ASSERT_EQ(head.exitCode, 0) << head.standardError.toStdString();
    EXPECT_EQ(head.standardOutput.size(), 100) << "a range asks for part of the episode";
    QTemporaryDir downloads;
    const QString fetched = downloads.filePath(QStringLiteral("episode.mp3"));
    const TestSupport::ProcessResult whole = fetchServed(enclosure, {QStringLiteral("-o"), fetched});
    ASSERT_EQ(whole.exitCode, 0) << whole.standardError.toStdString();
    EXPECT_NEAR(TestSupport::ffprobeDuration(fetched), 3.0, 0.2);

    // An OPML list, chosen from the settings.
    const QString list = downloads.filePath(QStringLiteral("Shows.opml"));
    TestSupport::writeFile(list, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0"><head><title>Shows</title></head><body>
<outline type="rss" text="Radio Notes" xmlUrl="%1"/>
<outline type="rss" text="Garden Talk" xmlUrl="%2"/>
</body></opml>)")
                                     .arg(url(QStringLiteral("/list/radio.xml")), url(QStringLiteral("/list/garden.xml")))
                                     .toUtf8());
    QPushButton* importList = settingsButton(QStringLiteral("Import OPML"));
    ASSERT_NE(importList, nullptr);
    fileDialogs.queueReply({list});
    importList->click();
    ASSERT_TRUE(runUntil([&] { return subscriptions().size() == 3 && app().pendingImports() == 0 && jobsSettled(); }));
    EXPECT_FALSE(app().importError().has_value()) << app().importError().value_or(QString()).toStdString();

    // The list goes out by the addresses the program serves, each a feed a podcast app reads.
    const QString exported = downloads.filePath(QStringLiteral("Wavelore.opml"));
    QPushButton* exportList = settingsButton(QStringLiteral("Export OPML"));
    ASSERT_NE(exportList, nullptr);
    fileDialogs.queueReply({exported});
    exportList->click();
    ASSERT_TRUE(runUntil([&] { return QFileInfo(exported).size() > 0; }));
    TestSupport::await(app().feedWritesFinished());
    const TestSupport::ProcessResult addresses = TestSupport::runProcess(
        QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("//outline/@xmlUrl"), exported});
    ASSERT_EQ(addresses.exitCode, 0) << addresses.standardError.toStdString();
    QStringList titles;
    for (const QByteArray& attribute : addresses.standardOutput.trimmed().split('\n')) {
        const QString address = QString::fromUtf8(attribute.trimmed()).section(QLatin1Char('"'), 1, 1);
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(address.startsWith(shows.baseUrl())) << "listed by the program's address, not the source's";
        const TestSupport::ProcessResult document = fetchServed(address);
        ASSERT_EQ(document.exitCode, 0) << document.standardError.toStdString();
        titles.append(readAsPodcastApp(document.standardOutput).value(QStringLiteral("title")).toString());
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Garden Talk"), QStringLiteral("Radio Notes"),
                                   QStringLiteral("Workshop Hours")}));
}

// OPML lists as other programs save them, chosen from the settings. In UTF-16 as Windows
// programs save them: either byte order without a byte-order mark, a byte-order mark before a
// declaration that names UTF-8, a big-endian mark, a stray byte after the last whole unit; a UTF-8
// mark before a declaration that names another encoding. UTF-8 text under a declaration of UTF-16
// (as tools that build the text in memory write it), with and without a UTF-8 mark. A blank line
// before the declaration, after a UTF-8 mark, after a UTF-16 mark and without a mark. Titles go
// beyond the BMP, with combining marks and right-to-left. Every feed xmllint finds in the list, as
// saved or as meant (the declaration first, naming the encoding its text is in), is subscribed.
TEST_F(RoadPodcast, OPMLListsInUTF16OrMisdeclaredAreImportedWithEveryFeedXmllintFindsInThemAsMeant)
{
    const auto list = [this](const QString& label, const QString& name, const QString& lead = {}) {
        QString outlines;
        for (const QString& show : {QStringLiteral("G\u00e4rten \U0001F339 \u201cq\u201d"),
                                    QStringLiteral("\u5ead\u306e\u8a71 Ame\u0301lie \u05e9\u05dc\u05d5\u05dd")}) {
            const QString path = QStringLiteral("/list16/%1/%2.xml").arg(name, QString::number(outlines.size()));
            feeds.insert(path, podcastFeedXML(show + QLatin1Char(' ') + name, QString()));
            outlines += QStringLiteral("<outline type=\"rss\" text=\"%1\" xmlUrl=\"%2\"/>\n").arg(show, url(path));
        }
        return lead + QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<opml version=\"2.0\"><head>"
                                     "<title>Shows</title></head><body>\n%2</body></opml>\n")
                          .arg(label, outlines);
    };
    const auto encoded = [](const QString& text, QStringConverter::Encoding encoding, bool mark) -> QByteArray {
        return QStringEncoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default)
            .encode(text);
    };
    const QByteArray utf8Mark = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        QByteArray list;
        QByteArray meant; // what xmllint judges in its place, when not the list itself
    };
    const QList<Case> cases = {
        {"big-endian without a mark", encoded(list(QStringLiteral("UTF-16"), QStringLiteral("be")), QStringConverter::Utf16BE, false)},
        {"a mark before a declaration of UTF-8",
         encoded(list(QStringLiteral("utf-8"), QStringLiteral("mark8")), QStringConverter::Utf16LE, true)},
        {"big-endian with a mark", encoded(list(QStringLiteral("UTF-16"), QStringLiteral("bemark")), QStringConverter::Utf16BE, true)},
        {"little-endian without a mark", encoded(list(QStringLiteral("UTF-16"), QStringLiteral("le")), QStringConverter::Utf16LE, false)},
        {"a little-endian mark and a stray last byte",
         encoded(list(QStringLiteral("UTF-16"), QStringLiteral("odd")), QStringConverter::Utf16LE, true) + QByteArray(1, '\n')},
        {"a UTF-8 mark before a declaration of ISO-8859-1",
         encoded(list(QStringLiteral("ISO-8859-1"), QStringLiteral("mark1")), QStringConverter::Utf8, true)},
        {"UTF-8 declared UTF-16", list(QStringLiteral("utf-16"), QStringLiteral("u8d16")).toUtf8(),
         list(QStringLiteral("utf-8"), QStringLiteral("u8d16")).toUtf8()},
        {"UTF-8 with a mark declared UTF-16", utf8Mark + list(QStringLiteral("UTF-16"), QStringLiteral("m8d16")).toUtf8(),
         list(QStringLiteral("utf-8"), QStringLiteral("m8d16")).toUtf8()},
        {"a UTF-8 mark and a blank line",
         utf8Mark + list(QStringLiteral("utf-8"), QStringLiteral("m8blank"), QStringLiteral("\n  ")).toUtf8(),
         list(QStringLiteral("utf-8"), QStringLiteral("m8blank")).toUtf8()},
        {"a UTF-16 mark and a blank line",
         encoded(list(QStringLiteral("utf-16"), QStringLiteral("m16blank"), QStringLiteral("\r\n")), QStringConverter::Utf16LE, true),
         encoded(list(QStringLiteral("utf-16"), QStringLiteral("m16blank")), QStringConverter::Utf16LE, true)},
        {"a blank line without a mark", list(QStringLiteral("utf-8"), QStringLiteral("blank"), QStringLiteral("\n")).toUtf8(),
         list(QStringLiteral("utf-8"), QStringLiteral("blank")).toUtf8()},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QTemporaryDir lists;
    size_t subscribed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = lists.filePath(QStringLiteral("Shows %1.opml").arg(subscribed));
        TestSupport::writeFile(path, c.list);
        const QString meant = c.meant.isEmpty() ? path : lists.filePath(QStringLiteral("Meant %1.opml").arg(subscribed));
        if (!c.meant.isEmpty()) {
            TestSupport::writeFile(meant, c.meant);
        }
        const TestSupport::ProcessResult judged = TestSupport::runProcess(
            QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("count(//outline[@xmlUrl])"), meant});
        ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
        const size_t listed = judged.standardOutput.trimmed().toUInt();
        ASSERT_EQ(listed, 2u);
        QPushButton* importList = settingsButton(QStringLiteral("Import OPML"));
        ASSERT_NE(importList, nullptr);
        fileDialogs.queueReply({path});
        importList->click();
        subscribed += listed;
        EXPECT_TRUE(runUntil([&] { return app().pendingImports() == 0 && jobsSettled() && subscriptions().size() >= subscribed; }))
            << "subscribed to " << subscriptions().size() << " of " << subscribed;
        subscribed = subscriptions().size();
    }
}

// A publisher's feed with values strict readers refuse (a relative and an encoded artwork
// address, a relative link, scripts and handlers in the show notes, an episode number of 0, a
// season below it, "Bonus" as episode type, C1 control characters, a long description) is
// subscribed from the import bar; the feed the program serves validates and reads as meant.
TEST_F(RoadPodcast, APublishersOddValuesAreServedAsAFeedStrictReadersAccept)
{
    QString longDescription;
    while (longDescription.size() < 400) {
        longDescription += QStringLiteral("Stories from the workshop floor. ");
    }
    feeds.insert(QStringLiteral("/odd/feed.xml"), QStringLiteral(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
     xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>Odd &#133;Values</title><description>%1</description>
<itunes:image href="art/show%20art.png"/>
<item><guid>odd-1</guid><title>Caf&#130;e</title><pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate>
<link>episodes/1</link>
<itunes:image href="%2/img/%C3%A9t%C3%A9.png"/>
<itunes:episode>0</itunes:episode><itunes:season>-1</itunes:season><itunes:episodeType>Bonus</itunes:episodeType>
<content:encoded><![CDATA[<p onclick="steal()">Notes <a href="/notes/1">here</a></p><script>alert(1)</script><iframe src="https://x.example/"></iframe><a href="javascript:alert(2)">x</a>]]></content:encoded>
<enclosure url="%2/media/odd-1.mp3" type="audio/mpeg" length="1000"/></item>
</channel></rss>)xml")
                                                       .arg(longDescription, shows.baseUrl())
                                                       .toUtf8());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    subscribeByAddress(QStringLiteral("/odd/feed.xml"));
    ASSERT_TRUE(runUntil([&] {
        return subscriptions().size() == 1 && !episodes().empty() && episodes().front()->audioByteLength() > 0
            && !episodes().front()->isHiddenFromRSS() && jobsSettled()
            && !program->processor().hasActiveProcessing();
    }));
    PodcastFeed* show = episodes().front()->feed();
    ASSERT_NE(show, nullptr);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(path, servedFeedOnce(*show, listsAnItem));
    const TestSupport::ProcessResult lint =
        TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
    const TestSupport::ProcessResult judged = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, feedparser, podcastparser
d = feedparser.parse(sys.argv[1])
e = d.entries[0]
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
print(json.dumps({'bozo': bool(d.bozo), 'title': d.feed.title, 'image': d.feed.image.href,
                  'entry_title': e.title, 'link': e.link, 'entry_image': e.image.href,
                  'episode': e.get('itunes_episode'), 'season': e.get('itunes_season'),
                  'type': e.get('itunes_episodetype'), 'notes': e.content[0].value,
                  'cover': p.get('cover_url'), 'episode_art': p['episodes'][0].get('episode_art_url'),
                  'notes_html': p['episodes'][0].get('description_html')}))
)"), path});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(judged.standardOutput).object();
    const QString base = shows.baseUrl();
    EXPECT_FALSE(read[QStringLiteral("bozo")].toBool());
    EXPECT_EQ(read[QStringLiteral("title")].toString(), QStringLiteral("Odd Values"));
    EXPECT_EQ(read[QStringLiteral("entry_title")].toString(), QStringLiteral("Cafe"));
    // Addresses resolved against the feed's own and kept encoded.
    EXPECT_EQ(read[QStringLiteral("image")].toString(), base + QStringLiteral("/odd/art/show%20art.png"));
    EXPECT_EQ(read[QStringLiteral("cover")].toString(), base + QStringLiteral("/odd/art/show%20art.png"));
    EXPECT_EQ(read[QStringLiteral("link")].toString(), base + QStringLiteral("/odd/episodes/1"));
    EXPECT_EQ(read[QStringLiteral("entry_image")].toString(), base + QStringLiteral("/img/%C3%A9t%C3%A9.png"));
    EXPECT_EQ(read[QStringLiteral("episode_art")].toString(), base + QStringLiteral("/img/%C3%A9t%C3%A9.png"));
    // Numbers below 1 left out; the type in the form the tag takes.
    EXPECT_TRUE(read[QStringLiteral("episode")].isNull());
    EXPECT_TRUE(read[QStringLiteral("season")].isNull());
    EXPECT_EQ(read[QStringLiteral("type")].toString(), QStringLiteral("bonus"));
    // The channel subtitle fits the 255 characters podcast apps take, cut between words.
    const QString served = QString::fromUtf8(TestSupport::readFile(path));
    const QString subtitle =
        QRegularExpression(QStringLiteral("<itunes:subtitle>([^<]*)</itunes:subtitle>")).match(served).captured(1);
    EXPECT_LE(subtitle.size(), 255);
    EXPECT_GT(subtitle.size(), 200);
    EXPECT_TRUE(longDescription.startsWith(subtitle + QLatin1Char(' '))) << subtitle.toStdString();
    // The show notes without scripts, handlers or script addresses, their link resolved.
    for (const char* unsafe : {"<script", "alert(", "onclick", "<iframe", "javascript:"}) {
        EXPECT_FALSE(served.contains(QString::fromUtf8(unsafe), Qt::CaseInsensitive)) << unsafe;
    }
    const QString notes = read[QStringLiteral("notes_html")].toString();
    EXPECT_TRUE(notes.contains(QStringLiteral("<a href=\"%1/notes/1\">here</a>").arg(base))) << notes.toStdString();
    EXPECT_TRUE(notes.startsWith(QStringLiteral("<p>Notes "))) << notes.toStdString();
}

// A publisher's feed that names its episodes' files relative to its own address, as
// podcastparser reads them: subscribing downloads the latest episode from beside the feed, and
// a podcast app plays it from the program's server.
TEST_F(RoadPodcast, AnEpisodeNamedByARelativeAddressIsDownloadedFromBesideTheFeed)
{
    const QByteArray source =
        podcastFeedXML(QStringLiteral("Relative Talk"),
                podcastItemXML(QStringLiteral("rel-2"), QStringLiteral("Near"), QStringLiteral("/media/rel-2.mp3"),
                        QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT")) +
                    podcastItemXML(QStringLiteral("rel-1"), QStringLiteral("Older"), QStringLiteral("../media/rel-1.mp3"),
                            QStringLiteral("Mon, 02 Feb 2026 08:00:00 GMT")));
    feeds.insert(QStringLiteral("/shows/relative.xml"), source);
    QTemporaryDir folder;
    const QString sourcePath = folder.filePath(QStringLiteral("relative.xml"));
    TestSupport::writeFile(sourcePath, source);
    const TestSupport::ProcessResult judged =
        TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse(sys.argv[2], f)
print(json.dumps([e['enclosures'][0]['url'] for e in p['episodes']]))
)"),
                                                         sourcePath, url(QStringLiteral("/shows/relative.xml"))});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonArray addresses = QJsonDocument::fromJson(judged.standardOutput).array();
    ASSERT_EQ(addresses.size(), 2);
    const QString latest = addresses[0].toString();
    EXPECT_EQ(latest, url(QStringLiteral("/media/rel-2.mp3")));
    startProgramAndExpectTheLatestEpisodeMirroredAndPlayed(QStringLiteral("/shows/relative.xml"),
                                                           QStringLiteral("Near"), latest);
}

// A publisher moved their feed and answers its old address with a redirect; the feed names
// its episodes' files relative to where it now lives. A person subscribing by the old address
// gets the latest episode from there, where feedparser (following the redirect) and
// podcastparser find it, and a podcast app plays it from the program's server.
TEST_F(RoadPodcast, AnEpisodeOfAFeedThatMovedIsDownloadedFromBesideItsNewAddress)
{
    const QByteArray source =
        podcastFeedXML(QStringLiteral("Moved Talk"),
                podcastItemXML(QStringLiteral("moved-2"), QStringLiteral("Latest"), QStringLiteral("episodes/moved-2.mp3"),
                        QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT")) +
                    podcastItemXML(QStringLiteral("moved-1"), QStringLiteral("Earlier"),
                            QStringLiteral("episodes/moved-1.mp3"), QStringLiteral("Mon, 02 Feb 2026 08:00:00 GMT")));
    shows.setHandler([source](const Server::Request& request) {
        const QString path = request.url().path();
        if (path == QLatin1String("/talk.xml")) {
            return Server::movedTo("/shows/2026/talk.xml");
        }
        if (path == QLatin1String("/shows/2026/talk.xml")) {
            return Server::text(200, source, "application/rss+xml");
        }
        if (path.startsWith(QLatin1String("/shows/2026/episodes/"))) {
            return toneMedia();
        }
        return Server::text(404, "<html><body>Not Found</body></html>", "text/html");
    });
    const TestSupport::ProcessResult judged =
        TestSupport::runProcessWhileServing(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import io, sys, json, urllib.request, feedparser, podcastparser
d = feedparser.parse(sys.argv[1])
with urllib.request.urlopen(d.href) as answer:
    p = podcastparser.parse(d.href, io.BytesIO(answer.read()))
print(json.dumps([e['enclosures'][0]['url'] for e in p['episodes']]))
)"),
                                                                     url(QStringLiteral("/talk.xml"))});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    const QJsonArray addresses = QJsonDocument::fromJson(judged.standardOutput).array();
    ASSERT_EQ(addresses.size(), 2);
    const QString latest = addresses[0].toString();
    EXPECT_EQ(latest, url(QStringLiteral("/shows/2026/episodes/moved-2.mp3")));
    startProgramAndExpectTheLatestEpisodeMirroredAndPlayed(QStringLiteral("/talk.xml"), QStringLiteral("Latest"),
                                                           latest);
}

// A publisher's server that answers an episode's address with something other than sound (a
// sign-in page, short or as long as a real one, a picture) under the MP3's name: the download is
// told as failed, saying so, and
// leaves no episode, no file and no item in the served feed, where a podcast app would list a
// file no player opens. Retry, once the publisher serves the file, brings the episode.
TEST_F(RoadPodcast, AnEpisodeWhoseServerSendsNoSoundIsToldAsFailedAndServedOnlyOnceRetriedWithIt)
{
    struct Answer {
        const char* what;
        QByteArray body;
        QByteArray type;
    };
    const Answer answers[] = {
        {"a sign-in page", "<html><head><title>Sign in</title></head><body><form>Members only</form></body></html>",
         "text/html"},
        {"a picture", ImportFixture::jpegBytes(320, 180), "audio/mpeg"},
        // Past 64 KiB FFmpeg stops looking for an MP3 frame and opens any bytes named .mp3 as an
        // MP3 track, one that states no sample rate.
        {"a sign-in page of 100 KB",
         "<!DOCTYPE html><html><head><title>Sign in</title></head><body>" +
             QByteArray("<p>Please sign in to go on listening.</p>\n").repeated(2500) + "</body></html>",
         "text/html"},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    int number = 0;
    bool mended = false;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.what);
        ++number;
        const QString feedPath = QStringLiteral("/odd-%1.xml").arg(number);
        const QString title = QStringLiteral("Odd Answer %1").arg(number);
        const QString mediaPath = QStringLiteral("/odd-media/%1.mp3").arg(number);
        mended = false;
        feeds.insert(feedPath, podcastFeedXML(QStringLiteral("Odd Show %1").arg(number),
                                              podcastItemXML(QStringLiteral("odd-%1").arg(number), title,
                                                             url(mediaPath), QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))));
        shows.setHandler([this, &mended, mediaPath, odd = answer](const Server::Request& request) {
            const QString path = request.url().path();
            if (feeds.contains(path)) {
                return Server::text(200, feeds.value(path), servedAs.value(path, "application/rss+xml"));
            }
            if (path == mediaPath) {
                return mended ? toneMedia() : Server::text(200, odd.body, odd.type);
            }
            return Server::text(404, "<html><body>Not Found</body></html>", "text/html");
        });
        const size_t before = episodes().size();
        subscribeByAddress(feedPath);
        const auto failedJob = [&]() -> DownloadJobPtr {
            for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
                if (job->title() == title && job->phase().kind == DownloadJob::Phase::Kind::failed) {
                    return job;
                }
            }
            return nullptr;
        };
        ASSERT_TRUE(runUntil([&] { return jobsSettled() && (failedJob() || episodes().size() > before); }));
        ASSERT_NE(failedJob(), nullptr) << "told as done: the library now holds an episode no player opens";
        const QString reason = failedJob()->phase().message.value_or(QString());
        EXPECT_TRUE(reason.contains(QStringLiteral("not an audio or video file")) &&
                    reason.contains(QStringLiteral("Retry later")))
            << reason.toStdString();
        EXPECT_EQ(episodes().size(), before);
        for (const QString& file : filesUnderFeeds(true)) {
            EXPECT_FALSE(file.startsWith(QStringLiteral("odd-show-%1/").arg(number)) && file.count(QLatin1Char('/')) > 1)
                << "left in an episode's folder: " << file.toStdString();
        }
        PodcastFeed* show = feedTitled(QStringLiteral("Odd Show %1").arg(number));
        ASSERT_NE(show, nullptr);
        TestSupport::await(app().feedWritesFinished());
        EXPECT_TRUE(readAsPodcastApp(servedFeedOnce(*show, [](const QList<RoadFixture::ServedItem>&) { return true; }))
                        .value(QStringLiteral("episodes"))
                        .toArray()
                        .isEmpty());

        mended = true;
        DownloadsWindow* downloads = openDownloads();
        ASSERT_NE(downloads, nullptr);
        const int row = rowOfJob(*downloads, failedJob()->id());
        ASSERT_GE(row, 0);
        downloads->model().retryJobAt(row);
        ASSERT_TRUE(runUntil([&] { return episodes().size() == before + 1 && jobsSettled(); }));
        EXPECT_EQ(failedJob(), nullptr);
        const QJsonArray served =
            readAsPodcastApp(servedFeedOnce(*show, listsAnItem)).value(QStringLiteral("episodes")).toArray();
        ASSERT_EQ(served.size(), 1);
        EXPECT_EQ(served[0].toObject().value(QStringLiteral("title")).toString(), title);
    }
}

// A feed whose document type is XHTML writes its accents and spaces as that type's entities
// without declaring them: what is stored and served reads as feedparser reads the publisher's
// feed, letters included.
TEST_F(RoadPodcast, AnXHTMLFeedsEntitiesKeepTheirLettersInWhatIsStoredAndServed)
{
    const QByteArray source = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE rss PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<rss version="2.0"><channel><title>Caf&eacute;&nbsp;Hours</title><description>Talk &amp; cr&egrave;me</description>
<item><guid>x-1</guid><title>Caf&eacute; au lait &mdash; A&nbsp;B</title><pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate>
<enclosure url="%1" type="audio/mpeg" length="1000"/></item>
</channel></rss>)")
                                  .arg(url(QStringLiteral("/media/x-1.mp3")))
                                  .toUtf8();
    feeds.insert(QStringLiteral("/xhtml/feed.xml"), source);
    const QJsonObject meant = feedparserTitles(source);
    ASSERT_EQ(meant[QStringLiteral("entry")].toString(), QStringLiteral("Caf\u00e9 au lait \u2014 A\u00a0B"));
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    subscribeByAddress(QStringLiteral("/xhtml/feed.xml"));
    ASSERT_TRUE(runUntil([&] {
        return subscriptions().size() == 1 && !episodes().empty() && episodes().front()->audioByteLength() > 0 &&
               jobsSettled();
    }));
    const Episode* episode = episodes().front();
    EXPECT_EQ(episode->title(), meant[QStringLiteral("entry")].toString());
    EXPECT_EQ(episode->feed()->title(), meant[QStringLiteral("title")].toString());

    const QJsonObject served = feedparserTitles(servedFeedOnce(*episode->feed(), listsAnItem));
    EXPECT_EQ(served[QStringLiteral("title")].toString(), meant[QStringLiteral("title")].toString());
    EXPECT_EQ(served[QStringLiteral("entry")].toString(), meant[QStringLiteral("entry")].toString());
}

// Publishers write HTML's entities under no document type at all, or under Netscape's, whose
// list ends at Latin-1, and label feeds Shift_JIS that are written in Windows' form of it. Each
// such feed is subscribed from the import bar as a person does, and its show and episode are
// named as feedparser names them (the Shift_JIS feed as feedparser reads its bytes under
// Windows' own label, ms932), in what is stored and in what the program serves.
TEST_F(RoadPodcast, FeedsWithUndeclaredEntitiesOrWindowsShiftJISAreSubscribedAndNamedAsFeedparserReadsThem)
{
    const auto feed = [this](const QByteArray& prolog, const QByteArray& title, const QByteArray& episodeTitle,
                             const QString& id) {
        return prolog + "\n<rss version=\"2.0\"><channel><title>" + title + "</title>\n<item><guid>" + id.toUtf8() +
               "</guid><title>" + episodeTitle +
               "</title><pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate><enclosure url=\"" +
               url(QStringLiteral("/media/%1.mp3").arg(id)).toUtf8() +
               "\" type=\"audio/mpeg\" length=\"1000\"/></item>\n</channel></rss>";
    };
    // "①番組 Ⅲ ~ \", in Windows-31J.
    const QByteArray windows = "\x87\x40\x94\xd4\x91\x67 \x87\x56 ~ \\";
    struct Case {
        const char* name;
        QString path;
        QByteArray source;
        QByteArray judged; // what feedparser reads in its place, when not the source itself
    };
    const QList<Case> cases = {
        {"no document type", QStringLiteral("/plain/feed.xml"),
         feed("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "Caf&eacute;&nbsp;Hours", "Beyond &hellip; &bogus;",
              QStringLiteral("plain-1"))},
        {"Netscape RSS 0.91", QStringLiteral("/netscape/feed.xml"),
         feed("<?xml version=\"1.0\"?>\n<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
              "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\">",
              "Gr&uuml;&szlig;e &mdash; Talk", "It&rsquo;s &hellip; on", QStringLiteral("netscape-1"))},
        {"Shift_JIS", QStringLiteral("/sjis/feed.xml"),
         feed("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", windows, "\x87\x40 " + windows,
              QStringLiteral("sjis-1")),
         feed("<?xml version=\"1.0\" encoding=\"ms932\"?>", windows, "\x87\x40 " + windows, QStringLiteral("sjis-1"))},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSubscribedAndNamedAsFeedparserReads(c.path, c.source, c.judged);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Feeds in the encodings they declare, however their declaration is written: UTF-16 with a
// standalone declaration, UTF-16 under Windows' big-endian label and no byte-order mark, EUC-KR
// named after a long run of blanks, and a lower-case document type opening a UTF-16 document.
// Each is subscribed from the import bar as a person does, and its show and episode are named as
// feedparser names them (the EUC-KR feed as it reads its bytes under Windows' own label, cp949,
// as the web reads them), in what is stored and in what the program serves.
TEST_F(RoadPodcast, FeedsInEveryEncodingTheyDeclareAreSubscribedAndNamedAsFeedparserReadsThem)
{
    const auto feed = [this](const QByteArray& prolog, const QByteArray& title, const QString& id) {
        return prolog + "\n<rss version=\"2.0\"><channel><title>" + title + "</title>\n<item><guid>" + id.toUtf8() +
               "</guid><title>" + title + " 1</title><pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate><enclosure url=\"" +
               url(QStringLiteral("/media/%1.mp3").arg(id)).toUtf8() + "\" type=\"audio/mpeg\" length=\"1000\"/></item>\n"
               "</channel></rss>";
    };
    // Encoded before the encoder and the text go: what encode() gives only refers to them.
    const auto utf16 = [](const QByteArray& utf8, QStringConverter::Encoding encoding, bool mark) -> QByteArray {
        QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return encoder.encode(QString::fromUtf8(utf8));
    };
    const QByteArray title = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    const QByteArray longDeclaration = "<?xml version=\"1.0\"" + QByteArray(300, ' ');
    struct Case {
        const char* name;
        QString path;
        QByteArray source;
        QByteArray judged; // what feedparser reads in its place, when not the source itself
    };
    const QList<Case> cases = {
        {"UTF-16 with a standalone declaration", QStringLiteral("/utf16/feed.xml"),
         utf16(feed("<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>", "Standalone " + title,
                    QStringLiteral("u16-1")),
               QStringConverter::Utf16LE, true)},
        {"UTF-16 under unicodefffe without a mark", QStringLiteral("/fffe/feed.xml"),
         utf16(feed("<?xml version=\"1.0\" encoding=\"unicodefffe\"?>", "Big-endian " + title,
                    QStringLiteral("fffe-1")),
               QStringConverter::Utf16BE, false)},
        {"EUC-KR after 300 blanks", QStringLiteral("/euckr/feed.xml"),
         feed(longDeclaration + "encoding=\"euc-kr\"?>", "\x8C\x63 \x81\x41", QStringLiteral("euckr-1")),
         feed(longDeclaration + "encoding=\"cp949\"?>", "\x8C\x63 \x81\x41", QStringLiteral("euckr-1"))},
        {"a lower-case document type in UTF-16", QStringLiteral("/doctype16/feed.xml"),
         utf16(feed("<!doctype rss>", "Doctype " + title, QStringLiteral("dt16-1")), QStringConverter::Utf16LE, true)},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSubscribedAndNamedAsFeedparserReads(c.path, c.source, c.judged);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A UTF-16 feed whose episode title holds control characters XML allows (C1 controls, a next-line
// as an entity and as itself, a line separator, a line break and a tab): the episode mirrored from
// it is stored in a file whose name reads the title as one line with none of them, the feed the
// program serves stays well-formed, and a podcast app plays the episode from it.
TEST_F(RoadPodcast, AnEpisodeOfAUTF16FeedWhoseTitleHoldsControlCharactersIsStoredUnderItsTitleAsOneLine)
{
    const QString title = QStringLiteral("Roses\u0085and\u2028Tulips \u0082Caf\u00e9\u009F\n\tHour");
    QString written = title;
    written.replace(QChar(0x85), QStringLiteral("&#x85;")).replace(QChar(0x82), QStringLiteral("&#130;"));
    const QString address = url(QStringLiteral("/media/ctl-1.mp3"));
    feeds.insert(QStringLiteral("/controls.xml"),
                 utf16PodcastFeedXML(QStringLiteral("Control Hours"),
                                     podcastItemXML(QStringLiteral("ctl-1"), written, address,
                                                    QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))));
    ASSERT_NO_FATAL_FAILURE(
        startProgramAndExpectTheLatestEpisodeMirroredAndPlayed(QStringLiteral("/controls.xml"), title, address));

    const Episode& episode = *episodes().front();
    const std::optional<QUrl> media = app().mediaURL(episode, MediaKind::audio);
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(QFileInfo(media->toLocalFile()).fileName().toStdString(), "Roses and Tulips Caf\u00e9 Hour.mp3");
    EXPECT_TRUE(QFileInfo::exists(media->toLocalFile()));

    QTemporaryDir folder;
    const QString served = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(served, servedFeed(*episode.feed()));
    const TestSupport::ProcessResult lint =
        TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), served});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
}

// UTF-16 feeds that refer to characters XML forbids (the two halves of a character beyond the
// BMP written as two references, a control character, U+FFFE, a number beyond Unicode), as podcast
// apps' readers refuse them: subscribing is refused, and the person is told which character the
// feed refers to and on which line, in words rather than the reader's own; nothing is subscribed.
TEST_F(RoadPodcast, AFeedReferringToACharacterXMLForbidsIsRefusedNamingTheCharacterAndItsLine)
{
    const struct {
        const char* reference;
        const char* told;
    } cases[] = {
        {"&#xD83C;&#xDF39;", "it refers to the character U+D83C, which XML does not allow (line 3)"},
        {"&#1;", "it refers to the character U+0001, which XML does not allow (line 3)"},
        {"&#xFFFE;", "it refers to the character U+FFFE, which XML does not allow (line 3)"},
        {"&#x110000;", "it refers to a character beyond U+10FFFF, which no text holds (line 3)"},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    int fed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const QString path = QStringLiteral("/refers-%1.xml").arg(++fed);
        feeds.insert(path, utf16PodcastFeedXML(QStringLiteral("Rose %1 Hour").arg(QString::fromUtf8(c.reference)),
                                               podcastItemXML(QStringLiteral("rose-1"), QStringLiteral("Roses"),
                                                              url(QStringLiteral("/media/rose-1.mp3")),
                                                              QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))));
        const qsizetype asked = shows.requests().size();
        subscribeByAddress(path);
        ASSERT_TRUE(runUntil([&] { return shows.requests().size() > asked && app().importError().has_value(); }))
            << "the refusal was told";
        const QString told = app().importError().value_or(QString());
        EXPECT_TRUE(told.contains(QString::fromUtf8(c.told))) << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("xmlParse")) || told.contains(QStringLiteral("xmlChar")))
            << told.toStdString();
        EXPECT_TRUE(subscriptions().empty());
        app().setImportError(std::nullopt);
    }
}

// Feeds written in UTF-32 (with a byte-order mark, and big-endian without one) or in EBCDIC, and
// feeds in ASCII whose declaration names UCS-4 or an EBCDIC code page, all of which podcast apps'
// readers refuse: subscribing is refused, and the person is told the encoding the feed is written
// in or names, in words rather than the reader's own; nothing is subscribed.
TEST_F(RoadPodcast, FeedsWrittenInOrNamingUTF32OrEBCDICAreRefusedNamingThatEncoding)
{
    const auto feed = [this](const char* label) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<rss version=\"2.0\"><channel><title>Caf\u00e9 "
                              "Hours</title>\n<item><guid>w-1</guid><title>One</title><enclosure url=\"%2\" "
                              "type=\"audio/mpeg\" length=\"1000\"/></item>\n</channel></rss>")
            .arg(QLatin1String(label), url(QStringLiteral("/media/w-1.mp3")));
    };
    const auto encoded = [](const QString& text, QStringEncoder encoder) -> QByteArray {
        return encoder.encode(text);
    };
    QStringEncoder ebcdic("IBM037");
    ASSERT_TRUE(ebcdic.isValid());
    const struct {
        const char* name;
        QByteArray document;
        const char* told;
    } cases[] = {
        {"UTF-32 with a mark", encoded(feed("UTF-32"), QStringEncoder(QStringConverter::Utf32LE, QStringConverter::Flag::WriteBom)),
         "it is written in UTF-32, an encoding podcast apps do not read (line 1)"},
        {"UTF-32 big-endian without a mark", encoded(feed("UTF-32"), QStringEncoder(QStringConverter::Utf32BE)),
         "it is written in UTF-32, an encoding podcast apps do not read (line 1)"},
        {"EBCDIC", encoded(feed("IBM037"), std::move(ebcdic)),
         "it is written in EBCDIC, an encoding podcast apps do not read (line 1)"},
        {"ASCII naming UCS-4", feed("UCS-4").toUtf8(),
         "its declaration names UCS-4, an encoding podcast apps do not read (line 1)"},
        {"ASCII naming an EBCDIC code page", feed("ebcdic-cp-us").toUtf8(),
         "its declaration names ebcdic-cp-us, an encoding podcast apps do not read (line 1)"},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    QTemporaryDir folder;
    int fed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString written = folder.filePath(QStringLiteral("feed-%1.xml").arg(++fed));
        TestSupport::writeFile(written, c.document);
        const TestSupport::ProcessResult judged = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, podcastparser
try:
    with open(sys.argv[1], 'rb') as f:
        podcastparser.parse('http://127.0.0.1/feed.xml', f)
except Exception:
    sys.exit(3)
)"), written});
        ASSERT_EQ(judged.exitCode, 3) << "podcastparser refuses it too: " << judged.standardError.toStdString();
        const QString path = QStringLiteral("/encoded-%1.xml").arg(fed);
        feeds.insert(path, c.document);
        const qsizetype asked = shows.requests().size();
        subscribeByAddress(path);
        ASSERT_TRUE(runUntil([&] { return shows.requests().size() > asked && app().importError().has_value(); }))
            << "the refusal was told";
        const QString told = app().importError().value_or(QString());
        EXPECT_TRUE(told.contains(QString::fromUtf8(c.told))) << told.toStdString();
        EXPECT_TRUE(subscriptions().empty());
        app().setImportError(std::nullopt);
    }
}

// A person who moves through the directory's suggestions with the arrow keys and presses Return
// subscribes to the show they moved to, as a click on its row does, not to the first one listed.
TEST_F(RoadPodcast, ReturnOnASuggestionPickedWithTheArrowKeysSubscribesToThatShow)
{
    listed = {{QStringLiteral("Workshop Hours"), QStringLiteral("/workshop.xml")},
              {QStringLiteral("Garden Talk"), QStringLiteral("/garden.xml")},
              {QStringLiteral("Radio Notes"), QStringLiteral("/radio.xml")}};
    for (const auto& [title, path] : listed) {
        feeds.insert(path, podcastFeedXML(title, podcastItemXML(path + QStringLiteral("-1"), title + QStringLiteral(" 1"),
                                                                url(QStringLiteral("/media") + path + QStringLiteral(".mp3")),
                                                                QStringLiteral("Sun, 01 Mar 2026 08:00:00 GMT"))));
    }
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    // The list opens under the field a person types in: the window is the active one.
    QApplication::setActiveWindow(mainWindow());
    ImportBar& bar = searchDirectory(QStringLiteral("talk"));
    ASSERT_TRUE(runUntil([&] { return bar.searchField().hasFocus(); }));
    QAbstractItemView* popup = bar.completer().popup();
    ASSERT_TRUE(runUntil([&] { return bar.suggestions().rowCount() >= 3 && popup->isVisible(); }))
        << "the directory's shows are listed under the field";
    // The second show listed, reached with the arrow keys.
    for (int presses = 0; presses < 3 && popup->currentIndex().row() != 1; ++presses) {
        QTest::keyClick(popup, Qt::Key_Down);
    }
    ASSERT_EQ(popup->currentIndex().data().toString(), QStringLiteral("Garden Talk"));
    QTest::keyClick(popup, Qt::Key_Return);

    ASSERT_TRUE(runUntil([&] { return subscriptions().size() == 1 && !episodes().empty() && jobsSettled(); }));
    EXPECT_EQ(subscriptions().front()->channelURL().toStdString(), url(QStringLiteral("/garden.xml")).toStdString());
    EXPECT_EQ(episodes().front()->feed()->title().toStdString(), "Garden Talk");
    const QJsonObject read = readAsPodcastApp(servedFeedOnce(*episodes().front()->feed(), listsAnItem));
    EXPECT_EQ(read.value(QStringLiteral("title")).toString().toStdString(), "Garden Talk");
}

// Servers name a charset in the Content-Type that the document's declaration contradicts: a
// declaration of ISO-8859-1 over UTF-8 text, one of UTF-8 over ISO-8859-1 text, a server's
// default of ISO-8859-1 over a UTF-8 feed, and a feed without a declaration in the charset its
// server names. Each is subscribed from the import bar as a person does, and its show and
// episode are named as feedparser names them, served the same way, in what is stored and in what
// the program serves.
TEST_F(RoadPodcast, FeedsWhoseServerNamesAnotherCharsetThanTheirDeclarationAreNamedAsFeedparserReadsThem)
{
    // The document in the bytes of its title's encoding: the rest of it is ASCII.
    const auto feed = [this](const QByteArray& prolog, const QByteArray& title, const QString& id) {
        return prolog + "\n<rss version=\"2.0\"><channel><title>" + title + "</title>\n<item><guid>" + id.toUtf8() +
               "</guid><title>" + title + " 1</title><pubDate>Sun, 01 Mar 2026 08:00:00 GMT</pubDate><enclosure url=\"" +
               url(QStringLiteral("/media/%1.mp3").arg(id)).toUtf8() +
               "\" type=\"audio/mpeg\" length=\"1000\"/></item>\n</channel></rss>";
    };
    struct Case {
        const char* name;
        QString path;
        QByteArray source;
        QByteArray contentType;
    };
    const QList<Case> cases = {
        {"ISO-8859-1 declared over UTF-8 served as UTF-8", QStringLiteral("/declared-latin/feed.xml"),
         feed("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", QStringLiteral("Fa\u00e7ade \u00c7a").toUtf8(),
              QStringLiteral("dl-1")),
         "application/rss+xml; charset=utf-8"},
        {"UTF-8 declared over ISO-8859-1 served as ISO-8859-1", QStringLiteral("/declared-utf8/feed.xml"),
         feed("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", QStringLiteral("Cr\u00e8me \u00d6de").toLatin1(),
              QStringLiteral("du-1")),
         "application/rss+xml; charset=\"ISO-8859-1\""},
        {"UTF-8 served under a default of ISO-8859-1", QStringLiteral("/default-latin/feed.xml"),
         feed("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", QStringLiteral("M\u00fcde \u2014 Caf\u00e9").toUtf8(),
              QStringLiteral("dd-1")),
         "text/xml; charset=ISO-8859-1"},
        // "Price €5 “quoted”" in windows-1252.
        {"no declaration, served as windows-1252", QStringLiteral("/undeclared/feed.xml"),
         feed("", "Price \x80" "5 \x93quoted\x94", QStringLiteral("un-1")), "application/xml; charset=windows-1252"},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSubscribedAndNamedAsFeedparserReads(c.path, c.source, {}, c.contentType);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_FALSE(app().importError().has_value()) << app().importError().value_or(QString()).toStdString();
    }
}

// Podcasts subscribed while an older reading took their documents in another encoding (a UTF-16
// document in the other byte order, UTF-8 text as the ISO-8859-1 its server named): the library
// holds their shows' titles and descriptions as that reading stored them. In one the person has
// since named and described the feed themselves; another podcast has renamed its show since. The
// feed pane's Sync fetches them all again: a feed whose texts are an older misreading of what the
// document says now takes them as feedparser reads them, in the library, on its subscription's row
// and in the feed it serves; the person's own texts stay, and a show renamed by its podcast keeps
// the name the library knows it by, as a sync never renames a feed.
TEST_F(RoadPodcast, ASyncMendsTheFeedTextsAnOlderReadingStoredGarbledAndKeepsThePersonsOwn)
{
    const auto utf16Feed = [this](const QString& title, const QString& description, const QString& id) {
        const QString document =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<rss version=\"2.0\"><channel><title>%1</title>"
                           "<description>%2</description>\n<item><guid>%3</guid><title>%1 1</title><pubDate>Sun, 01 "
                           "Mar 2026 08:00:00 GMT</pubDate><enclosure url=\"%4\" type=\"audio/mpeg\" "
                           "length=\"1000\"/></item>\n</channel></rss>")
                .arg(title, description, id, url(QStringLiteral("/media/%1.mp3").arg(id)));
        return QByteArray(QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(document));
    };
    // A text as a reading in the other byte order took it.
    const auto swapped = [](const QString& text) {
        QString read = text;
        for (QChar& unit : read) {
            unit = QChar(char16_t((unit.unicode() << 8) | (unit.unicode() >> 8)));
        }
        return read;
    };
    // UTF-8 text as a reading in ISO-8859-1 took it.
    const auto asLatin1 = [](const QString& text) { return QString::fromLatin1(text.toUtf8()); };
    enum class Stored { misread, personsOwn, renamedSince };
    const struct {
        QString path;
        QString title;
        QString description;
        Stored stored;
        std::function<QString(const QString&)> misreading;
        QString storedTitle; // the person's, or the show's name before the podcast renamed it
    } podcasts[] = {
        {QStringLiteral("/mended.xml"), QStringLiteral("Café 日本 Hour"), QStringLiteral("Talk from Café 日本"),
         Stored::misread, swapped, {}},
        {QStringLiteral("/latin.xml"), QStringLiteral("Crème Brûlée Radio"), QStringLiteral("Desserts, würzig"),
         Stored::misread, asLatin1, {}},
        {QStringLiteral("/own.xml"), QStringLiteral("Café 日本 Weekly"), QStringLiteral("Notes from Café 日本"),
         Stored::personsOwn, swapped, QStringLiteral("Our Weekly Café")},
        {QStringLiteral("/new.xml"), QStringLiteral("Café 日本 Tonight"), QStringLiteral("Evenings at Café 日本"),
         Stored::renamedSince, {}, QStringLiteral("Café Nights")},
    };
    std::vector<QUuid> feedIDs;
    for (const auto& show : podcasts) {
        const QByteArray document = utf16Feed(show.title, show.description, show.path.mid(1, 3));
        const QJsonObject read = feedparserTitles(document);
        ASSERT_EQ(read[QStringLiteral("title")].toString(), show.title) << "feedparser reads the show otherwise";
        feeds.insert(show.path, document);
        const QString podcastTitle =
            show.stored == Stored::renamedSince ? show.storedTitle : show.misreading(show.title);
        const QString podcastDescription = show.stored == Stored::renamedSince
                                               ? QStringLiteral("Nights at the café")
                                               : show.misreading(show.description);
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(show.stored == Stored::personsOwn ? show.storedTitle : podcastTitle);
        made->setFeedDescription(show.stored == Stored::personsOwn ? QStringLiteral("What we like about it.")
                                                                    : podcastDescription);
        made->setSlug(show.path.mid(1, 3));
        made->setSortIndex(double(feedIDs.size()));
        PodcastFeed* feed = context().insert(std::move(made));
        auto subscription = std::make_unique<ChannelSubscription>();
        subscription->setSourceKindRaw(QStringLiteral("rss"));
        subscription->setChannelURL(url(show.path));
        subscription->setChannelName(podcastTitle);
        subscription->setRssDescription(podcastDescription);
        subscription->setIsEnabled(true);
        subscription->setBaselineSourceIDs({show.path.mid(1, 3)});
        context().insert(std::move(subscription))->setFeed(feed);
        feedIDs.push_back(feed->id());
    }
    context().save();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    const auto fetched = [this] {
        return std::count_if(shows.requests().cbegin(), shows.requests().cend(), [](const Server::Request& request) {
            return request.url().path().endsWith(QLatin1String(".xml"));
        });
    };
    QToolButton& sync = mainWindow()->feedDetail().syncButton();
    ASSERT_TRUE(runUntil([&] { return sync.isEnabled(); }));
    sync.click();
    ASSERT_TRUE(runUntil([&] { return fetched() >= qsizetype(std::size(podcasts)) && !app().isSyncing(); }))
        << "the feeds were not fetched again";
    settle();

    for (std::size_t index = 0; index < std::size(podcasts); ++index) {
        const auto& show = podcasts[index];
        SCOPED_TRACE(show.path.toStdString());
        const PodcastFeed* feed = context().object<PodcastFeed>(feedIDs[index]);
        ASSERT_NE(feed, nullptr);
        switch (show.stored) {
        case Stored::misread:
            EXPECT_EQ(feed->title().toStdString(), show.title.toStdString());
            EXPECT_EQ(feed->feedDescription().toStdString(), show.description.toStdString());
            ASSERT_EQ(feed->subscriptions().size(), 1u);
            EXPECT_EQ(feed->subscriptions().front()->channelName().toStdString(), show.title.toStdString());
            EXPECT_EQ(readAsPodcastApp(servedFeed(*feed))[QStringLiteral("title")].toString().toStdString(),
                      show.title.toStdString());
            break;
        case Stored::personsOwn:
            EXPECT_EQ(feed->title().toStdString(), show.storedTitle.toStdString());
            EXPECT_EQ(feed->feedDescription().toStdString(), "What we like about it.");
            break;
        case Stored::renamedSince:
            EXPECT_EQ(feed->title().toStdString(), show.storedTitle.toStdString());
            EXPECT_EQ(feed->feedDescription().toStdString(), "Nights at the café");
            break;
        }
    }
}

