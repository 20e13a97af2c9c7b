/*
 * Feeds the parser small hand-made documents, one fixture file and a few very large ones, and
 * compares the channel and items that come back, or the error thrown, with what is expected.
 * Expectations come from literals, from feedparser and podcastparser run as outside judges on the
 * same bytes, and from Python's codecs for legacy encodings. Tests go through shared helpers that
 * parse one item, expect an error code, or expect an exact message. One error rule recurs: a break
 * before any finished item is xmlSyntax, a break after one is corruptFeed.
 */
#include "Wavelore/Subscriptions/RSSFeedParser.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include "SubscriptionTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libxml/encoding.h>

#include <future>
#include <vector>

using namespace Wavelore;
using namespace SubscriptionTests;

namespace {

// The result holds one object per judge, under "feedparser" and "podcastparser", and callers index
// into the one they need. A key that is absent reads as an empty string or zero in Qt's JSON
// classes, so a judge that returned nothing shows up as a mismatch against a non-empty title
// rather than as an error here.
QJsonObject judge(const QString& path, const QString& url)
{
    return judgeFeedFile(path, url);
}

// Parses a document with one item: its channel's and item's titles read as feedparser reads
// them and as given, and the item's media address (an attribute) as given.
void expectTitlesAsFeedparserReadsThem(const QByteArray& document, const QString& title, const QString& itemTitle,
                                       const QUrl& enclosure)
{
    // The folder is removed with its contents when this object goes out of scope, so it has to
    // outlive the judge, which reads the document from disk.
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    // The judge gets the same bytes as parseFeed does below, but from a file.
    const QJsonObject fp =
        judge(path, QStringLiteral("https://x.example/feed"))[QStringLiteral("feedparser")].toObject();
    const RSSChannel channel = parseFeed(document);
    // Each title is checked twice, against the judge and against the literal. The literal catches
    // the case where both readers return the same wrong text, such as two empty strings; the judge
    // catches a literal that was written wrongly. Comparing as std::string makes a failure print
    // readable text.
    EXPECT_EQ(channel.title.toStdString(), fp[QStringLiteral("title")].toString().toStdString());
    EXPECT_EQ(channel.title.toStdString(), title.toStdString());
    // Guards the indexing below. A fatal assertion in a helper returns from the helper only, so
    // the calling test carries on with its next document.
    ASSERT_EQ(channel.items.size(), 1);
    const QString judgedItemTitle =
        fp[QStringLiteral("items")].toArray()[0].toObject()[QStringLiteral("title")].toString();
    EXPECT_EQ(channel.items[0].title().toStdString(), judgedItemTitle.toStdString());
    EXPECT_EQ(channel.items[0].title().toStdString(), itemTitle.toStdString());
    EXPECT_EQ(channel.items[0].enclosureURL(), enclosure);
}

// Parses a document around the given item body and returns its item. With withEnclosure left true,
// itemDocument adds an enclosure of its own, which the item needs because one without media is
// dropped. Tests about enclosures pass false and write their own.
RSSItem onlyItem(const QString& itemBody, bool withEnclosure = true)
{
    const RSSChannel channel = parseFeed(itemDocument(itemBody, withEnclosure));
    // A non-fatal check, because Google Test's fatal ones need a function that returns void. With
    // no item, value(0) below gives a default RSSItem instead of reading past the end, and the
    // caller's own checks then fail as well.
    EXPECT_EQ(channel.items.size(), 1);
    return channel.items.value(0);
}

// Passes only if parseFeed throws a Platform::Error carrying this code. The message text is left
// unchecked; expectReadErrors is the stricter form. Any other exception type is not caught here
// and fails the whole test.
void expectFailure(const QByteArray& document, SubscriptionErrorCode code)
{
    try {
        parseFeed(document);
        // Reached only when nothing was thrown. The document is cut to 80 bytes because some
        // callers pass one of many megabytes.
        ADD_FAILURE() << "no error for " << document.left(80).toStdString();
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(hasSubscriptionErrorCode(error, code)) << error.message().toStdString();
    }
}

// A document and the message of the reader's error it fails with.
struct ReadErrorCase {
    // Label for the trace, so that a failure in a long table names its case.
    const char* name;
    // A byte array rather than a C string, since the UTF-16 cases hold zero bytes that would end a
    // C string early.
    QByteArray document;
    // The whole expected message, line numbers included, so rewording the parser's messages means
    // changing these tables too.
    const char* message;
};

// Runs a table of broken documents that must each fail with the xmlSyntax code and exactly the
// given message. The checks are non-fatal, so one wrong case does not hide the ones after it.
// Documents that break after a finished item do not belong here, since they carry corruptFeed.
void expectReadErrors(const QList<ReadErrorCase>& cases)
{
    for (const ReadErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseFeed(c.document);
            ADD_FAILURE() << "no error";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::xmlSyntax));
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(error.message().toStdString(), c.message);
        }
    }
}

} // namespace

// Holds the parser against both judges on one realistic feed, field by field. Where the judges
// differ in what they offer, the field is compared with the one that supplies it: author,
// description, media type, length, episode and season come from podcastparser, link and language
// from feedparser.
TEST(RSSFeedParser, AgreesWithFeedparserAndPodcastparserOnAFixtureFeed)
{
    const QString path = fixturePath(QStringLiteral("judged-feed.xml"));
    const QString url = QStringLiteral("https://tinkering.example.org/feed.xml");
    // The parser is told a different address than the judge. canonicalFeedURL must still equal the
    // judge's address further down, which proves that it was taken from the document's self link
    // and not from this argument.
    const RSSChannel channel = parseFeed(TestSupport::readFile(path), QUrl(QStringLiteral("https://elsewhere.example/x")));
    const QJsonObject judged = judge(path, url);
    const QJsonObject fp = judged[QStringLiteral("feedparser")].toObject();
    const QJsonObject pp = judged[QStringLiteral("podcastparser")].toObject();

    EXPECT_EQ(channel.title, fp[QStringLiteral("title")].toString());
    EXPECT_EQ(channel.link, fp[QStringLiteral("link")].toString());
    EXPECT_EQ(channel.language, fp[QStringLiteral("language")].toString());
    EXPECT_EQ(channel.author, pp[QStringLiteral("author")].toString());
    EXPECT_EQ(channel.itunesCategory, pp[QStringLiteral("category")].toString());
    EXPECT_EQ(channel.itunesCategory, fp[QStringLiteral("category")].toString());
    EXPECT_EQ(channel.htmlDescription, pp[QStringLiteral("description")].toString());
    // Our own choices where the judges have none: the last itunes:image wins over <image>,
    // the type is lower-cased, and the self link names the feed.
    EXPECT_EQ(channel.artworkURL, QUrl(QStringLiteral("http://tinkering.example.org/art.jpg")));
    EXPECT_EQ(channel.itunesType, QStringLiteral("serial"));
    EXPECT_EQ(channel.canonicalFeedURL, QUrl(url));
    EXPECT_EQ(channel.description, QStringLiteral("Weekly talk about tools & workshops."));

    const QJsonArray fpItems = fp[QStringLiteral("items")].toArray();
    const QJsonArray ppItems = pp[QStringLiteral("items")].toArray();
    // Both counts have to match before the loop, which uses one index for three lists and pairs
    // the entries by position.
    ASSERT_EQ(channel.items.size(), fpItems.size());
    ASSERT_EQ(channel.items.size(), ppItems.size());
    for (qsizetype i = 0; i < channel.items.size(); ++i) {
        const RSSItem& item = channel.items[i];
        const QJsonObject f = fpItems[i].toObject();
        const QJsonObject p = ppItems[i].toObject();
        SCOPED_TRACE(item.title().toStdString());
        EXPECT_EQ(item.title(), f[QStringLiteral("title")].toString());
        // feedparser reports null for an item without a guid, and podcastparser's substitute is
        // the expected value there. Where feedparser has one, its value decides.
        EXPECT_EQ(item.guid(), f[QStringLiteral("guid")].isNull() ? p[QStringLiteral("guid")].toString()
                                                                  : f[QStringLiteral("guid")].toString());
        EXPECT_EQ(item.enclosureURL().toString(), f[QStringLiteral("url")].toString());
        EXPECT_EQ(item.enclosureMime(), p[QStringLiteral("type")].toString());
        EXPECT_EQ(item.enclosureLength(), p[QStringLiteral("length")].toInteger());
        // Compared as seconds since the epoch, so a date written with an offset and the same
        // instant in UTC count as equal.
        EXPECT_EQ(item.pubDate().toSecsSinceEpoch(), f[QStringLiteral("published")].toInteger());
        EXPECT_EQ(item.pubDate().toSecsSinceEpoch(), p[QStringLiteral("published")].toInteger());
        EXPECT_EQ(qint64(item.durationSeconds()), p[QStringLiteral("duration")].toInteger());
        // Absence has to agree too: an unset number becomes -1 on this side, and a JSON null or
        // missing key becomes -1 on the other. A plain default of 0 could not tell a missing
        // episode from episode 0.
        EXPECT_EQ(item.itunesEpisodeNumber().value_or(-1), p[QStringLiteral("episode")].toInteger(-1));
        EXPECT_EQ(item.itunesSeasonNumber().value_or(-1), p[QStringLiteral("season")].toInteger(-1));
        // An item without a picture gives an empty string here, which matches the text of the
        // empty QUrl used as the fallback below.
        const QString image = p[QStringLiteral("image")].toString();
        // The picture's address as the feed wrote it, http included.
        EXPECT_EQ(item.imageURL().value_or(QUrl()).toString(), image);
    }
    // Plain text made from HTML is pinned by literals. The first item shows that block markup
    // becomes line breaks, with an empty line between the two paragraphs of text.
    EXPECT_EQ(channel.items[0].plainDescription(), QStringLiteral("Hello world\n\nBye"));
    EXPECT_EQ(channel.items[1].plainDescription(), QStringLiteral("Plain text with no markup"));
    EXPECT_EQ(channel.items[2].htmlDescription(), QStringLiteral("<p>Escaped <i>HTML</i></p>"));
    EXPECT_EQ(channel.items[2].plainDescription(), QStringLiteral("Escaped HTML"));
    EXPECT_EQ(channel.items[3].itunesEpisodeType(), QStringLiteral("trailer"));
}

