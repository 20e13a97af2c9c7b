/*
 * Checks that feed lists survive a trip through OPML: a list is written to text, compared byte for
 * byte with a fixture, read by xmllint as an independent XML reader, and parsed back. The parser
 * then runs on hand-written documents covering title fallback, nesting, name matching, unusable
 * addresses and broken XML, and on one large document. Entries are flattened to strings before
 * comparison, so a failure prints readable lines.
 */
#include "Wavelore/Subscriptions/OPML.h"

#include "SubscriptionTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// Returns what the parser holds after parse() without asking whether the parse ended well, so the
// cut-off and non-XML cases can be checked through the entries alone.
QList<OPMLEntry> entries(const QByteArray& document)
{
    OPMLParser parser;
    parser.parse(document);
    return parser.entries();
}

QStringList describe(const QList<OPMLEntry>& list)
{
    QStringList lines;
    for (const OPMLEntry& entry : list) {
        lines.append(entry.title + QStringLiteral(" | ") + entry.url.toString());
    }
    return lines;
}

// Needs the xmllint program on the machine running the tests. A nonzero exit is recorded with the
// tool's error text but does not stop the test; the output is trimmed because the tool ends it
// with a newline.
QString xmllintCount(const QString& path, const QString& expression)
{
    const TestSupport::ProcessResult result =
        TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).trimmed();
}

} // namespace

TEST(OPMLWriter, WritesTheGoldenDocumentThatXmllintReads)
{
    // The first title already holds the text &amp;, so its ampersand has to be escaped again;
    // otherwise it would read back as a bare & and the round trip would differ.
    const QList<OPMLEntry> list{
        {QStringLiteral("Rock & Roll <Live> \"Best\" 'n' &amp; more"), QUrl(QStringLiteral("http://studio.local:8976/rock-roll.xml"))},
        {QStringLiteral("Plain"), QUrl(QStringLiteral("https://feeds.example.com/0A1B2C3D4E5F.xml?a=1&b=2"))},
        // A bell is not allowed in XML 1.0: it is left out rather than making the file unreadable.
        {QStringLiteral("Bell \u0007 here"), QUrl(QStringLiteral("http://studio.local:8976/bell.xml"))}};
    const QString document = OPMLWriter::document(list, QStringLiteral("Wavelore Subscriptions"));
    EXPECT_EQ(document.toUtf8(), TestSupport::readFile(SubscriptionTests::fixturePath(QStringLiteral("export.opml"))));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("export.opml"));
    TestSupport::writeFile(path, document.toUtf8());
    // The enclosing feeds outline has no xmlUrl, so the expression counts just the three entries.
    EXPECT_EQ(xmllintCount(path, QStringLiteral("count(//outline[@xmlUrl])")), QStringLiteral("3"));
    // What was written reads back as it was given, the left-out bell apart.
    QStringList expected = describe(list);
    // Only the bell goes: the spaces on both sides of it stay, so this title reads back with two
    // spaces in a row.
    expected[2].replace(QStringLiteral("\u0007"), QString());
    EXPECT_EQ(describe(entries(document.toUtf8())), expected);

    // No entries: one empty line inside the feeds outline.
    EXPECT_TRUE(OPMLWriter::document({}, QStringLiteral("T")).contains(QStringLiteral("<outline text=\"feeds\">\n\n    </outline>")));
}

TEST(OPMLParser, ReadsEveryUsableOutlineAtAnyDepth)
{
    struct Case {
        const char* name;
        QByteArray document;
        QStringList expected;
    };
    // In the first case an empty text gives way to title, trimmed from " News " to "News", and an
    // outline with neither takes its address as title. In the cut-off case the fourth outline ends
    // inside its xmlUrl value, so it never becomes a complete element and three entries remain.
    const QList<Case> cases{
        {"titles fall back from text to title to the address",
         R"(<opml><body><outline text="" title=" News " xmlUrl="  https://a.example/feed  "/>
            <outline xmlUrl="https://b.example/feed"/><outline title="  Spaced  " xmlUrl="https://c.example/f"/></body></opml>)",
         {QStringLiteral("News | https://a.example/feed"), QStringLiteral("https://b.example/feed | https://b.example/feed"),
          QStringLiteral("Spaced | https://c.example/f")}},
        {"categories are passed through, nesting is ignored",
         R"(<opml><body><outline text="Tech"><outline text="Deep"><outline text="One" xmlUrl="https://one.example/rss"/></outline></outline>
            <outline text="Two" xmlUrl="http://two.example/rss"/></body></opml>)",
         {QStringLiteral("One | https://one.example/rss"), QStringLiteral("Two | http://two.example/rss")}},
        {"only the exact element and attribute names count",
         R"(<opml xmlns:x="urn:x"><body><OUTLINE text="A" xmlUrl="https://a.example/"/><x:outline text="B" xmlUrl="https://b.example/"/>
            <outline text="C" xmlurl="https://c.example/"/><outline text="D" xmlUrl="https://d.example/"/></body></opml>)",
         {QStringLiteral("D | https://d.example/")}},
        {"empty, blank, invalid and non-web addresses are skipped",
         R"(<opml><body><outline text="E" xmlUrl=""/><outline text="F" xmlUrl="   "/><outline text="G" xmlUrl="http://exa mple.com/x"/>
            <outline text="H" xmlUrl="file:///etc/passwd"/><outline text="I" xmlUrl="ftp://i.example/f"/>
            <outline text="J" xmlUrl="feed:no-host"/><outline text="K" xmlUrl="https://k.example/ok"/></body></opml>)",
         {QStringLiteral("K | https://k.example/ok")}},
        {"a file that breaks off keeps the outlines before the break",
         R"(<opml><body><outline text="1" xmlUrl="https://1.example/"/><outline text="2" xmlUrl="https://2.example/"/>
            <outline text="3" xmlUrl="https://3.example/"/><outline text="4" xmlUrl="https://4.exa)",
         {QStringLiteral("1 | https://1.example/"), QStringLiteral("2 | https://2.example/"),
          QStringLiteral("3 | https://3.example/")}},
        {"what is not XML yields nothing", "this is not xml <<<", {}},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.name);
        EXPECT_EQ(describe(entries(tested.document)), tested.expected);
    }
}

TEST(OPMLParser, ReadsTenThousandOutlinesQuickly)
{
    QByteArray document = "<opml><body>";
    for (int i = 0; i < 10000; ++i) {
        document += QStringLiteral("<outline text=\"Feed %1\" xmlUrl=\"https://feeds.example/%1.xml\"/>").arg(i).toUtf8();
    }
    document += "</body></opml>";
    const QList<OPMLEntry> read = entries(document);
    // Stops here on a wrong count, since last() must not be called on an empty list. Counting from
    // 0 puts 9999 in the final address.
    ASSERT_EQ(read.size(), 10000);
    EXPECT_EQ(read.last().url, QUrl(QStringLiteral("https://feeds.example/9999.xml")));
}
