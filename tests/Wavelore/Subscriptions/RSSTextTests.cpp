/*
 * Checks the reading of feed texts (dates, durations, HTML, entities, addresses) and the value
 * types that hold what was read. The text tests are mostly tables of input and expected result,
 * with a trace naming the failing row, since the checks go on after a failure. The value tests
 * treat RSSItem as a plain value: they copy it, change one field and look at what equality,
 * hashing and the other fields do. Absent and empty are kept apart in many of them, so
 * std::nullopt and QString() or QUrl() are not interchangeable in the tables.
 */
#include "Wavelore/Subscriptions/RSSText.h"
#include "Wavelore/Subscriptions/RSSValues.h"

#include <QSet>

#include <functional>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// Expected times are written in UTC, so the zone of the text shows up as a shift: 08:00 at -0530
// is expected as 13:30.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// An expected value of std::nullopt means that the text must be refused, not that the row is
// unchecked.
struct DateCase {
    const char* text;
    std::optional<QDateTime> expected;
};

// QDateTime compares moments, so a result held in another zone would still pass if it is the same
// instant.
void expectDates(const QList<DateCase>& cases)
{
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseRSSDate(QString::fromUtf8(c.text)), c.expected);
    }
}

} // namespace

TEST(RSSText, ReadsTheDateFormsOfFeedsAndTheDirectory)
{
    // A positive offset is subtracted and a negative one added. An offset directly after GMT is
    // applied, so GMT+0100 gives 07:00, but after EST it makes the text unreadable. A missing zone
    // or time of day is refused rather than filled in, and 30 February does not roll over into
    // March.
    expectDates({
        {"Tue, 02 Jan 2024 08:00:00 GMT", utc(2024, 1, 2, 8, 0, 0)},
        {"  Tue, 02 Jan 2024 08:00:00 GMT\n", utc(2024, 1, 2, 8, 0, 0)},
        {"Tue, 02 Jan 2024 08:00 GMT", utc(2024, 1, 2, 8, 0, 0)},
        {"02 Jan 2024 08:00:00 GMT", utc(2024, 1, 2, 8, 0, 0)},
        {"Tue, 2 Jan 2024 08:00:00 GMT", utc(2024, 1, 2, 8, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 +0000", utc(2024, 1, 2, 8, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 -0530", utc(2024, 1, 2, 13, 30, 0)},
        {"Tue, 02 Jan 2024 08:00:00 PST", utc(2024, 1, 2, 16, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 EDT", utc(2024, 1, 2, 12, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 UTC", utc(2024, 1, 2, 8, 0, 0)},
        {"tue, 02 JAN 2024 08:00:00 gmt", utc(2024, 1, 2, 8, 0, 0)},
        {"2024-01-02T08:00:00.250Z", utc(2024, 1, 2, 8, 0, 0, 250)},
        {"2024-01-02T08:00:00Z", utc(2024, 1, 2, 8, 0, 0)},
        {"2024-01-02T08:00:00+01:00", utc(2024, 1, 2, 7, 0, 0)},
        {"2024-01-02", std::nullopt},
        {"02 Jan 2024 08:00 GMT", std::nullopt}, // neither weekday nor seconds
        {"Tue, 30 Feb 2024 08:00:00 GMT", std::nullopt},
        {"Tue, 02 Jan 2024 08:00:00", std::nullopt},
        {"Tue, 02 Jan 2024 08:00:00 GMT+0100", utc(2024, 1, 2, 7, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 EST+0100", std::nullopt},
        {"Tue, 02 Jan 2024 08:00:00 +01:", std::nullopt},
        {"Tue, 02 Jan 2024 08:00:00 ?", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    });
}

// Feeds write many more zone names than the US ones, and older generators two-digit years; an
// unread date would sort the episode below every other and outside every sync window.
TEST(RSSText, ReadsZoneNamesAndShortYearsOfOlderFeeds)
{
    // The offset follows the zone name and not the season: EDT-like names are applied to January
    // dates as they stand. Years 00 to 49 fall in the 2000s and 50 to 99 in the 1900s, three
    // digits are added to 1900 (124 gives 2024), and one digit is refused. The weekday is not
    // checked against the date: 2 January 2049 is a Saturday, yet "Tue" is accepted. A zone name
    // nobody knows still gives a date, while a missing zone does not.
    expectDates({
        {"Tue, 02 Jan 2024 08:00:00 AKST", utc(2024, 1, 2, 17, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 akdt", utc(2024, 1, 2, 16, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 AST", utc(2024, 1, 2, 12, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 ADT", utc(2024, 1, 2, 11, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 HST", utc(2024, 1, 2, 18, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 HDT", utc(2024, 1, 2, 17, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 NST", utc(2024, 1, 2, 11, 30, 0)},
        {"Tue, 02 Jan 2024 08:00:00 NDT", utc(2024, 1, 2, 10, 30, 0)},
        {"Tue, 02 Jan 2024 08:00:00 BST", utc(2024, 1, 2, 7, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 CEST", utc(2024, 1, 2, 6, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 IST", utc(2024, 1, 2, 2, 30, 0)},
        {"Tue, 02 Jan 2024 08:00:00 AEDT", utc(2024, 1, 1, 21, 0, 0)},
        {"Tue, 02 Jan 2024 08:00:00 XYZ", utc(2024, 1, 2, 8, 0, 0)}, // unknown: read as GMT
        {"Tue, 02 Jan 2024 08:00:00 A", utc(2024, 1, 2, 8, 0, 0)},
        {"Thu, 01 Jan 70 01:00:00 +0100", utc(1970, 1, 1, 0, 0, 0)},
        {"Fri, 31 Dec 99 23:00:00 GMT", utc(1999, 12, 31, 23, 0, 0)},
        {"Sat, 01 Jan 00 00:00:00 GMT", utc(2000, 1, 1, 0, 0, 0)},
        {"Tue, 02 Jan 49 08:00:00 GMT", utc(2049, 1, 2, 8, 0, 0)},
        {"Wed, 02 Jan 50 08:00 GMT", utc(1950, 1, 2, 8, 0, 0)},
        {"02 Jan 124 08:00:00 GMT", utc(2024, 1, 2, 8, 0, 0)},
        {"Tue, 02 Jan 2 08:00:00 GMT", std::nullopt},
    });
}

// Every date read is one the library keeps: any four-digit year, but not a zone offset that
// moves the first or last day out of the years 1 to 9999.
TEST(RSSText, ReadsEveryFourDigitYearTheLibraryKeeps)
{
    // The range is checked after the offset is applied. 00:30 at +0100 on the first day is 23:30
    // of the day before year 1, and 23:30 at -0100 on the last day is 00:30 in year 10000, so both
    // are refused although their written dates are in range.
    expectDates({
        {"Sat, 30 Dec 1899 00:00:00 +0000", utc(1899, 12, 30, 0, 0, 0)},
        {"Mon, 01 Jan 0001 00:00:00 GMT", utc(1, 1, 1, 0, 0, 0)},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0, 0)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", utc(9999, 12, 31, 23, 59, 59)},
        {"Mon, 01 Jan 0001 00:30:00 +0100", std::nullopt},
        {"Fri, 31 Dec 9999 23:30:00 -0100", std::nullopt},
        {"Sat, 01 Jan 0000 00:00:00 GMT", std::nullopt},
    });
}

TEST(RSSText, ReadsDurations)
{
    // Each field weighs sixty times the one after it: 1:02:03 is 3600 + 120 + 3. Minutes may
    // exceed 59, so 62:10 is 3720 + 10. An empty or unreadable field is dropped, not counted as
    // zero: 1::30 becomes 1:30, which is 90 and not 3630. More than three fields, or nothing
    // readable, give 0, and so does "nan", which a number parser might accept.
    const QList<std::pair<const char*, double>> cases = {
        {"3600", 3600}, {"1:02:03", 3723}, {"62:10", 3730}, {"90.5", 90.5}, {"1::30", 90}, {"1:2:3:4", 0},
        {"", 0},        {"  45 ", 45},     {"abc", 0},      {"1:xx:30", 90}, {"nan", 0}, {"+12", 12},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(parseDuration(QString::fromUtf8(text)), seconds);
    }
}

TEST(RSSText, TurnsHTMLIntoPlainText)
{
    // Scripts and styles go with their content only when they are closed; an unclosed one loses
    // just its tag, so the rest of the text survives. Line breaks are capped at two in a row, and
    // runs of blanks shrink to one. In "1 < 2 and <> x" everything from the first "<" to the ">"
    // goes, and the two blanks left around it become one.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("<p>Hello&nbsp;<b>world</b></p><p>Bye</p>"), QStringLiteral("Hello world\n\nBye")},
        {QStringLiteral("a<br>b<BR/>c<br  />d"), QStringLiteral("a\nb\nc\nd")},
        {QStringLiteral("a<hr>b"), QStringLiteral("a\n\nb")},
        {QStringLiteral("<ul><li class=x>one</li><li>two</li></ul>after"), QStringLiteral("\u2022 one\n\u2022 two\n\nafter")},
        {QStringLiteral("x<script type=a>alert(1)</script>y<STYLE>p{}</style>z"), QStringLiteral("xyz")},
        {QStringLiteral("<script>never closed"), QStringLiteral("never closed")},
        {QStringLiteral("a \t  b   \n\n\n\n c"), QStringLiteral("a b\n\n c")}, // only blanks before a line break go
        {QStringLiteral("<h2>Title</h2>text"), QStringLiteral("Title\n\ntext")},
        {QStringLiteral("1 < 2 and <> x"), QStringLiteral("1 x")}, // a tag runs to the next ">"
        {QStringLiteral("Tom &amp; Jerry &#8217;s"), QStringLiteral("Tom & Jerry \u2019s")},
    };
    for (const auto& [html, text] : cases) {
        SCOPED_TRACE(html.toStdString());
        EXPECT_EQ(htmlToPlainText(html), text);
    }
}

TEST(RSSText, DecodesEntitiesInOrder)
{
    // The rows fix the order of the steps: numeric references first, then &amp;, then the other
    // names. So "&#38;amp;" becomes "&amp;" and then "&", and "&amp;lt;" ends as "<", but
    // "&amp;#38;" stops at "&#38;" because the numeric step is already over. Surrogates and
    // numbers past U+10FFFF (1114112 is one beyond it) stay as written, as do unknown names.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("&amp;lt;"), QStringLiteral("<")},
        {QStringLiteral("&#65;&#x42;&#X43;"), QStringLiteral("ABC")},
        {QStringLiteral("&amp;#38;"), QStringLiteral("&#38;")},
        {QStringLiteral("&#xD800;"), QStringLiteral("&#xD800;")},
        {QStringLiteral("&#1114112;"), QStringLiteral("&#1114112;")},
        {QStringLiteral("&#+65; &#x+41;"), QStringLiteral("A A")},
        {QStringLiteral("&#128512;"), QString::fromUcs4(U"\U0001F600")},
        {QStringLiteral("&#; &#x; &#-1; & #65;"), QStringLiteral("&#; &#x; &#-1; & #65;")},
        {QStringLiteral("&NBSP;&HELLIP;&Mdash;"), QStringLiteral(" \u2026\u2014")},
        {QStringLiteral("&#38;amp; &copy;"), QStringLiteral("& &copy;")},
        {QStringLiteral("&# no semicolon"), QStringLiteral("&# no semicolon")},
    };
    for (const auto& [text, decoded] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(decodeHTMLEntities(text), decoded);
    }
}

TEST(RSSText, StaysLinearOnHostileText)
{
    // Each of these is quadratic for a naive scan; at this size that would not finish.
    const qsizetype n = 400000;
    // No reference is ever completed here, so the text has to come back at its full length.
    const QString ampersands = QStringLiteral("&#").repeated(n);
    EXPECT_EQ(decodeHTMLEntities(ampersands).size(), ampersands.size());
    const QString escapes = QStringLiteral("&amp;").repeated(n);
    EXPECT_EQ(decodeHTMLEntities(escapes), QStringLiteral("&").repeated(n));
    // Each script is opened but none is closed, so a search for the closing tag that starts again
    // at every opening would run to the end 100000 times.
    const QString openScripts = QStringLiteral("<script><li <br ").repeated(n / 4);
    EXPECT_FALSE(htmlToPlainText(openScripts).isEmpty());
    // Without any ">" no tag is complete, and every character is kept.
    const QString openTags = QStringLiteral("< a").repeated(n);
    EXPECT_EQ(htmlToPlainText(openTags).size(), openTags.size());
}

TEST(RSSText, KeepsTheSchemeOfAPictureAddressAsWritten)
{
    // The scheme is neither upgraded to https nor limited to web schemes, and a null text gives no
    // address at all rather than an empty QUrl.
    EXPECT_EQ(urlFromFeedText(QStringLiteral("http://a.example/x.jpg")), QUrl(QStringLiteral("http://a.example/x.jpg")));
    EXPECT_EQ(urlFromFeedText(QStringLiteral("https://a.example/x.jpg")), QUrl(QStringLiteral("https://a.example/x.jpg")));
    EXPECT_EQ(urlFromFeedText(QStringLiteral("ftp://a.example/x.jpg")), QUrl(QStringLiteral("ftp://a.example/x.jpg")));
    EXPECT_FALSE(urlFromFeedText(QString()));
}

TEST(RSSValues, VideoItemsAndEpisodeLabels)
{
    RSSItem item;
    item.setEnclosureMime(QStringLiteral("Video/MP4"));
    EXPECT_TRUE(item.isVideo());
    // A playlist type alone does not make an item a video, whereas a separate HLS address does,
    // even beside an audio enclosure.
    item.setEnclosureMime(QStringLiteral("application/x-mpegURL"));
    EXPECT_FALSE(item.isVideo());
    item.setEnclosureMime(QStringLiteral("audio/mpeg"));
    item.setHlsVideoURL(QUrl(QStringLiteral("https://v.example/master.m3u8")));
    EXPECT_TRUE(item.isVideo());

    // Whether a number is present decides the label, not its value: season 0 and episode -2 are
    // both shown.
    const QList<std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<QString>>> labels = {
        {1, 3, QStringLiteral("S1E3")},
        {0, std::nullopt, QStringLiteral("Season 0")},
        {std::nullopt, 12, QStringLiteral("Ep 12")},
        {std::nullopt, -2, QStringLiteral("Ep -2")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& [season, episode, label] : labels) {
        // One item serves all rows, so std::nullopt must clear the number of the row before:
        // "Season 0" is right only if episode 3 is gone.
        item.setItunesSeasonNumber(season);
        item.setItunesEpisodeNumber(episode);
        EXPECT_EQ(item.episodeLabel(), label);
    }
}

TEST(RSSValues, EqualityAndHashingCoverEveryField)
{
    RSSItem a;
    a.setGuid(QStringLiteral("g"));
    a.setEnclosureURL(QUrl(QStringLiteral("https://x.example/a.mp3")));
    RSSItem b = a;
    b.setEnclosureLength(5);
    EXPECT_NE(a, b);
    // The length takes part in equality but not in the id, so two unequal items can share an id. A
    // set therefore keeps both a and b and drops just the repeated a.
    EXPECT_EQ(a.id(), b.id());
    const QSet<RSSItem> set{a, b, a};
    EXPECT_EQ(set.size(), 2);

    RSSItem c = a;
    c.setGuid(QStringLiteral("h"));
    RSSChannel first;
    first.items = {a, c};
    RSSChannel second = first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(qHash(first), qHash(second));
    // The same items in another order make a different channel.
    second.items = {c, a};
    EXPECT_NE(first, second);
}

TEST(RSSValues, ChangingOneTextKeepsEveryOther)
{
    using Setter = std::function<void(RSSItem&, const std::optional<QString>&)>;
    using Getter = std::function<std::optional<QString>(const RSSItem&)>;
    // One setter and getter per text field, brought to a common optional form. Fields that cannot
    // be absent take std::nullopt as an empty text and have their value wrapped on reading. A new
    // text field of RSSItem needs a row here to be covered.
    const QList<std::pair<Setter, Getter>> texts = {
        {[](RSSItem& i, const auto& v) { i.setGuid(v.value_or(QString())); }, [](const RSSItem& i) { return std::optional(i.guid()); }},
        {[](RSSItem& i, const auto& v) { i.setTitle(v.value_or(QString())); }, [](const RSSItem& i) { return std::optional(i.title()); }},
        {[](RSSItem& i, const auto& v) { i.setItunesTitle(v); }, [](const RSSItem& i) { return i.itunesTitle(); }},
        {[](RSSItem& i, const auto& v) { i.setHtmlDescription(v); }, [](const RSSItem& i) { return i.htmlDescription(); }},
        {[](RSSItem& i, const auto& v) { i.setPlainDescription(v.value_or(QString())); },
         [](const RSSItem& i) { return std::optional(i.plainDescription()); }},
        {[](RSSItem& i, const auto& v) { i.setLink(v); }, [](const RSSItem& i) { return i.link(); }},
        {[](RSSItem& i, const auto& v) { i.setAuthor(v); }, [](const RSSItem& i) { return i.author(); }},
        {[](RSSItem& i, const auto& v) { i.setEnclosureMime(v.value_or(QString())); },
         [](const RSSItem& i) { return std::optional(i.enclosureMime()); }},
        {[](RSSItem& i, const auto& v) { i.setItunesEpisodeType(v); }, [](const RSSItem& i) { return i.itunesEpisodeType(); }},
        {[](RSSItem& i, const auto& v) { i.setItunesSubtitle(v); }, [](const RSSItem& i) { return i.itunesSubtitle(); }},
    };
    const QUrl enclosure(QStringLiteral("https://cdn.example/\u00e4.mp3"));
    const QUrl image(QStringLiteral("https://img.example/a b.jpg"));
    // The index makes each field's text unique, so a text that ends up in another field is
    // noticed. The accent fits in Latin-1, while the last character takes two UTF-16 units.
    const auto original = [&](int index) { return QStringLiteral("text %1 caf\u00e9 \U0001F399").arg(index); };
    RSSItem full;
    full.setEnclosureURL(enclosure);
    full.setImageURL(image);
    for (int index = 0; index < texts.size(); ++index) {
        texts[index].first(full, original(index));
    }
    // Longer, shorter, empty and absent: each changes the length in another way, which would
    // disturb neighbouring fields if their texts were stored together.
    const QList<std::optional<QString>> replacements = {QStringLiteral("a much longer text than before, \u20ac"),
                                                        QStringLiteral("s"), QString(), std::nullopt};
    for (int changed = 0; changed < texts.size(); ++changed) {
        for (const std::optional<QString>& replacement : replacements) {
            SCOPED_TRACE(changed);
            // Every replacement starts from a fresh copy, so effects cannot add up. Ten fields
            // with four replacements make 40 copies, each checked against nine untouched texts and
            // two addresses.
            RSSItem item = full;
            texts[changed].first(item, replacement);
            for (int other = 0; other < texts.size(); ++other) {
                if (other != changed) {
                    EXPECT_EQ(texts[other].second(item), original(other));
                }
            }
            EXPECT_EQ(item.enclosureURL(), enclosure);
            EXPECT_EQ(item.imageURL(), image);
            EXPECT_EQ(full, full);
            EXPECT_NE(item, full);
        }
    }
}

TEST(RSSValues, URLsReadBackEqualToTheURLsSet)
{
    // Forms that could change on a trip through text: blanks and umlauts, escaped reserved
    // characters, user information with an IPv6 host, a relative address, a stray "%", an escape
    // that is not UTF-8, and an encoded host in capitals.
    const QStringList texts = {QStringLiteral("https://cdn.example/e f.mp3"), QStringLiteral("http://b\u00fccher.example/\u00e4 \u00f6.mp3"),
                               QStringLiteral("https://x.example/p%7Eq%2Fr.mp3?x=1+2&y=%20#frag"),
                               QStringLiteral("https://u:p@[::1]:8080/a.m4a"), QStringLiteral("ep.mp3"),
                               QStringLiteral("https://x.example/100%.mp3"), QStringLiteral("https://x.example/%E2%82%AC.mp3"),
                               QStringLiteral("https://x.example/%FF.mp3"), QStringLiteral("https://XN--bcher-kva.example/Up.MP3")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QUrl url(text);
        RSSItem item;
        item.setEnclosureURL(url);
        item.setHlsVideoURL(url);
        EXPECT_EQ(item.enclosureURL(), url);
        // The written form is compared as well as the value, so that a difference in the escapes
        // would show.
        EXPECT_EQ(item.enclosureURL().toString(), url.toString());
        EXPECT_EQ(item.hlsVideoURL(), url);
    }
    RSSItem item;
    // An enclosure address that was never set reads as an empty QUrl. The image address is
    // optional, so an empty QUrl that was set must stay distinct from none.
    EXPECT_EQ(item.enclosureURL(), QUrl());
    item.setImageURL(QUrl());
    EXPECT_EQ(item.imageURL(), QUrl());
    item.setImageURL(std::nullopt);
    EXPECT_FALSE(item.imageURL());
}

TEST(RSSValues, APlainDescriptionMadeFromHTMLEqualsTheSameTextHeld)
{
    RSSItem made;
    // The HTML has to be set first, as the plain description is derived from it.
    made.setHtmlDescription(QStringLiteral("<p>Hello <b>there</b></p>"));
    made.setPlainDescriptionFromHTML();
    EXPECT_EQ(made.plainDescription(), htmlToPlainText(QStringLiteral("<p>Hello <b>there</b></p>")));

    RSSItem held = made;
    // Now the text is given directly. Equality, in both directions, and the hash must depend on
    // the text and not on how the item came by it.
    held.setPlainDescription(made.plainDescription());
    EXPECT_EQ(made, held);
    EXPECT_EQ(held, made);
    EXPECT_EQ(qHash(made), qHash(held));

    held.setPlainDescription(QStringLiteral("Something else"));
    EXPECT_NE(made, held);
    EXPECT_NE(held, made);

    // An item whose type was never set reads as audio/mpeg, so setting that type explicitly must
    // not make it unequal.
    RSSItem usualType = made;
    usualType.setEnclosureMime(QStringLiteral("audio/mpeg"));
    EXPECT_EQ(usualType, made);
    EXPECT_EQ(RSSItem().enclosureMime(), QStringLiteral("audio/mpeg"));
}