// Pins which element wins when an item repeats one. The rules differ by element: first, first
// non-empty, last, or last even when empty, so a change to one must not be copied to the others.
TEST(RSSFeedParser, AppliesTheItemElementTable)
{
    // The check is a function and not an expected value, because the cases look at different
    // fields and some at two or three of them.
    struct Case {
        const char* name;
        QString body;
        std::function<void(const RSSItem&)> check;
    };
    // Some results come from a fallback. An empty last guid discards "g1" and the item takes its
    // enclosure address as identity. An empty first author still counts, so "Ann" is not used. A
    // pubDate in the form 2024-01-02 is not a readable feed date and gives distantPast() instead
    // of dropping the item.
    const QList<Case> cases = {
        {"first title wins", QStringLiteral("<title>One</title><title>Two</title>"),
         [](const RSSItem& i) { EXPECT_EQ(i.title(), QStringLiteral("One")); }},
        {"no title", QString(), [](const RSSItem& i) { EXPECT_EQ(i.title(), QStringLiteral("Untitled Episode")); }},
        {"first non-empty itunes:title", QStringLiteral("<itunes:title></itunes:title><itunes:title>A</itunes:title><itunes:title>B</itunes:title>"),
         [](const RSSItem& i) { EXPECT_EQ(i.itunesTitle(), QStringLiteral("A")); }},
        {"last guid wins, even empty", QStringLiteral("<guid>g1</guid><guid></guid>"),
         [](const RSSItem& i) { EXPECT_EQ(i.guid(), QStringLiteral("https://cdn.example.com/a.mp3")); }},
        {"last guid wins", QStringLiteral("<guid>g1</guid><guid> g2 </guid>"),
         [](const RSSItem& i) { EXPECT_EQ(i.guid(), QStringLiteral("g2")); }},
        {"first link wins, even empty", QStringLiteral("<link></link><link>https://x.example</link>"),
         [](const RSSItem& i) { EXPECT_EQ(i.link(), QString()); }},
        {"plain description kept raw", QStringLiteral("<description>a &amp;amp; b   c</description>"),
         [](const RSSItem& i) {
             // XML decoding happens once, turning &amp;amp; into &amp;, and the result is not
             // decoded again. Since it holds no tags it is taken as plain text, and the run of
             // three blanks survives.
             EXPECT_EQ(i.plainDescription(), QStringLiteral("a &amp; b   c"));
             // Text without markup leaves the HTML description unset, so a caller can tell the two
             // kinds apart.
             EXPECT_FALSE(i.htmlDescription());
         }},
        {"content:encoded then plain description", QStringLiteral("<content:encoded>&lt;p&gt;Rich&lt;/p&gt;</content:encoded><description>Plain</description>"),
         [](const RSSItem& i) {
             // A later plain description does not replace text that was already derived from HTML.
             // With the next case this shows that the rich version wins in either order.
             EXPECT_EQ(i.htmlDescription(), QStringLiteral("<p>Rich</p>"));
             EXPECT_EQ(i.plainDescription(), QStringLiteral("Rich"));
         }},
        {"plain description then content:encoded", QStringLiteral("<description>Plain</description><content:encoded>&lt;p&gt;Rich&lt;/p&gt;</content:encoded>"),
         [](const RSSItem& i) { EXPECT_EQ(i.plainDescription(), QStringLiteral("Rich")); }},
        {"HTML description after content:encoded replaces both", QStringLiteral("<content:encoded>&lt;p&gt;Rich&lt;/p&gt;</content:encoded><description>&lt;b&gt;Bold&lt;/b&gt;</description>"),
         [](const RSSItem& i) {
             // Unlike a plain one, a description with markup replaces both the HTML and the text
             // derived from it, so the last HTML source wins.
             EXPECT_EQ(i.htmlDescription(), QStringLiteral("<b>Bold</b>"));
             EXPECT_EQ(i.plainDescription(), QStringLiteral("Bold"));
         }},
        {"plain description after HTML without text", QStringLiteral("<content:encoded>&lt;p&gt; &lt;/p&gt;</content:encoded><description>Plain</description>"),
         [](const RSSItem& i) {
             // The paragraph holds only a blank, so the HTML is kept but yields no text. The plain
             // slot still counts as empty, and the later description fills it.
             EXPECT_EQ(i.htmlDescription(), QStringLiteral("<p> </p>"));
             EXPECT_EQ(i.plainDescription(), QStringLiteral("Plain"));
         }},
        {"itunes:summary after HTML without text", QStringLiteral("<content:encoded>&lt;p&gt; &lt;/p&gt;</content:encoded><itunes:summary>Sum &lt;i&gt;it&lt;/i&gt;</itunes:summary>"),
         [](const RSSItem& i) { EXPECT_EQ(i.plainDescription(), QStringLiteral("Sum it")); }},
        {"itunes:summary only while empty", QStringLiteral("<itunes:summary>Sum &lt;b&gt;x&lt;/b&gt;</itunes:summary><description>Later</description>"),
         [](const RSSItem& i) { EXPECT_EQ(i.plainDescription(), QStringLiteral("Sum x")); }},
        {"itunes:image href kept as written and replaced", QStringLiteral(R"(<itunes:image href="http://i.example/1.jpg"/><itunes:image href="http://i.example/2.jpg"/>)"),
         [](const RSSItem& i) { EXPECT_EQ(i.imageURL(), QUrl(QStringLiteral("http://i.example/2.jpg"))); }},
        {"image url first", QStringLiteral("<image><url>http://i.example/a.png</url><title>T</title></image><image><url>http://i.example/b.png</url></image>"),
         [](const RSSItem& i) {
             // The first picture address stays here, while a repeated itunes:image href replaces
             // the earlier one. The title inside the image element must not be taken for the
             // item's own, hence the untitled fallback below.
             EXPECT_EQ(i.imageURL(), QUrl(QStringLiteral("http://i.example/a.png")));
             EXPECT_EQ(i.title(), QStringLiteral("Untitled Episode"));
         }},
        {"itunes:image text form", QStringLiteral("<itunes:image>http://i.example/t.jpg</itunes:image>"),
         [](const RSSItem& i) { EXPECT_EQ(i.imageURL(), QUrl(QStringLiteral("http://i.example/t.jpg"))); }},
        {"subtitle, type, duration last", QStringLiteral("<itunes:subtitle>a</itunes:subtitle><itunes:subtitle>b</itunes:subtitle><itunes:episodeType>bonus</itunes:episodeType><itunes:duration>10</itunes:duration><itunes:duration>1::30</itunes:duration>"),
         [](const RSSItem& i) {
             // The later subtitle replaces the earlier one, in contrast to title and itunes:title.
             EXPECT_EQ(i.itunesSubtitle(), QStringLiteral("b"));
             EXPECT_EQ(i.itunesEpisodeType(), QStringLiteral("bonus"));
             // The last duration wins over the 10. In 1::30 the empty part is dropped, giving 1 *
             // 60 + 30 = 90 seconds; counted as zero minutes it would have made 3630.
             EXPECT_EQ(i.durationSeconds(), 90);
         }},
        {"unreadable later episode clears", QStringLiteral("<itunes:episode>12</itunes:episode><itunes:episode>twelve</itunes:episode><itunes:season>+2</itunes:season>"),
         [](const RSSItem& i) {
             // The last element decides even when it cannot be read: "twelve" clears the 12
             // instead of leaving it in place.
             EXPECT_FALSE(i.itunesEpisodeNumber());
             // A leading plus sign is accepted as part of the number.
             EXPECT_EQ(i.itunesSeasonNumber(), 2);
         }},
        {"first author of either", QStringLiteral("<author></author><itunes:author>Ann</itunes:author>"),
         [](const RSSItem& i) { EXPECT_EQ(i.author(), QString()); }},
        {"unreadable date", QStringLiteral("<pubDate>2024-01-02</pubDate>"),
         [](const RSSItem& i) { EXPECT_EQ(i.pubDate(), distantPast()); }},
        {"HLS source", QStringLiteral(R"(<podcast:source uri="https://v.example/a/master.M3U8"/><podcast:source uri="https://v.example/b.mp4"/>)"),
         [](const RSSItem& i) {
             // The m3u8 ending is recognised whatever its case, the address keeps its spelling,
             // and the mp4 source after it does not replace it.
             EXPECT_EQ(i.hlsVideoURL(), QUrl(QStringLiteral("https://v.example/a/master.M3U8")));
             // The enclosure of this item is an mp3, so the item counts as video because of its
             // HLS source.
             EXPECT_TRUE(i.isVideo());
         }},
        {"atom self link inside an item", QStringLiteral(R"(<atom:link rel="SELF" href="https://moved.example/feed"/>)"),
         [](const RSSItem&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with an empty check still tests something: onlyItem requires the document to
        // parse to exactly one item, so a self link inside an item must neither fail the feed nor
        // lose the item.
        c.check(onlyItem(c.body));
    }
}

// An enclosure is usable once it has an address that is not blank. The item takes the address,
// type and length from the same enclosure, and an item left without one is not listed.
TEST(RSSFeedParser, TakesTheFirstUsableEnclosure)
{
    // The first enclosure has no address and is passed over. The second supplies all three values,
    // and the third is ignored although its address is https.
    const RSSItem second = onlyItem(QStringLiteral(R"(<enclosure type="audio/ogg" length="5"/>
        <enclosure url="http://cdn.example/b.m4a" type="audio/x-m4a" length="77"/>
        <enclosure url="https://cdn.example/c.mp3" type="audio/mpeg" length="99"/>)"),
                                     false);
    EXPECT_EQ(second.enclosureURL(), QUrl(QStringLiteral("http://cdn.example/b.m4a"))); // never upgraded
    EXPECT_EQ(second.enclosureMime(), QStringLiteral("audio/x-m4a"));
    EXPECT_EQ(second.enclosureLength(), 77);

    // A missing type reads as audio/mpeg and a length that is no number reads as 0; neither makes
    // the enclosure unusable.
    const RSSItem odd = onlyItem(QStringLiteral(R"(<enclosure url="https://cdn.example/d" length="abc"/>)"), false);
    EXPECT_EQ(odd.enclosureLength(), 0);
    EXPECT_EQ(odd.enclosureMime(), QStringLiteral("audio/mpeg"));

    // The channel still parses without an error; only the item without media is left out.
    const RSSChannel dropped = parseFeed(itemDocument(QStringLiteral("<title>No media</title>"), false));
    EXPECT_TRUE(dropped.items.isEmpty());

    // Blanks around the address are the publisher's slip, not part of it.
    const RSSItem padded = onlyItem(QStringLiteral("<enclosure url=\" \n https://cdn.example/e f.mp3 \t\"/>"), false);
    // Only the outer blanks are trimmed. The one inside "e f.mp3" belongs to the address and comes
    // out as %20 in the encoded form.
    EXPECT_EQ(padded.enclosureURL().toString(QUrl::FullyEncoded), QStringLiteral("https://cdn.example/e%20f.mp3"));
    // An address made of blanks is empty after trimming, so it counts as no enclosure and the item
    // is dropped.
    EXPECT_TRUE(parseFeed(itemDocument(QStringLiteral("<enclosure url=\"   \"/>"), false)).items.isEmpty());
}

// Pins the rules for repeated elements in a channel, which are not the item's rules: an empty
// first link is skipped here, while in an item it wins.
TEST(RSSFeedParser, AppliesTheChannelElementTable)
{
    // The raw string starts right at the XML declaration, because XML allows nothing before it,
    // not even a line break.
    const RSSChannel channel = parseFeed(QStringLiteral(R"(<?xml version="1.0"?>
<rss xmlns:itunes="x" xmlns:atom="y"><channel>
<title></title><title>Real title</title><title>Later</title>
<description></description><itunes:summary>Summary &lt;b&gt;one&lt;/b&gt;</itunes:summary><description>&lt;p&gt;Too late&lt;/p&gt;</description>
<link></link><link>https://a.example</link><link>https://b.example</link>
<language>en</language><language></language>
<itunes:author>A</itunes:author><itunes:author>B</itunes:author>
<itunes:type>Episodic</itunes:type><itunes:type></itunes:type>
<itunes:category><itunes:category text="Nested"/></itunes:category><itunes:category text=" Arts "/>
<image><url>http://img.example/rss.png</url><title>t</title></image>
<atom:link href="https://no-rel.example/feed"/><atom:link rel="alternate" href="https://alt.example"/>
</channel></rss>)")
                                             .toUtf8());
    // The empty title is skipped, the first one with text wins and "Later" is ignored.
    EXPECT_EQ(channel.title, QStringLiteral("Real title"));
    // The empty description leaves the field open, so the summary fills it with its tags removed.
    // The description after it comes too late, which is also why no HTML description is set.
    EXPECT_EQ(channel.description, QStringLiteral("Summary one"));
    EXPECT_FALSE(channel.htmlDescription);
    EXPECT_EQ(channel.link, QStringLiteral("https://a.example"));
    // The last language wins even when it is empty, so "en" is cleared.
    EXPECT_EQ(channel.language, QString());
    EXPECT_EQ(channel.author, QStringLiteral("B"));
    // The value is lower-cased, and unlike the language an empty later element does not clear it.
    EXPECT_EQ(channel.itunesType, QStringLiteral("episodic"));
    // A category counts only by its own text attribute at the channel's level. The first has none
    // and its nested child is not consulted; the second is trimmed from " Arts " to "Arts".
    EXPECT_EQ(channel.itunesCategory, QStringLiteral("Arts"));
    // The plain image element is used because the channel has no itunes:image, which would take
    // precedence.
    EXPECT_EQ(channel.artworkURL, QUrl(QStringLiteral("http://img.example/rss.png")));
    // A link without a rel and one marked as alternate are not self links, so the feed's address
    // stays the default one.
    EXPECT_EQ(channel.canonicalFeedURL, defaultFeedURL());
}

// A publisher's relative artwork and links point at the publisher, not at whoever serves the
// feed again: they are resolved against the address the feed was fetched from.
TEST(RSSFeedParser, ResolvesRelativeArtworkAndLinksAgainstTheFeedsAddress)
{
    // No address is passed, so the default one on feeds.example.com is the base. The first item
    // uses relative addresses and the second absolute ones, which puts both behaviours in one
    // document.
    const RSSChannel channel = parseFeed(QStringLiteral(R"(<rss xmlns:itunes="x"><channel><title>t</title>
<link>/about</link><itunes:image href="art/show%20art.png"/>
<item><link>episodes/1?a=b</link><itunes:image href="/img/%C3%A9t%C3%A9.png"/>
<enclosure url="https://cdn.example.com/a.mp3"/></item>
<item><link>https://other.example/x</link><itunes:image href="https://img.example/ep.png"/>
<enclosure url="https://cdn.example.com/b.mp3"/></item>
</channel></rss>)")
                                             .toUtf8());
    EXPECT_EQ(channel.link, QStringLiteral("https://feeds.example.com/about"));
    // The picture is optional and dereferenced below, so the test has to stop here if it is
    // missing.
    ASSERT_TRUE(channel.artworkURL);
    // FullyEncoded shows the address as it would be requested. The %20 from the feed must come
    // back as it was and not be escaped again to %2520.
    EXPECT_EQ(channel.artworkURL->toString(QUrl::FullyEncoded), QStringLiteral("https://feeds.example.com/art/show%20art.png"));
    ASSERT_EQ(channel.items.size(), 2);
    EXPECT_EQ(channel.items[0].link(), QStringLiteral("https://feeds.example.com/episodes/1?a=b"));
    // Guards the dereference of the optional picture that follows.
    ASSERT_TRUE(channel.items[0].imageURL());
    EXPECT_EQ(channel.items[0].imageURL()->toString(QUrl::FullyEncoded),
              QStringLiteral("https://feeds.example.com/img/%C3%A9t%C3%A9.png"));
    // Absolute addresses stay as written.
    EXPECT_EQ(channel.items[1].link(), QStringLiteral("https://other.example/x"));
    EXPECT_EQ(channel.items[1].imageURL(), QUrl(QStringLiteral("https://img.example/ep.png")));
}

// A channel with no title element borrows the host of the address it was fetched from. A file
// address has no host, and then the fixed word "Podcast" is used, so the title is never left empty
// in either case.
TEST(RSSFeedParser, NamesATitlelessChannelAfterTheHostOrPodcast)
{
    const QByteArray document = "<rss><channel><item><enclosure url='https://x.example/a.mp3'/></item></channel></rss>";
    EXPECT_EQ(parseFeed(document).title, QStringLiteral("feeds.example.com"));
    EXPECT_EQ(parseFeed(document, QUrl(QStringLiteral("file:///tmp/feed.xml"))).title, QStringLiteral("Podcast"));
}

TEST(RSSFeedParser, MatchesQualifiedNamesWithoutNamespaceProcessing)
{
    // Undeclared prefixes are fine; another prefix for the iTunes namespace is not recognised.
    const RSSChannel channel = parseFeed(QByteArray(R"(<rss><channel><title>T</title>
<itunes:author>Declared nowhere</itunes:author><it:author>Other prefix</it:author>
<item><enclosure url="https://x.example/a.mp3"/><itunes:episode>4</itunes:episode><it:season>9</it:season></item>
</channel></rss>)"));
    // Names are matched by the prefix as written, declared or not. The last channel author wins,
    // so if it:author were recognised the result would be "Other prefix" and not this one.
    EXPECT_EQ(channel.author, QStringLiteral("Declared nowhere"));
    ASSERT_EQ(channel.items.size(), 1);
    EXPECT_EQ(channel.items[0].itunesEpisodeNumber(), 4);
    // it:season is no known name, so the season stays unset rather than becoming 9.
    EXPECT_FALSE(channel.items[0].itunesSeasonNumber());
}

// Reads a feed in a declared single-byte encoding and takes the expected titles from feedparser
// alone.
TEST(RSSFeedParser, ReadsAWindows1252FeedAsFeedparserDoes)
{
    // In windows-1252 the bytes \x93 and \x94 are curly quotes, \x80 is the euro sign and \x9f is
    // a capital Y with diaeresis. In strict ISO-8859-1 these would be control characters, so the
    // case tells the two encodings apart.
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><title>Caf\xe9 \x93Noir\x94</title>"
                                "<item><title>\x80 und \x9f</title><enclosure url=\"https://x.example/a.mp3\"/></item></channel></rss>";
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cp1252-feed.xml"));
    // Written as raw bytes, so that the judge does its own decoding from the declared encoding.
    TestSupport::writeFile(path, document);
    const QJsonObject fp = judge(path, QStringLiteral("https://x.example/feed"))[QStringLiteral("feedparser")].toObject();
    const RSSChannel channel = parseFeed(document);
    EXPECT_EQ(channel.title, fp[QStringLiteral("title")].toString());
    ASSERT_EQ(channel.items.size(), 1);
    EXPECT_EQ(channel.items[0].title(), fp[QStringLiteral("items")].toArray()[0].toObject()[QStringLiteral("title")].toString());
}

// Separates two kinds of failure by how far the document got. Before an item has been closed the
// caller gets the reader's xmlSyntax; once one has, a break is corruptFeed, so a feed cut in
// transit is not taken for a shorter one.
TEST(RSSFeedParser, FailsOnDocumentsThatAreNotCompleteFeeds)
{
    const QByteArray twoItems = itemDocument(QStringLiteral("<title>1</title>"));
    // itemDocument makes a document with one complete item. Cutting before the channel's end tag
    // keeps that item and leaves the channel open.
    QByteArray cutAfterSecond = twoItems.left(twoItems.indexOf("</channel>"));
    // Inserting at the end appends a second complete item and a third one cut inside its title, so
    // two items are finished when the text stops.
    cutAfterSecond.insert(cutAfterSecond.size(), "<item><title>2</title><enclosure url='https://x.example/2.mp3'/></item><item><title>3");

    struct Case {
        const char* name;
        QByteArray document;
        SubscriptionErrorCode code;
    };
    // Only cutAfterSecond has a finished item before its break, hence the one corruptFeed. The
    // HTML page is well-formed up to its unclosed br, where the end tag of body no longer matches.
    // The entity that names a file fails the document instead of reading as nothing.
    const QList<Case> cases = {
        {"not XML", "this is not a feed", SubscriptionErrorCode::xmlSyntax},
        {"HTML error page", "<html><head><title>404</title></head><body><p>Not found<br></body></html>",
         SubscriptionErrorCode::xmlSyntax},
        {"cut before the first item ends", twoItems.left(twoItems.indexOf("</item>")),
         SubscriptionErrorCode::xmlSyntax},
        {"cut after the second item", cutAfterSecond, SubscriptionErrorCode::corruptFeed},
        {"an entity reference without its semicolon", "<rss><channel><title>a&nbsp b</title></channel></rss>",
         SubscriptionErrorCode::xmlSyntax},
        {"invalid UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><title>caf\xe9</title></channel></rss>",
         SubscriptionErrorCode::xmlSyntax},
        {"an entity that names a file",
         "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><rss><channel>"
         "<item><title>&x;</title><enclosure url='https://x.example/a.mp3'/></item></channel></rss>",
         SubscriptionErrorCode::xmlSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(c.document, c.code);
    }
}

// The reader decodes a document before its first token, so a damaged byte anywhere used to
// count as a break at line 1, before any item; the break has to count where it is.
TEST(RSSFeedParser, ReportsADamagedByteWhereItIs)
{
    const QByteArray twoItems = itemDocument(QStringLiteral("<title>1</title>"));
    QByteArray damagedLate = twoItems;
    // The new item goes in after the complete one, so the lone \xe9, which starts a UTF-8 sequence
    // that the next byte does not continue, sits behind a finished item. The code is therefore
    // corruptFeed although the fault is one of encoding.
    damagedLate.insert(damagedLate.indexOf("</channel>"), "\n<item><title>caf\xe9</title></item>");
    expectFailure(damagedLate, SubscriptionErrorCode::corruptFeed);

    const QByteArray damagedEarly =
        "<?xml version=\"1.0\"?>\n<rss>\n<channel>\n<title>ok</title>\n<item><title>\xc3\x28</title>"
        "<enclosure url='https://x.example/a.mp3'/></item></channel></rss>";
    try {
        parseFeed(damagedEarly);
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::xmlSyntax));
        EXPECT_EQ(error.message(),
                  QStringLiteral("The feed is not valid UTF-8 and does not say which encoding it uses (line 5)."));
    }

    // A declared single-byte encoding has no damaged bytes, and a valid multi-byte text reads.
    const RSSChannel latin =
        parseFeed("<?xml version='1.0' encoding='ISO-8859-1'?><rss><channel><item><title>caf\xe9</title>"
                  "<enclosure url='https://x.example/a.mp3'/></item></channel></rss>");
    // The same \xe9 that fails above is an ordinary letter here, because the document names
    // ISO-8859-1.
    ASSERT_EQ(latin.items.size(), 1);
    EXPECT_EQ(latin.items[0].title(), QStringLiteral("caf\u00e9"));
    const RSSChannel wide = parseFeed("<rss><channel><item><title>\xf0\x9f\x8e\x99 \xe2\x82\xac</title>"
                                      "<enclosure url='https://x.example/a.mp3'/></item></channel></rss>");
    ASSERT_EQ(wide.items.size(), 1);
    // The four bytes f0 9f 8e 99 are U+1F399, which QString stores as two code units, and e2 82 ac
    // is the euro sign. Valid sequences of three and four bytes must not be mistaken for damage.
    EXPECT_EQ(wide.items[0].title(), QStringLiteral("\U0001F399 \u20AC"));
}

// Covers a small document that would grow enormously and documents that point at files on disk.
// The first must fail; the others may fail or parse, as long as the file's text does not appear.
TEST(RSSFeedParser, RefusesEntityExpansionAndNeverReadsExternalEntities)
{
    const QTemporaryDir folder;
    const QString secret = folder.filePath(QStringLiteral("secret.txt"));
    TestSupport::writeFile(secret, "TOP-SECRET");
    const QString externalSubset = folder.filePath(QStringLiteral("rss.dtd"));
    // This external subset declares x as the other file. The text could only reach a title if the
    // parser loaded the subset and then the entity, so the second document below covers a chain of
    // two files.
    TestSupport::writeFile(externalSubset, "<!ENTITY x SYSTEM \"file://" + secret.toUtf8() + "\">");
    // The keyword in lower case, which the reader accepts as an HTML reader does, guards the same.
    for (const QByteArray keyword : {"<!DOCTYPE", "<!doctype"}) {
        SCOPED_TRACE(keyword.toStdString());
        // Level 0 holds 12 characters and each later level refers ten times to the one before. At
        // level 12 that is 10^12 copies, about 1.2 * 10^13 characters from a document of a few
        // kilobytes.
        QByteArray laughs = "<?xml version=\"1.0\"?>" + keyword + " rss [<!ENTITY l0 \"lollollollol\">";
        for (int level = 1; level <= 12; ++level) {
            laughs += "<!ENTITY l" + QByteArray::number(level) + " \"";
            for (int i = 0; i < 10; ++i) {
                laughs += "&l" + QByteArray::number(level - 1) + ";";
            }
            laughs += "\">";
        }
        laughs += "]><rss><channel><title>&l12;</title></channel></rss>";
        // The parser has to give up early. If it tried to build the title, this line would run out
        // of memory or time instead of failing neatly.
        expectFailure(laughs, SubscriptionErrorCode::xmlSyntax);

        // The first document declares the entity inside itself, the second leaves the declaration
        // to the external subset. Both use it in the title and the description, since those two
        // fields are stored by different rules.
        for (const QByteArray& external :
             {"<?xml version=\"1.0\"?>" + keyword + " rss [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() +
                  "\">]><rss><channel><title>t&x;</title><description>&x;</description></channel></rss>",
              "<?xml version=\"1.0\"?>" + keyword + " rss SYSTEM \"file://" + externalSubset.toUtf8() +
                  "\"><rss><channel><title>t&x;</title><description>&x;</description></channel></rss>"}) {
            // Two outcomes are accepted: an error, or a channel whose text lacks the file's
            // content.
            try {
                const RSSChannel channel = parseFeed(external);
                EXPECT_FALSE(channel.title.contains(QStringLiteral("SECRET")));
                EXPECT_FALSE(channel.description.contains(QStringLiteral("SECRET")));
            } catch (const Platform::Error&) {
                // Refusing the document is as good.
            }
        }
    }
}

// Every name a feed uses without declaring it costs the reader a declaration of its own, and
// the reader slows down more than in proportion as they pile up: a feed made of a million
// different names HTML does not have held a reader for over a minute and took hundreds of
// megabytes. Real feeds use a handful; even every name HTML 5 adds to HTML 4 still reads, each as
// written, and a document with more than that is refused at once.
TEST(RSSFeedParser, RefusesADocumentOfThousandsOfDifferentUndeclaredNames)
{
    // That many different names, in the item's title and in its media address, as the case says.
    const auto document = [](int names, bool inTitle, bool inAddress) {
        // Builds the names into the two places and joins them to a document at the end. The item's
        // title closes with &eacute;, a name HTML does have, to show that known names still read
        // after the unknown ones.
        QByteArray title;
        QByteArray address;
        for (int i = 0; i < names; ++i) {
            // With both flags set, odd numbers go to the title and even ones to the address. With
            // one flag set, that place gets all of them.
            QByteArray& into = inTitle && (!inAddress || i % 2) ? title : address;
            into += "&html5.name" + QByteArray::number(i) + ';';
        }
        return "<?xml version=\"1.0\"?>\n<rss><channel><title>T</title><item><title>" + title +
               "&eacute;</title><enclosure url=\"https://cdn.example/" + address +
               "\"/></item></channel></rss>";
    };
    // 2200 names split into 1100 for the title and 1100 for the address, still below the limit.
    const RSSChannel many = parseFeed(document(2200, true, true));
    ASSERT_EQ(many.items.size(), 1);
    // Odd numbers start at 1 and end at 2199 here. A name HTML lacks stays as written, ampersand
    // and semicolon included.
    EXPECT_TRUE(many.items[0].title().startsWith(QStringLiteral("&html5.name1;&html5.name3;")));
    EXPECT_TRUE(many.items[0].title().endsWith(QStringLiteral("&html5.name2199;\u00e9")));
    // The expanded &eacute; adds no ampersand, so exactly the 1100 unknown names are counted. A
    // higher or lower number would mean that some were altered or lost.
    EXPECT_EQ(many.items[0].title().count(u'&'), 1100);
    EXPECT_EQ(many.items[0].enclosureURL().path().count(u'&'), 1100);

    struct Case {
        const char* name;
        bool inTitle;
        bool inAddress;
    };
    // Text and attribute values are tested separately, so that a limit which counted names in only
    // one of the two places would be noticed.
    for (const Case& c : {Case{"in text", true, false}, Case{"in an attribute", false, true}}) {
        SCOPED_TRACE(c.name);
        try {
            // 20000 names are far above the limit. The refusal comes before an item is finished,
            // so the code is xmlSyntax.
            parseFeed(document(20000, c.inTitle, c.inAddress));
            ADD_FAILURE() << "no error";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::xmlSyntax));
            // The comparison stops before the column number, because the exact name at which the
            // limit strikes is not part of the promise. The line is 2, since the document has a
            // single line break after its declaration.
            EXPECT_TRUE(error.message().startsWith(
                QStringLiteral("The feed could not be read: it uses thousands of entity names that it does not "
                               "declare and HTML does not have (line 2, column ")))
                << error.message().toStdString();
        }
    }
}

// A feed may attach a cover or a transcript beside the episode, so position alone does not decide.
// Sound, video or a missing type is preferred in document order, and the first enclosure is the
// fallback when none qualifies.
TEST(RSSFeedParser, TakesTheFirstAudioOrVideoEnclosureAsTheMedia)
{
    struct Case {
        const char* name;
        const char* enclosures;
        const char* url;
        const char* mime;
        qint64 length;
    };
    // In the second case the type is matched whatever its case but reported as written,
    // "Video/MP4", and the missing length reads as 0. In the third the untyped enclosure beats the
    // picture before it and reports audio/mpeg. In the last both are pictures, so the first stays.
    const QList<Case> cases = {
        {"picture before the sound",
         R"(<enclosure url="https://cdn.example/cover.jpg" type="image/jpeg" length="5"/>
            <enclosure url="https://cdn.example/show.mp3" type="audio/mpeg" length="99"/>)",
         "https://cdn.example/show.mp3", "audio/mpeg", 99},
        {"transcript before the video, sound after it",
         R"(<enclosure url="https://cdn.example/t.pdf" type="application/pdf" length="5"/>
            <enclosure url="https://cdn.example/v.mp4" type="Video/MP4"/>
            <enclosure url="https://cdn.example/a.m4a" type="audio/x-m4a" length="7"/>)",
         "https://cdn.example/v.mp4", "Video/MP4", 0},
        {"no type counts as sound",
         R"(<enclosure url="https://cdn.example/c.png" type="image/png" length="5"/>
            <enclosure url="https://cdn.example/untyped" length="3"/>)",
         "https://cdn.example/untyped", "audio/mpeg", 3},
        {"only pictures: the first one",
         R"(<enclosure url="https://cdn.example/1.jpg" type="image/jpeg" length="1"/>
            <enclosure url="https://cdn.example/2.jpg" type="image/jpeg" length="2"/>)",
         "https://cdn.example/1.jpg", "image/jpeg", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // False keeps itemDocument from adding an mp3 of its own, which would otherwise compete
        // with the enclosures of the case.
        const RSSItem item = onlyItem(QString::fromUtf8(c.enclosures), false);
        EXPECT_EQ(item.enclosureURL(), QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(item.enclosureMime(), QString::fromUtf8(c.mime));
        EXPECT_EQ(item.enclosureLength(), c.length);
    }
}

// The sizes lie just beyond libxml2's default limits of 256 nested elements and ten million bytes
// in one text, so a reader set up with the defaults would refuse these documents.
TEST(RSSFeedParser, ReadsDeeplyNestedDocumentsAndVeryLongTexts)
{
    // 11 * 1024 * 1024 is 11,534,336 bytes.
    const QByteArray longText(11 * 1024 * 1024, 'x');
    QByteArray deep;
    // The prefix is not declared anywhere, so this also relies on names being read without
    // namespace processing.
    for (int i = 0; i < 300; ++i) {
        deep += "<x:wrap>";
    }
    deep += "<x:leaf>deep</x:leaf>";
    for (int i = 0; i < 300; ++i) {
        deep += "</x:wrap>";
    }
    struct Case {
        const char* name;
        QByteArray description;
        qsizetype length;
    };
    // The nested case expects length 0: text inside unknown child elements does not become part of
    // the description. The other two expect the full length, so a text cut at a buffer's edge
    // would be noticed.
    const QList<Case> cases = {
        {"nested 300 deep", deep, 0},
        {"one text of 11 MB", longText, longText.size()},
        {"one CDATA block of 11 MB", "<![CDATA[" + longText + "]]>", longText.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray document = "<rss><channel><title>T</title><item><title>Long</title><description>" +
                                    c.description +
                                    "</description><enclosure url='https://x.example/a.mp3'/></item></channel></rss>";
        const RSSChannel channel = parseFeed(document);
        ASSERT_EQ(channel.items.size(), 1);
        // The title comes before the large description and must survive it unchanged.
        EXPECT_EQ(channel.items[0].title(), QStringLiteral("Long"));
        EXPECT_EQ(channel.items[0].plainDescription().size(), c.length);
    }
}

// The break in a large document is found in the same pass that reads it: before any item it is
// the reader's own error at its place, after one it is a corrupt feed.
TEST(RSSFeedParser, TellsWhereALargeDocumentBreaks)
{
    // The filler has no line breaks, so however large it is, it does not move the line numbers
    // expected below.
    const QByteArray cdata = "<![CDATA[" + QByteArray(12 * 1024 * 1024, 'x') + "]]>";
    const QByteArray brokenBeforeItems =
        "<rss>\n<channel>\n<description>" + cdata + "</description>\n<item><title>a</title></channel>\n</rss>";
    try {
        parseFeed(brokenBeforeItems);
        ADD_FAILURE() << "no error";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(hasSubscriptionErrorCode(error, SubscriptionErrorCode::xmlSyntax));
        // A prefix is compared because the position follows the sentence. The next check covers
        // the line and leaves the column open.
        EXPECT_TRUE(error.message().startsWith(
            QLatin1String("The feed could not be read: the <item> element opened at line 4 is closed by </channel>")))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QLatin1String("(line 4,"))) << error.message().toStdString();
    }

    // The first item is closed and the second is open when the end tag of rss arrives, so the same
    // kind of mismatch now counts as a corrupt feed.
    const QByteArray brokenAfterAnItem = "<rss><channel><item><description>" + cdata +
                                         "</description><enclosure url='https://x.example/a.mp3'/></item><item></rss>";
    expectFailure(brokenAfterAnItem, SubscriptionErrorCode::corruptFeed);
}

// Entities a document declares for itself are ordinary text and must read, within a limit on how
// much they may grow.
TEST(RSSFeedParser, ExpandsEntitiesDeclaredInTheDocument)
{
    // The entity named both refers to another one and to an escaped ampersand, so its text is only
    // right if references inside a declared value are expanded too: "&co; &amp; sons" becomes
    // "Company & sons".
    const QByteArray declarations = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY co "Company"><!ENTITY both "&co; &amp; sons"><!ENTITY mark "&#169;">]>
)";
    struct Case {
        const char* text;
        const char* expected;
    };
    const QList<Case> cases = {
        {"&co; news", "Company news"},
        {"A &co; B", "A Company B"},
        {"&both;", "Company & sons"},
        {"&mark; &co;", "\u00a9 Company"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into the channel's and the item's title, since the two are read in
        // different places.
        const RSSChannel channel =
            parseFeed(declarations + "<rss><channel><title>" + c.text + "</title><item><title>" + c.text +
                      "</title><enclosure url='https://x.example/a.mp3'/></item></channel></rss>");
        EXPECT_EQ(channel.title, QString::fromUtf8(c.expected));
        ASSERT_EQ(channel.items.size(), 1);
        EXPECT_EQ(channel.items[0].title(), QString::fromUtf8(c.expected));
    }

    // One large declaration used many times multiplies the document as surely as nesting does.
    QByteArray wide = "<!DOCTYPE rss [<!ENTITY big \"" + QByteArray(100 * 1024, 'w') + "\">]><rss><channel><title>";
    // 200 uses of a 100 KiB value make 20,480,000 bytes of text from a document of little more
    // than 100 KiB. No entity is nested here, so a limit on nesting depth alone would let it
    // through.
    for (int i = 0; i < 200; ++i) {
        wide += "&big;";
    }
    wide += "</title></channel></rss>";
    expectFailure(wide, SubscriptionErrorCode::xmlSyntax);
}

// Attribute values arrive as their text: escapes, character references and declared entities
// are expanded there as in element text (an enclosure address with query parameters is common).
TEST(RSSFeedParser, ExpandsReferencesInAttributeValues)
{
    struct Case {
        const char* name;
        QByteArray prolog;
        const char* url;
        const char* expected;
    };
    // &#38; is an ampersand and &#x32; is the digit 2, so the second case covers decimal and
    // hexadecimal references. The ampersands in the results separate query parameters, so an
    // address left unexpanded would name a different resource.
    const QList<Case> cases = {
        {"escaped ampersand", "", "https://cdn.example/a.mp3?x=1&amp;y=2", "https://cdn.example/a.mp3?x=1&y=2"},
        {"character references", "", "https://cdn.example/a.mp3?x=1&#38;y=&#x32;", "https://cdn.example/a.mp3?x=1&y=2"},
        {"declared entity", "<!DOCTYPE rss [<!ENTITY host \"cdn.example\">]>", "https://&host;/a.mp3",
         "https://cdn.example/a.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RSSChannel channel =
            parseFeed(c.prolog + "<rss><channel><title>T</title><item><title>E</title><enclosure url=\"" + c.url +
                      "\" type=\"audio/mpeg\"/></item></channel></rss>");
        ASSERT_EQ(channel.items.size(), 1);
        EXPECT_EQ(channel.items[0].enclosureURL(), QUrl(QString::fromUtf8(c.expected)));
    }
}

// The two messages depend on whether the document names an encoding. They quote the line of the
// bad byte, which has to be right even though decoding runs ahead of parsing.
TEST(RSSFeedParser, SaysInASentenceThatAFeedIsNotUTF8)
{
    const QByteArray lines = "\n\n\n\n\n\n";
    const QList<ReadErrorCase> cases = {
        {"no encoding named",
         "<?xml version=\"1.0\"?>\n<rss>\n" + lines + "<channel><title>\xeb\xc1\xd3</title></channel></rss>",
         "The feed is not valid UTF-8 and does not say which encoding it uses (line 9)."},
        {"no declaration at all", "<rss>\n" + lines + "<channel><title>caf\xe9</title></channel></rss>",
         "The feed is not valid UTF-8 and does not say which encoding it uses (line 8)."},
        {"UTF-8 named",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss><channel><title>caf\xe9</title></channel></rss>",
         "The feed is not valid in the encoding it names (line 2)."},
        {"UTF-8 named by its byte-order mark", "\xEF\xBB\xBF<rss>\n<channel><title>caf\xe9</title></channel></rss>",
         "The feed is not valid in the encoding it names (line 2)."},
    };
    expectReadErrors(cases);
}

// A feed whose document type is XHTML may use that type's entities without declaring them (the
// type is never loaded): they read as feedparser reads them, not as nothing.
TEST(RSSFeedParser, ReadsTheEntitiesOfAnXHTMLDocumentTypeAsFeedparserDoes)
{
    // The types differ in how they are identified: two public identifiers, and one document type
    // with a system identifier alone.
    const QList<QByteArray> doctypes = {
        R"(<!DOCTYPE rss PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)",
        R"(<!DOCTYPE rss PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">)",
        R"(<!DOCTYPE rss SYSTEM "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">)",
    };
    for (const QByteArray& doctype : doctypes) {
        SCOPED_TRACE(doctype.toStdString());
        const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + R"(
<rss version="2.0"><channel><title>caf&eacute; A&nbsp;B</title>
<item><title>Caf&eacute; &amp; cr&egrave;me &mdash; &Omega;&hellip; &eacute;t&eacute;</title>
<enclosure url="https://x.example/caf&eacute;.mp3" type="audio/mpeg" length="1"/></item>
</channel></rss>)";
        // The item's title mixes &amp;, which XML itself defines, with names that only HTML has,
        // and the enclosure shows the same names being expanded in an attribute.
        expectTitlesAsFeedparserReadsThem(document, QStringLiteral("caf\u00e9 A\u00a0B"),
                                          QStringLiteral("Caf\u00e9 & cr\u00e8me \u2014 \u03a9\u2026 \u00e9t\u00e9"),
                                          QUrl(QStringLiteral("https://x.example/caf\u00e9.mp3")));
    }

    // The document's own declaration wins; a name HTML lacks stays as written, as feedparser
    // keeps it; under another document type HTML's entities read all the same.
    const QByteArray xhtml =
        R"(<!DOCTYPE rss PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd")";
    struct Case {
        const char* name;
        QByteArray prolog;
        const char* title;
        const char* expected;
    };
    // The xhtml prefix above lacks its closing bracket, so each case that uses it must supply one,
    // with or without declarations before it. In the second case NotEqualTilde, a name added by
    // HTML 5, stays as written just like the made-up bogus.
    const QList<Case> cases = {
        {"declared in the document", xhtml + " [<!ENTITY eacute \"E\">]>", "caf&eacute;", "cafE"},
        {"not an HTML entity", xhtml + ">", "a&bogus;b &NotEqualTilde;", "a&bogus;b &NotEqualTilde;"},
        {"another document type", R"(<!DOCTYPE rss PUBLIC "-//Example//DTD Feed//EN" "http://example.org/feed.dtd">)",
         "caf&eacute;", "caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RSSChannel channel = parseFeed(c.prolog + "<rss><channel><title>" + c.title +
                                             "</title><item><enclosure url='https://x.example/a.mp3'/></item>"
                                             "</channel></rss>");
        EXPECT_EQ(channel.title, QString::fromUtf8(c.expected));
    }
}

// A Netscape RSS 0.91 document may use the Latin-1 entities its document type declares without
// declaring them itself: they read as feedparser reads them, in text and attributes, with the
// public or only the system identifier. HTML's entities beyond Latin-1, which that type does not
// declare, read as their characters too, as feedparser reads them.
TEST(RSSFeedParser, ReadsTheLatin1EntitiesOfANetscapeRSSDocumentTypeAsFeedparserDoes)
{
    // The same document type, once with its public identifier and once by the system identifier
    // alone.
    const QList<QByteArray> doctypes = {
        R"(<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" "http://my.netscape.com/publish/formats/rss-0.91.dtd">)",
        R"(<!DOCTYPE rss SYSTEM "http://my.netscape.com/publish/formats/rss-0.91.dtd">)",
    };
    for (const QByteArray& doctype : doctypes) {
        SCOPED_TRACE(doctype.toStdString());
        const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + R"(
<rss version="0.91"><channel><title>Caf&eacute;&nbsp;Hours &copy; &yuml;</title><link>https://x.example/</link>
<description>d</description><language>fr</language>
<item><title>Cr&egrave;me &amp; &Aacute;gua &iquest;s&iacute;?</title><link>https://x.example/1</link>
<enclosure url="https://x.example/cr&egrave;me.mp3" type="audio/mpeg" length="1"/></item>
</channel></rss>)";
        // The letters and signs used here lie in the Latin-1 range, up to &yuml; at U+00FF.
        expectTitlesAsFeedparserReadsThem(document, QStringLiteral("Caf\u00e9\u00a0Hours \u00a9 \u00ff"),
                                          QStringLiteral("Cr\u00e8me & \u00c1gua \u00bfs\u00ed?"),
                                          QUrl(QStringLiteral("https://x.example/cr\u00e8me.mp3")));

        // The names mdash and trade stand for U+2014 and U+2122, beyond Latin-1. The é beside them
        // shows that both groups work in one text.
        const RSSChannel beyond = parseFeed("<?xml version=\"1.0\"?>\n" + doctype +
                                            "<rss><channel><title>a&mdash;b&trade;c&eacute;</title>"
                                            "<item><enclosure url='https://x.example/a.mp3'/></item></channel></rss>");
        EXPECT_EQ(beyond.title, QStringLiteral("a\u2014b\u2122c\u00e9"));
    }
}

// A message names what the reader met and the line it is on: not a fault of the encoding for a
// character XML does not allow, not extra content for a document that stops short, not line 0
// for the element a wrong end tag closes.
TEST(RSSFeedParser, NamesTheFaultItMetAndItsLine)
{
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Text of that many lines, long enough for the reader to hand a CDATA section holding it over
    // in blocks.
    const auto lines = [](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            text += "a line of the show notes " + QByteArray::number(i) + "\n";
        }
        return text;
    };
    const QList<ReadErrorCase> cases = {
        {"a control character in a CDATA section",
         declaration + "<rss>\n<channel>\n<title><![CDATA[one\ntwo\nthree\x01 four]]></title></channel></rss>",
         "The feed could not be read: it holds the character U+0001, which XML does not allow (line 6)."},
        {"a control character in text", declaration + "<rss>\n<channel>\n<title>a\x1b b</title></channel></rss>",
         "The feed could not be read: it holds the character U+001B, which XML does not allow (line 4)."},
        {"a control character in a Latin-1 document",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<rss>\n<channel>\n<title><![CDATA[caf\xe9\n\x02]]></title>"
         "</channel></rss>",
         "The feed could not be read: it holds the character U+0002, which XML does not allow (line 5)."},
        {"a byte that is not UTF-8 in a CDATA section",
         declaration + "<rss>\n<channel>\n<title><![CDATA[one\ntwo\ncaf\xe9]]></title></channel></rss>",
         "The feed is not valid in the encoding it names (line 6)."},
        {"cut off inside a CDATA section",
         declaration + "<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[one\ntwo\nthree",
         "The feed could not be read: it ends inside a CDATA section opened at line 5 (line 7)."},
        {"cut off inside a long CDATA section",
         declaration + "<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[" + lines(40),
         "The feed could not be read: it ends inside a CDATA section opened at line 5 (line 45)."},
        {"cut off inside a short CDATA section after a long one",
         declaration + "<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[" + lines(40) +
             "]]></description>\n<itunes:summary><![CDATA[one\ntwo",
         "The feed could not be read: it ends inside a CDATA section opened at line 46 (line 47)."},
        {"cut off inside a long CDATA section right after a long one",
         declaration + "<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[" + lines(20) + "]]><![CDATA[" +
             lines(30),
         "The feed could not be read: it ends inside a CDATA section opened at line 25 (line 55)."},
        {"cut off inside an element", declaration + "<rss>\n<channel>\n<title>one\ntwo",
         "The feed could not be read: it ends before the <title> element opened at line 4 is closed (line 5)."},
        {"cut off after a tag's first character", declaration + "<rss>\n<channel>\n<title>one</title>\n<",
         "The feed could not be read: it ends before the <channel> element opened at line 3 is closed (line 5)."},
        {"nothing but a declaration", declaration,
         "The feed could not be read: it ends before its first element (line 2)."},
        {"a wrong end tag", declaration + "<rss>\n<channel>\n<title>one\n</item></channel></rss>",
         "The feed could not be read: the <title> element opened at line 4 is closed by </item> (line 5, column 8)."},
        {"content after the document", declaration + "<rss>\n<channel>\n</channel></rss>\n<rss/>",
         "The feed could not be read: Extra content at the end of the document (line 5, column 1)."},
    };
    expectReadErrors(cases);
}

// A document in another encoding than UTF-8 (UTF-16 with or without its declaration,
// Shift_JIS) is told by the same words and lines as one in UTF-8; bytes that are no text in
// its encoding are a fault of the encoding at their line, not a document that ends early.
TEST(RSSFeedParser, NamesTheFaultAndLineOfADocumentInAnotherEncoding)
{
    // Encoded before the encoder goes: what encode() gives only refers to it.
    const auto utf16 = [](const QString& text, QStringConverter::Encoding encoding) -> QByteArray {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return encoder.encode(text);
    };
    // A lone surrogate, which no UTF-16 text holds, after the text.
    const auto withLoneSurrogate = [](QByteArray document, bool littleEndian) {
        // Finds the capital X as one UTF-16 unit, low byte first or last. The length 2 is given
        // explicitly because the pattern holds a zero byte. The texts passed in must contain a
        // capital X, and the first one is taken.
        const qsizetype at = document.indexOf(littleEndian ? QByteArrayView("X\0", 2) : QByteArrayView("\0X", 2));
        // The unit becomes 0xD800, the first half of a surrogate pair, and the ordinary character
        // after it cannot be the second half. Replacing two bytes by two keeps the later units
        // aligned.
        document.replace(at, 2, littleEndian ? QByteArrayView("\x00\xD8", 2) : QByteArrayView("\xD8\x00", 2));
        return document;
    };
    const QString declared = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
    const QString brokenText = QStringLiteral("<rss>\n<channel>\n<title>one X two</title></channel></rss>");
    const QList<ReadErrorCase> cases = {
        {"a lone surrogate in UTF-16 named by its byte-order mark",
         withLoneSurrogate(
             utf16(QStringLiteral("<rss>\n<channel>\n\n<title>a X</title></channel></rss>"), QStringConverter::Utf16LE),
             true),
         "The feed is not valid in the encoding it names (line 4)."},
        {"a lone surrogate in declared big-endian UTF-16",
         withLoneSurrogate(utf16(declared + brokenText, QStringConverter::Utf16BE), false),
         "The feed is not valid in the encoding it names (line 4)."},
        {"a byte that is no Shift_JIS text",
         "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<rss>\n<channel>\n<title>\x81\x20</title></channel></rss>",
         "The feed is not valid in the encoding it names (line 4)."},
        {"a control character in a CDATA section in UTF-16",
         utf16(declared + QStringLiteral("<rss>\n<channel>\n<title><![CDATA[one\ntwo\nthree\x01 four]]></title>"
                                         "</channel></rss>"),
               QStringConverter::Utf16LE),
         "The feed could not be read: it holds the character U+0001, which XML does not allow (line 6)."},
        {"UTF-16 cut off inside a CDATA section",
         utf16(declared + QStringLiteral("<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[one\ntwo"),
               QStringConverter::Utf16BE),
         "The feed could not be read: it ends inside a CDATA section opened at line 5 (line 6)."},
        {"UTF-16 cut off inside a long CDATA section",
         utf16(declared + QStringLiteral("<rss>\n<channel>\n<title>T</title>\n<description><![CDATA[") +
                   QStringLiteral("a line of the show notes\n").repeated(40),
               QStringConverter::Utf16LE),
         "The feed could not be read: it ends inside a CDATA section opened at line 5 (line 45)."},
        {"a wrong end tag in UTF-16",
         utf16(declared + QStringLiteral("<rss>\n<channel>\n<title>one\n</item></channel></rss>"),
               QStringConverter::Utf16LE),
         "The feed could not be read: the <title> element opened at line 4 is closed by </item> (line 5, column 8)."},
    };
    expectReadErrors(cases);
}

// A relative media address names the publisher's file beside the feed, as podcastparser reads
// it: resolved against the feed's address like relative artwork and links, and the identity
// of an item without a guid.
TEST(RSSFeedParser, ResolvesRelativeMediaAddressesAgainstTheFeedsAddressAsPodcastparserDoes)
{
    // The items cover the forms a relative address can take: from the root, beside the feed, with
    // only the scheme missing, and one folder up. The last has an absolute enclosure and a
    // relative HLS source.
    const QByteArray document = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:podcast="https://podcastindex.org/namespace/1.0"><channel><title>t</title>
<item><title>a</title><enclosure url="/media/e1.mp3" type="audio/mpeg" length="1"/></item>
<item><title>b</title><enclosure url="e2.mp3?x=1&amp;y=2" type="audio/mpeg" length="1"/></item>
<item><title>c</title><enclosure url="//cdn.example/e3.mp3" type="audio/mpeg" length="1"/></item>
<item><title>d</title><enclosure url="../up/e%204.mp3" type="audio/mpeg" length="1"/></item>
<item><title>e</title><enclosure url="https://cdn.example/e5.mp4" type="video/mp4" length="1"/>
<podcast:source uri="streams/e5/master.m3u8"/></item>
</channel></rss>)";
    // The feed lies in a folder, which tells the forms apart: e2.mp3 becomes /shows/e2.mp3, while
    // ../up/e%204.mp3 becomes /up/e%204.mp3.
    const QString feedURL = QStringLiteral("https://feeds.example.com/shows/feed.xml");
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("relative-feed.xml"));
    TestSupport::writeFile(path, document);
    // This judge needs the feed's address as well, since it resolves against it; it must be the
    // same one that parseFeed gets.
    const QJsonArray judged =
        judge(path, feedURL)[QStringLiteral("podcastparser")].toObject()[QStringLiteral("items")].toArray();
    const RSSChannel channel = parseFeed(document, QUrl(feedURL));
    // Both lists are indexed together below, so a dropped item on either side has to stop the test
    // first.
    ASSERT_EQ(channel.items.size(), 5);
    ASSERT_EQ(judged.size(), 5);
    for (qsizetype i = 0; i < channel.items.size(); ++i) {
        const RSSItem& item = channel.items[i];
        SCOPED_TRACE(item.title().toStdString());
        const QJsonObject p = judged[i].toObject();
        // The encoded form keeps %20 as the feed wrote it; the default form could show a blank
        // there and differ from the judge's text.
        EXPECT_EQ(item.enclosureURL().toString(QUrl::FullyEncoded), p[QStringLiteral("url")].toString());
        // None of these items has a guid, so the identity is the media address after it was
        // resolved. Keeping the relative form would make e1.mp3 of two different feeds look the
        // same.
        EXPECT_EQ(item.guid(), p[QStringLiteral("guid")].toString());
    }
    EXPECT_EQ(channel.items[0].enclosureURL(), QUrl(QStringLiteral("https://feeds.example.com/media/e1.mp3")));
    EXPECT_EQ(channel.items[4].hlsVideoURL(),
              QUrl(QStringLiteral("https://feeds.example.com/shows/streams/e5/master.m3u8")));
}

namespace {

// A one-item feed whose channel and item titles are the given bytes, under that label.
QByteArray labelledFeed(const QByteArray& label, const QByteArray& title)
{
    return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n<rss version=\"2.0\"><channel><title>" + title +
           "</title>\n<item><title>" + title +
           "</title><enclosure url=\"https://cdn.example/a.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>"
           "</channel></rss>";
}

// Folds both outcomes into one string, the title or "refused: " and the message, so a test can
// compare two documents without caring whether they parse. A title that itself began with
// "refused: " could not be told apart.
std::string titleOf(const QByteArray& document)
{
    try {
        return parseFeed(document).title.toStdString();
    } catch (const Platform::Error& error) {
        return "refused: " + error.message().toStdString();
    }
}

} // namespace

// Windows tools write EUC-JP with NEC's special characters in row 13 (circled and Roman
// numerals, ㈱) and the NEC-selected IBM kanji in rows 89 to 92, and the web reads every label
// of EUC-JP with them. The expected characters are the Encoding Standard's: a cell of its JIS X
// 0208 index is the character Windows-31J has at the Shift_JIS pair of the same row and column
// (Python's cp932), checked against fixed code points of the standard's index.
TEST(RSSFeedParser, ReadsEUCJPWithTheNECAndIBMRowsAsTheWebDoes)
{
    // The script numbers the cells through and converts to Shift_JIS, which packs two rows of 94
    // into one lead byte. Row 13, cell 1 is pointer 12 * 94 = 1128, or 6 * 188 + 0, giving the
    // pair 87 40 in cp932 and AD A1 in EUC-JP. Each line holds the EUC pair and its code point, or
    // a dash for an empty cell.
    const auto cells = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
for row in (13, 89, 90, 91, 92):
    for cell in range(1, 95):
        pointer = (row - 1) * 94 + cell - 1
        lead, trail = divmod(pointer, 188)
        pair = bytes([lead + (0x81 if lead < 0x1F else 0xC1), trail + (0x40 if trail < 0x3F else 0x41)])
        try:
            print('%02X%02X %04X' % (0xA0 + row, 0xA0 + cell, ord(pair.decode('cp932'))))
        except UnicodeDecodeError:
            print('%02X%02X -' % (0xA0 + row, 0xA0 + cell))
)")});
    // Without the table no expectation can be built, so a failed Python run ends the test and
    // shows its error output.
    ASSERT_EQ(cells.exitCode, 0) << cells.standardError.toStdString();
    // The bytes and the characters grow in step: the character at index k belongs to the two bytes
    // at 2k, which the fixed points below rely on.
    QByteArray written;
    QString reads;
    QList<QByteArray> empty;
    for (const QByteArray& line : cells.standardOutput.trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 2);
        const QByteArray pair = QByteArray::fromHex(fields[0]);
        // Cells without a character are collected apart. They must not enter the long title, where
        // a single one would make the parser refuse the whole document.
        if (fields[1] == "-") {
            empty.append(pair);
            continue;
        }
        written += pair;
        // One code unit is enough, as the script's code points fit in four hex digits.
        reads += QChar(char16_t(fields[1].toUShort(nullptr, 16)));
    }
    // Row 13 has 83 characters, the four IBM rows 374.
    ASSERT_EQ(reads.size(), 83 + 374);
    // Known pairs that check the generated table itself. Without them a slip in the row arithmetic
    // would be blamed on the parser.
    const std::map<QByteArray, char16_t> fixed = {{"\xad\xa1", 0x2460}, {"\xad\xb5", 0x2160}, {"\xad\xb7", 0x2162},
                                                  {"\xad\xea", 0x3231}, {"\xad\xf0", 0x2252}, {"\xf9\xa1", 0x7E8A},
                                                  {"\xfc\xee", 0x9ED1}};
    for (const auto& [pair, codePoint] : fixed) {
        const qsizetype at = written.indexOf(pair);
        // The search looks at bytes, so it could also hit the second half of one pair and the
        // first half of the next. An even position rules that out.
        ASSERT_TRUE(at >= 0 && at % 2 == 0) << pair.toHex().toStdString();
        EXPECT_EQ(reads[at / 2].unicode(), codePoint) << pair.toHex().toStdString();
    }

    // Beside them: JIS X 0208 kanji, a JIS X 0212 kanji (0x8F and two bytes), half-width
    // katakana (0x8E and one byte), and ASCII's backslash and tilde as themselves.
    const QByteArray plain = "\xc8\xd6\xc1\xc8 \x8f\xb0\xa1 \x8e\xb1\x8e\xdf \\~ ";
    const QString plainReads = QStringLiteral("\u756a\u7d44 \u4e02 \uff71\uff9f \\~ ");
    // The labels differ in case and include aliases, and they must all lead to the same decoder.
    for (const QByteArray label : {"EUC-JP", "euc-jp", "x-euc-jp", "csEUCPkdFmtJapanese"}) {
        SCOPED_TRACE(label.toStdString());
        // The plain part and all the cells go into one title, so the decoder also has to keep in
        // step when one-, two- and three-byte characters follow each other.
        const RSSChannel channel = parseFeed(labelledFeed(label, plain + written));
        EXPECT_EQ(channel.title.toStdString(), (plainReads + reads).toStdString());
        ASSERT_EQ(channel.items.size(), 1);
        EXPECT_EQ(channel.items[0].title().toStdString(), (plainReads + reads).toStdString());
    }

    // A cell the standard leaves empty is no text: row 13's, the rows kept for private
    // characters (85 to 88, 93, 94), and bytes that start no character.
    empty += {"\xf5\xa1", "\xf8\xfe", "\xfd\xa1", "\xfe\xfe", "\x8e\xe0", "\xa0\xa1", "\xa1\x41"};
    // Each pair gets a document of its own, since the first bad one ends the parse.
    for (const QByteArray& pair : empty) {
        SCOPED_TRACE(pair.toHex().toStdString());
        EXPECT_EQ(titleOf(labelledFeed("EUC-JP", "a " + pair)),
                  "refused: The feed is not valid in the encoding it names (line 2).");
    }
}

// A feed labelled Latin-1 or ASCII is written in windows-1252: its bytes 0x80 to 0x9F are curly
// quotes, dashes and the euro sign, and the web reads every such label so, as feedparser reads
// the labels of Latin-1. The five bytes windows-1252 leaves free stay the control characters of
// the same number. The expected text is Python's cp1252 with those five.
TEST(RSSFeedParser, ReadsLatin1AndASCIILabelsAsWindows1252AsTheWebDoes)
{
    // The 128 bytes from 0x80 to 0xFF in order, so that the character at index k belongs to byte
    // 0x80 + k.
    QByteArray high;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        high += char(byte);
    }
    // Python's cp1252 refuses the bytes it leaves undefined, and the script then prints the byte's
    // own number, so the output has exactly one line per byte.
    const auto standard = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"), QStringLiteral("import sys\nfor b in range(0x80, 0x100):\n    try:\n"
                                              "        print('%04X' % ord(bytes([b]).decode('cp1252')))\n"
                                              "    except UnicodeDecodeError:\n        print('%04X' % b)\n")});
    ASSERT_EQ(standard.exitCode, 0) << standard.standardError.toStdString();
    QString reads;
    for (const QByteArray& line : standard.standardOutput.trimmed().split('\n')) {
        reads += QChar(char16_t(line.toUShort(nullptr, 16)));
    }
    ASSERT_EQ(reads.size(), 128);
    // Spot check of the generated text: 0x80 is the euro sign, and 0x81, one of the free bytes,
    // stays U+0081.
    ASSERT_EQ(reads.left(2), QStringLiteral("\u20ac\u0081"));
    // Kept as a list of its own because only these labels are also compared with feedparser
    // further down.
    const QList<QByteArray> latin1 = {"ISO-8859-1", "iso-8859-1", "latin1", "iso_8859-1", "l1",
                                      "ISO8859-1",  "iso-ir-100", "cp819",  "IBM819"};
    for (const QByteArray label :
         latin1 + QList<QByteArray>{"US-ASCII", "ascii", "ANSI_X3.4-1968", "cp1252", "x-cp1252"}) {
        SCOPED_TRACE(label.toStdString());
        const QByteArray document = labelledFeed(label, high);
        const RSSChannel channel = parseFeed(document);
        EXPECT_EQ(channel.title.toStdString(), reads.toStdString());
        ASSERT_EQ(channel.items.size(), 1);
        // The channel's title was already compared with the expected text, so equality with it is
        // enough here.
        EXPECT_EQ(channel.items[0].title(), channel.title);
        if (latin1.contains(label)) {
            const QJsonObject judged =
                judgeFeed(document, QStringLiteral("https://x.example/feed"))[QStringLiteral("feedparser")].toObject();
            EXPECT_EQ(channel.title.toStdString(), judged[QStringLiteral("title")].toString().toStdString());
        }
    }
    // Far more characters than bytes: every byte of a long document reads, none is lost.
    const QByteArray euros(300000, '\x80');
    // One byte becomes one character that takes three bytes in UTF-8, so 300,000 bytes of input
    // grow to 900,000. A decoder that filled its output and then forgot the rest of its input
    // would return a shorter title.
    EXPECT_EQ(parseFeed(labelledFeed("ISO-8859-1", euros)).title, QString(300000, QChar(0x20AC)));
}

// Feeds are parsed on several threads at once. The web's readings of a label are decoders of
// our own that never join libxml2's list of encodings, which every parse reads without a lock.
TEST(RSSFeedParser, LabelsReadTheWebsWayOnManyThreadsAtOnceWithoutJoiningLibxml2sList)
{
    // One document for each of the two decoders. Both are shared by the threads and only read.
    const QByteArray euro = labelledFeed("ISO-8859-1", QByteArray("\x80"));
    const QByteArray circled = labelledFeed("EUC-JP", QByteArray("\xAD\xA1"));
    std::vector<std::future<bool>> parses;
    for (int thread = 0; thread < 8; ++thread) {
        // The async policy makes each call run on its own thread instead of being deferred until
        // get(). The thread number is captured by value because the loop changes it; the documents
        // are captured by reference and outlive the calls, which are waited for below.
        parses.push_back(std::async(std::launch::async, [&, thread] {
            bool right = true;
            for (int round = 0; round < 20; ++round) {
                // Odd threads read the windows-1252 document and even ones the EUC-JP one, so both
                // decoders are in use at the same time. The results are gathered in a flag, and
                // the assertion is made on the main thread.
                right &= thread % 2 ? parseFeed(euro).title == QStringLiteral("\u20ac")
                                    : parseFeed(circled).title == QStringLiteral("\u2460");
            }
            return right;
        }));
    }
    for (std::future<bool>& parse : parses) {
        // get() waits for the thread and rethrows an exception from its parse, so a refused
        // document fails the test as well.
        EXPECT_TRUE(parse.get());
    }
    for (const char* name : {"WAVELORE-WEB-WINDOWS-1252", "WAVELORE-WEB-EUC-JP"}) {
        // Asked only after the parses, when a decoder that had joined libxml2's list would be
        // found by its name.
        xmlCharEncodingHandlerPtr known = xmlFindCharEncodingHandler(name);
        EXPECT_EQ(known, nullptr) << name;
        // Runs only when the check above has failed. A handler from libxml2 is the caller's to
        // close, so it is released even then.
        if (known) {
            xmlCharEncCloseFunc(known);
        }
    }
}

// Document types real feeds carry that XML refuses but an HTML reader (and feedparser) accepts:
// a public identifier without a system one, the keyword in lower case. The feed reads as
// feedparser reads it, HTML's named entities included, and nothing of the type is loaded.
TEST(RSSFeedParser, ReadsADocumentTypeAnHTMLReaderAcceptsAsFeedparserDoes)
{
    // Starts with a line break, so the root element begins on the line after the document type.
    // The title and the item each use one named entity of HTML.
    const QByteArray body = "\n<rss version=\"2.0\"><channel><title>Caf&eacute; A &amp; B</title>\n"
                            "<item><title>Folge&nbsp;1</title><enclosure url=\"https://cdn.example/a.mp3\"/></item>"
                            "</channel></rss>";
    for (const QByteArray doctype :
         {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", "<!doctype rss>", "<!DocType rss>",
          "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\">",
          "<!doctype html public \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
          "  \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
          "<!DOCTYPE html>", "<!doctype rss SYSTEM \"file:///etc/passwd\">"}) {
        SCOPED_TRACE(doctype.toStdString());
        // The comment between the XML declaration and the document type shows that the type is
        // found even when other parts of the prologue come first. The system identifier that names
        // a file has no effect on the titles.
        expectTitlesAsFeedparserReadsThem("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a -->" + doctype + body,
                                          QStringLiteral("Caf\u00e9 A & B"), QStringLiteral("Folge\u00a01"),
                                          QUrl(QStringLiteral("https://cdn.example/a.mp3")));
    }
    // Only the prologue's declaration is read so: one after the root element, or written inside
    // a comment or a character section, is what it was.
    EXPECT_EQ(titleOf("<rss><channel><title>t</title></channel></rss><!doctype rss>"),
              titleOf("<rss><channel><title>t</title></channel></rss><!DOCTYPE rss>"));
    // Inside the root element the lower-case keyword gets no special treatment and is a syntax
    // error, as XML has it.
    EXPECT_TRUE(titleOf("<rss><!doctype rss><channel><title>t</title></channel></rss>").starts_with("refused: "));
    // The text inside the comment only looks like a document type. It is skipped with the comment,
    // and the title after it reads normally.
    EXPECT_EQ(titleOf("<!-- <!doctype html> --><rss><channel><title>t</title></channel></rss>"), "t");
    // Here the same characters are content and must reach the title letter for letter, so the
    // keyword may not be changed wherever it happens to occur in the bytes.
    EXPECT_EQ(titleOf("<rss><channel><title><![CDATA[<!doctype html>]]></title></channel></rss>"), "<!doctype html>");
    // A lower-case keyword before an internal subset: its declarations still count.
    EXPECT_EQ(
        titleOf("<!doctype rss [<!ENTITY show \"The Show\">]><rss><channel><title>&show;</title></channel></rss>"),
        "The Show");
    // A declaration spanning lines keeps every later line where it was.
    expectReadErrors({{"a fault after a public identifier alone",
                       "<?xml version=\"1.0\"?>\n<!DOCTYPE HTML PUBLIC\n  \"-//W3C//DTD HTML 4.01//EN\">\n<rss>\n"
                       "<channel><title>t</item></channel></rss>",
                       "The feed could not be read: the <title> element opened at line 5 is closed by </item> (line "
                       "5, column 25)."}});
}
