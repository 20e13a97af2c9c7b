#include "Wavelore/Subscriptions/FeedEncodings.h"
#include "Wavelore/Subscriptions/RSSFeedParser.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include "SubscriptionTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

using namespace Wavelore;
using namespace SubscriptionTests;

namespace {

// A one-item feed under that XML declaration, whose channel and item titles are `title`.
QString oneItemFeed(const QString& declaration, const QString& title)
{
    return declaration + QStringLiteral("\n<rss version=\"2.0\"><channel><title>%1</title>\n<item><title>%1</title>"
                                        "<enclosure url=\"https://cdn.example/a.mp3\" type=\"audio/mpeg\" "
                                        "length=\"1\"/></item></channel></rss>")
                             .arg(title);
}

// The channel's title and each item's as read, or the message the feed was refused with.
std::string titlesOrRefusal(const QByteArray& document)
{
    try {
        const RSSChannel channel = parseFeed(document);
        QStringList titles{channel.title};
        for (const RSSItem& item : channel.items) {
            titles.append(item.title());
        }
        return titles.join(QStringLiteral(" | ")).toStdString();
    } catch (const Platform::Error& error) {
        return "refused: " + error.message().toStdString();
    }
}

// The channel's title as feedparser reads the document (alone: podcastparser refuses the labels
// its XML reader does not know).
std::string feedparsersTitle(const QByteArray& document)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult read = TestSupport::runProcess(
        TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, feedparser
print(json.dumps(feedparser.parse(sys.argv[1]).feed.get('title', '')))
)"),
                                 path});
    EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
    return QJsonDocument::fromJson("[" + read.standardOutput + "]").array().at(0).toString().toStdString();
}

// The channel's title as xmllint reads the document, or none when it refuses it.
std::optional<std::string> xmllintsTitle(const QByteArray& document)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("feed.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult read = TestSupport::runProcess(
        QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("string(/rss/channel/title)"), path});
    if (read.exitCode != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(read.standardOutput).trimmed().toStdString();
}

} // namespace

// A byte-order mark says which of UTF-8, UTF-16LE and UTF-16BE the document is in, whatever
// its declaration names: the declaration was written by a tool that did not know better.
// feedparser reads so too, save where it takes a windows-1252 label, or under a UTF-16 mark a
// Latin-1 one, over the mark; there it is no judge.
TEST(FeedEncodings, AByteOrderMarkDecidesTheEncodingOverTheDeclaredLabelAsFeedparserReadsIt)
{
    const QString title = QStringLiteral("BOM8 caf\u00e9 \u2013 \u20ac");
    struct Mark {
        const char* name;
        QStringConverter::Encoding encoding;
    };
    for (const Mark& mark : {Mark{"UTF-8", QStringConverter::Utf8}, Mark{"UTF-16LE", QStringConverter::Utf16LE},
                             Mark{"UTF-16BE", QStringConverter::Utf16BE}}) {
        for (const char* label : {"ISO-8859-1", "windows-1252", "EUC-JP", "Shift_JIS", "UTF-8", "UTF-16"}) {
            SCOPED_TRACE(std::string(mark.name) + " mark, labelled " + label);
            const QString declaration =
                QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QString::fromLatin1(label));
            const QByteArray document = QStringEncoder(mark.encoding, QStringConverter::Flag::WriteBom)
                                            .encode(oneItemFeed(declaration, title));
            EXPECT_EQ(titlesOrRefusal(document), (title + QStringLiteral(" | ") + title).toStdString());
            const bool latin1Label = std::string_view(label) == "ISO-8859-1";
            const bool feedparserFollowsTheMark = std::string_view(label) != "windows-1252" &&
                                                  !(latin1Label && mark.encoding != QStringConverter::Utf8);
            if (feedparserFollowsTheMark) {
                EXPECT_EQ(feedparsersTitle(document), title.toStdString());
            }
        }
    }
}

namespace {

// A feed whose channel title is the sample between brackets, under that label.
QByteArray labelledSample(const QByteArray& label, const QByteArray& sample)
{
    return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n<rss version=\"2.0\"><channel><title>[" + sample +
           "]</title></channel></rss>";
}

// How Python's codecs read each unit (a character's bytes) alone: its code points, or none where
// the codec has no character for it; for each codec asked, in the order asked.
QList<QList<std::optional<QString>>> pythonReadings(const QList<std::pair<QString, QList<QByteArray>>>& asked)
{
    QJsonArray request;
    for (const auto& [codec, units] : asked) {
        QJsonArray hex;
        for (const QByteArray& unit : units) {
            hex.append(QString::fromLatin1(unit.toHex()));
        }
        request.append(QJsonObject{{QStringLiteral("codec"), codec}, {QStringLiteral("units"), hex}});
    }
    const QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("asked.json"));
    TestSupport::writeFile(input, QJsonDocument(request).toJson());
    const TestSupport::ProcessResult read = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys
out = []
for case in json.load(open(sys.argv[1])):
    readings = []
    for unit in case['units']:
        try:
            readings.append(bytes.fromhex(unit).decode(case['codec']))
        except UnicodeDecodeError:
            readings.append(None)
    out.append(readings)
json.dump(out, sys.stdout)
)"), input});
    EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
    const QJsonArray answers = QJsonDocument::fromJson(read.standardOutput).array();
    QList<QList<std::optional<QString>>> readings(asked.size());
    for (qsizetype i = 0; i < asked.size() && i < answers.size(); ++i) {
        QList<std::optional<QString>>& codecReadings = readings[i];
        for (const QJsonValue& value : answers[i].toArray()) {
            codecReadings.append(value.isNull() ? std::nullopt : std::optional<QString>(value.toString()));
        }
    }
    return readings;
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values) {
        bytes += char(value);
    }
    return bytes;
}

// An encoding as the web reads it, its labels, and the Python codec that reads it the same way
// save the cells listed, which are the standard's own (from its index files).
struct WebEncoding {
    const char* name;
    QString codec;
    QList<QByteArray> labels;
    QList<QByteArray> units;
    // (An empty text: the web has no character there.)
    QList<std::pair<QByteArray, QString>> webCells = {};
    // Windows has no character at some bytes from 0x80 to 0x9F; the web reads the control
    // character of the same number there.
    bool controlsWhereWindowsHasNone = false;
    // Cells the web has that the codec's older table lacks: neither compared nor refused.
    std::function<bool(const QByteArray&)> newerThanTheCodec = [](const QByteArray&) { return false; };
};

QList<QByteArray> highBytes()
{
    QList<QByteArray> units;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        units.append(QByteArray(1, char(byte)));
    }
    return units;
}

// Every cell of a two-byte table: lead bytes 0x81 to 0xFE and the given trail bytes.
QList<QByteArray> twoByteCells(const QList<std::pair<int, int>>& trailRanges)
{
    QList<QByteArray> units;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (const auto& [first, last] : trailRanges) {
            for (int trail = first; trail <= last; ++trail) {
                units.append(bytesOf({lead, trail}));
            }
        }
    }
    return units;
}

// The four-byte sequences of gb18030 for the Basic Multilingual Plane, save U+FFFE and U+FFFF,
// which XML does not allow, and a few beyond it.
QList<QByteArray> gb18030FourByteSequences()
{
    QList<QByteArray> units;
    for (int number = 0; number <= 39417; ++number) {
        units.append(bytesOf({0x81 + number / 12600, 0x30 + number / 1260 % 10, 0x81 + number / 10 % 126,
                              0x30 + number % 10}));
    }
    units += {bytesOf({0x90, 0x30, 0x81, 0x30}), bytesOf({0x95, 0x32, 0x82, 0x36}), bytesOf({0xE3, 0x32, 0x9A, 0x35})};
    return units;
}

// Shift_JIS's characters: the bytes from 0x80 on that stand alone, and every lead byte with every
// trail byte.
QList<QByteArray> shiftJISUnits()
{
    QList<QByteArray> units = {"\x80", "\xA0", "\xFD", "\xFE", "\xFF"};
    for (int byte = 0xA1; byte <= 0xDF; ++byte) {
        units.append(QByteArray(1, char(byte)));
    }
    for (const auto& [firstLead, lastLead] : {std::pair{0x81, 0x9F}, std::pair{0xE0, 0xFC}}) {
        for (int lead = firstLead; lead <= lastLead; ++lead) {
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail != 0x7F) {
                    units.append(bytesOf({lead, trail}));
                }
            }
        }
    }
    return units;
}

// The cells of Big5 that the web's index reads otherwise than Python's HKSCS of 2004 (and the
// system's table): the cells Big5 has twice and HKSCS's compatibility cells, which those tables
// keep once only, the symbols Windows reads otherwise than the older tables, and the control
// pictures and the euro sign after the Greek letters, which they lack.
QList<std::pair<QByteArray, QString>> big5CellsOfTheIndex()
{
    QList<std::pair<QByteArray, QString>> cells = {
        {"\x8E\x69", QStringLiteral("\u7BB8")}, {"\x8E\x6F", QStringLiteral("\u7C06")}, {"\x8E\x7E",
        QStringLiteral("\u7CCE")}, {"\x8E\xAB", QStringLiteral("\u7DD2")}, {"\x8E\xB4", QStringLiteral("\u7E1D")},
        {"\x8E\xCD", QStringLiteral("\u8005")}, {"\x8E\xD0", QStringLiteral("\u8028")}, {"\x8F\x57",
        QStringLiteral("\u83C1")}, {"\x8F\x69", QStringLiteral("\u84A8")}, {"\x8F\x6E", QStringLiteral("\u840F")},
        {"\x8F\xCB", QStringLiteral("\u89A6")}, {"\x8F\xCC", QStringLiteral("\u89A9")}, {"\x8F\xFE",
        QStringLiteral("\u8D77")}, {"\x90\x6D", QStringLiteral("\u90FD")}, {"\x90\x7A", QStringLiteral("\u92B9")},
        {"\x90\xDC", QStringLiteral("\u975C")}, {"\x90\xF1", QStringLiteral("\u97FF")}, {"\x91\xBF",
        QStringLiteral("\u9F16")}, {"\x92\x44", QStringLiteral("\u8503")}, {"\x92\xAF", QStringLiteral("\u5159")},
        {"\x92\xB0", QStringLiteral("\u515B")}, {"\x92\xB1", QStringLiteral("\u515D")}, {"\x92\xB2",
        QStringLiteral("\u515E")}, {"\x92\xC8", QStringLiteral("\u936E")}, {"\x92\xD1", QStringLiteral("\u7479")},
        {"\x94\x47", QStringLiteral("\u6D67")}, {"\x94\xCA", QStringLiteral("\u799B")}, {"\x95\xD9",
        QStringLiteral("\u9097")}, {"\x96\x44", QStringLiteral("\u975D")}, {"\x96\xED", QStringLiteral("\u701E")},
        {"\x96\xFC", QStringLiteral("\u5B28")}, {"\x9B\x76", QStringLiteral("\u7201")}, {"\x9B\x78",
        QStringLiteral("\u77D7")}, {"\x9B\x7B", QStringLiteral("\u7E87")}, {"\x9B\xC6", QStringLiteral("\u99D6")},
        {"\x9B\xDE", QStringLiteral("\u91D4")}, {"\x9B\xEC", QStringLiteral("\u60DE")}, {"\x9B\xF6",
        QStringLiteral("\u6FB6")}, {"\x9C\x42", QStringLiteral("\u8F36")}, {"\x9C\x53", QStringLiteral("\u4FBB")},
        {"\x9C\x62", QStringLiteral("\u71DF")}, {"\x9C\x68", QStringLiteral("\u9104")}, {"\x9C\x6B",
        QStringLiteral("\u9DF0")}, {"\x9C\x77", QStringLiteral("\u83CF")}, {"\x9C\xBC", QStringLiteral("\u5C10")},
        {"\x9C\xBD", QStringLiteral("\u79E3")}, {"\x9C\xD0", QStringLiteral("\u5A67")}, {"\x9D\x57",
        QStringLiteral("\u8F0B")}, {"\x9D\x5A", QStringLiteral("\u7B51")}, {"\x9D\xC4", QStringLiteral("\u62D0")},
        {"\x9E\xA9", QStringLiteral("\u6062")}, {"\x9E\xEF", QStringLiteral("\u75F9")}, {"\x9E\xFD",
        QStringLiteral("\u6C4A")}, {"\x9F\x60", QStringLiteral("\u9B2E")}, {"\x9F\x66", QStringLiteral("\u9F17")},
        {"\x9F\xCB", QStringLiteral("\u50ED")}, {"\x9F\xD8", QStringLiteral("\u5F0C")}, {"\xA0\x63",
        QStringLiteral("\u880F")}, {"\xA0\x77", QStringLiteral("\u62CE")}, {"\xA0\xD5", QStringLiteral("\u7468")},
        {"\xA0\xDF", QStringLiteral("\u7162")}, {"\xA0\xE4", QStringLiteral("\u7250")}, {"\xA1\x45",
        QStringLiteral("\u2027")}, {"\xA1\x4E", QStringLiteral("\uFE51")}, {"\xA1\xC2", QStringLiteral("\u00AF")},
        {"\xA1\xE3", QStringLiteral("\uFF5E")}, {"\xA1\xF2", QStringLiteral("\u2295")}, {"\xA1\xF3",
        QStringLiteral("\u2299")}, {"\xA2\x41", QStringLiteral("\u2215")}, {"\xA2\x42", QStringLiteral("\uFE68")},
        {"\xA2\x44", QStringLiteral("\uFFE5")}, {"\xA2\x46", QStringLiteral("\uFFE0")}, {"\xA2\x47",
        QStringLiteral("\uFFE1")}, {"\xA3\xE0", QStringLiteral("\u2421")}, {"\xA3\xE1", QStringLiteral("\u20AC")},
        {"\xC6\xCF", QStringLiteral("\u5EF4")}, {"\xC6\xD3", QStringLiteral("\u65E0")}, {"\xC6\xD5",
        QStringLiteral("\u7676")}, {"\xC6\xD7", QStringLiteral("\u96B6")}, {"\xC6\xDE", QStringLiteral("\u3003")},
        {"\xC6\xDF", QStringLiteral("\u4EDD")}, {"\xFA\x5F", QStringLiteral("\u5029")}, {"\xFA\x66",
        QStringLiteral("\u507D")}, {"\xFA\xBD", QStringLiteral("\u5305")}, {"\xFA\xC5", QStringLiteral("\u5344")},
        {"\xFA\xD5", QStringLiteral("\u537F")}, {"\xFB\x48", QStringLiteral("\u5605")}, {"\xFB\xB8",
        QStringLiteral("\u5A77")}, {"\xFB\xF3", QStringLiteral("\u5E75")}, {"\xFB\xF9", QStringLiteral("\u5ED0")},
        {"\xFC\x4F", QStringLiteral("\u5F58")}, {"\xFC\x6C", QStringLiteral("\u60A4")}, {"\xFC\xB9",
        QStringLiteral("\u6490")}, {"\xFC\xE2", QStringLiteral("\u6674")}, {"\xFC\xF1", QStringLiteral("\u675E")},
        {"\xFD\xB7", QStringLiteral("\u6C9C")}, {"\xFD\xB8", QStringLiteral("\u6E1D")}, {"\xFD\xBB",
        QStringLiteral("\u6E2F")}, {"\xFD\xF1", QStringLiteral("\u716E")}, {"\xFE\x52", QStringLiteral("\u732A")},
        {"\xFE\x6F", QStringLiteral("\u745C")}, {"\xFE\xAA", QStringLiteral("\u74E9")}, {"\xFE\xDD",
        QStringLiteral("\u7809")},
    };
    for (int i = 0; i < 32; ++i) {
        cells.append({bytesOf({0xA3, 0xC0 + i}), QString(QChar(char16_t(0x2400 + i)))});
    }
    return cells;
}

QList<WebEncoding> webEncodings()
{
    const QList<std::pair<QByteArray, QString>> none;
    return {
        {"IBM866", QStringLiteral("cp866"), {"866", "cp866", "csibm866", "ibm866"}, highBytes()},
        {"ISO-8859-2", QStringLiteral("iso8859_2"),
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
          "latin2"},
         highBytes()},
        {"ISO-8859-3", QStringLiteral("iso8859_3"),
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
          "latin3"},
         highBytes()},
        {"ISO-8859-4", QStringLiteral("iso8859_4"),
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
          "latin4"},
         highBytes()},
        {"ISO-8859-5", QStringLiteral("iso8859_5"),
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
          "iso_8859-5:1988"},
         highBytes()},
        {"ISO-8859-6", QStringLiteral("iso8859_6"),
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
          "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"},
         highBytes()},
        {"ISO-8859-7", QStringLiteral("iso8859_7"),
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
          "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"},
         highBytes()},
        {"ISO-8859-8", QStringLiteral("iso8859_8"),
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
          "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"},
         highBytes()},
        {"ISO-8859-8-I", QStringLiteral("iso8859_8"), {"csiso88598i", "iso-8859-8-i", "logical"}, highBytes()},
        {"ISO-8859-10", QStringLiteral("iso8859_10"),
         {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}, highBytes()},
        {"ISO-8859-13", QStringLiteral("iso8859_13"), {"iso-8859-13", "iso8859-13", "iso885913"}, highBytes()},
        {"ISO-8859-14", QStringLiteral("iso8859_14"), {"iso-8859-14", "iso8859-14", "iso885914"}, highBytes()},
        {"ISO-8859-15", QStringLiteral("iso8859_15"),
         {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}, highBytes()},
        {"ISO-8859-16", QStringLiteral("iso8859_16"), {"iso-8859-16"}, highBytes()},
        {"KOI8-R", QStringLiteral("koi8_r"), {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}, highBytes()},
        // KOI8-RU's short u in both cases, where KOI8-U has box drawing.
        {"KOI8-U", QStringLiteral("koi8_u"), {"koi8-ru", "koi8-u"}, highBytes(),
         {{"\xAE", QStringLiteral("\u045E")}, {"\xBE", QStringLiteral("\u040E")}}},
        {"macintosh", QStringLiteral("mac_roman"), {"csmacintosh", "mac", "macintosh", "x-mac-roman"}, highBytes()},
        {"windows-874", QStringLiteral("cp874"),
         {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}, highBytes(), none, true},
        {"windows-1250", QStringLiteral("cp1250"), {"cp1250", "windows-1250", "x-cp1250"}, highBytes(), none, true},
        {"windows-1251", QStringLiteral("cp1251"), {"cp1251", "windows-1251", "x-cp1251"}, highBytes(), none, true},
        {"windows-1252", QStringLiteral("cp1252"),
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
          "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
          "x-cp1252"},
         highBytes(), none, true},
        {"windows-1253", QStringLiteral("cp1253"), {"cp1253", "windows-1253", "x-cp1253"}, highBytes(), none, true},
        {"windows-1254", QStringLiteral("cp1254"),
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
          "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"},
         highBytes(), none, true},
        // Hebrew point holam haser for vav, which later Windows versions added.
        {"windows-1255", QStringLiteral("cp1255"), {"cp1255", "windows-1255", "x-cp1255"}, highBytes(),
         {{"\xCA", QStringLiteral("\u05BA")}}, true},
        {"windows-1256", QStringLiteral("cp1256"), {"cp1256", "windows-1256", "x-cp1256"}, highBytes(), none, true},
        {"windows-1257", QStringLiteral("cp1257"), {"cp1257", "windows-1257", "x-cp1257"}, highBytes(), none, true},
        {"windows-1258", QStringLiteral("cp1258"), {"cp1258", "windows-1258", "x-cp1258"}, highBytes(), none, true},
        {"x-mac-cyrillic", QStringLiteral("mac_cyrillic"), {"x-mac-cyrillic", "x-mac-ukrainian"}, highBytes()},
        // Python reads the cells the standard of 2022 moved out of the private use area as before;
        // the web reads them as the standard of 2022 does, and the one cell the standard of 2005
        // moved as that one does. Its four-byte sequences of those characters still read. The
        // last cell of the fullwidth row is the ideographic space to the web, a private
        // character to Python.
        {"gb18030", QStringLiteral("gb18030"),
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk",
          "gb18030"},
         twoByteCells({{0x40, 0x7E}, {0x80, 0xFE}}) + gb18030FourByteSequences() + QList<QByteArray>{"\x80"},
         {{"\x80", QStringLiteral("\u20AC")},           {"\xA6\xD9", QStringLiteral("\uFE10")},
          {"\xA6\xDA", QStringLiteral("\uFE12")},       {"\xA6\xDB", QStringLiteral("\uFE11")},
          {"\xA6\xDC", QStringLiteral("\uFE13")},       {"\xA6\xDD", QStringLiteral("\uFE14")},
          {"\xA6\xDE", QStringLiteral("\uFE15")},       {"\xA6\xDF", QStringLiteral("\uFE16")},
          {"\xA6\xEC", QStringLiteral("\uFE17")},       {"\xA6\xED", QStringLiteral("\uFE18")},
          {"\xA6\xF3", QStringLiteral("\uFE19")},       {"\xFE\x59", QStringLiteral("\u9FB4")},
          {"\xFE\x61", QStringLiteral("\u9FB5")},       {"\xFE\x66", QStringLiteral("\u9FB6")},
          {"\xFE\x67", QStringLiteral("\u9FB7")},       {"\xFE\x6D", QStringLiteral("\u9FB8")},
          {"\xFE\x7E", QStringLiteral("\u9FB9")},       {"\xFE\x90", QStringLiteral("\u9FBA")},
          {"\xFE\xA0", QStringLiteral("\u9FBB")},       {"\xA8\xBC", QStringLiteral("\u1E3F")},
          {"\x81\x35\xF4\x37", QStringLiteral("\uE7C7")}, {"\xA3\xA0", QStringLiteral("\u3000")}}},
        // Python's table is HKSCS of 2004; the cells HKSCS of 2008 added, with lead byte 0x87,
        // are not compared.
        {"Big5", QStringLiteral("big5hkscs"), {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"},
         twoByteCells({{0x40, 0x7E}, {0xA1, 0xFE}}), big5CellsOfTheIndex(), false,
         [](const QByteArray& cell) { return cell.startsWith('\x87'); }},
        // Python's Windows-31J, whose cells are the index's (jis0208, the user's own characters
        // as the private ones from U+E000 on); the decoder reads 0x80 as U+0080 and has no
        // character at 0xA0 or from 0xFD on, where Python has private ones.
        {"Shift_JIS", QStringLiteral("cp932"),
         {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"},
         shiftJISUnits(),
         {{"\x80", QStringLiteral("\u0080")}, {"\xA0", {}}, {"\xFD", {}}, {"\xFE", {}}, {"\xFF", {}}}},
        {"EUC-KR", QStringLiteral("cp949"),
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
          "ksc_5601", "windows-949"},
         twoByteCells({{0x41, 0xFE}})},
        {"x-user-defined", QStringLiteral("latin-1"), {"x-user-defined"}, highBytes(), [] {
             QList<std::pair<QByteArray, QString>> cells;
             for (int byte = 0x80; byte <= 0xFF; ++byte) {
                 cells.append({QByteArray(1, char(byte)), QString(QChar(char16_t(0xF780 + byte - 0x80)))});
             }
             return cells;
         }()},
    };
}

} // namespace

// Every label of the web's table reads as the encoding the web gives it: each byte of a
// one-byte encoding and each cell of a two-byte table as Python's codec reads it, save where
// the standard's index has its own cell; a byte or cell that is no text there refuses the feed.
// The larger encodings read under the smaller names publishers use: ISO-8859-9 as
// windows-1254, TIS-620 as windows-874, EUC-KR as windows-949, GB2312 and GBK as gb18030.
TEST(FeedEncodings, ReadsEveryLabelAsTheEncodingTheWebGivesIt)
{
    const QList<WebEncoding> encodings = webEncodings();
    QList<std::pair<QString, QList<QByteArray>>> asked;
    for (const WebEncoding& encoding : encodings) {
        asked.append({encoding.codec, encoding.units});
    }
    const QList<QList<std::optional<QString>>> python = pythonReadings(asked);
    ASSERT_EQ(python.size(), encodings.size());
    for (qsizetype e = 0; e < encodings.size(); ++e) {
        const WebEncoding& encoding = encodings[e];
        SCOPED_TRACE(encoding.name);
        const QList<std::optional<QString>>& read = python[e];
        ASSERT_EQ(read.size(), encoding.units.size());
        QByteArray text;
        QString expected;
        QList<QByteArray> noText;
        for (qsizetype i = 0; i < encoding.units.size(); ++i) {
            const QByteArray& unit = encoding.units[i];
            std::optional<QString> character = read[i];
            for (const auto& [cell, web] : encoding.webCells) {
                if (cell == unit) {
                    character = web.isEmpty() ? std::nullopt : std::optional<QString>(web);
                }
            }
            const unsigned char first = static_cast<unsigned char>(unit[0]);
            if (!character && encoding.controlsWhereWindowsHasNone && unit.size() == 1 && first < 0xA0) {
                character = QString(QChar(char16_t(first)));
            }
            if (character) {
                text += unit;
                expected += *character;
            } else if (noText.size() < 40 && !encoding.newerThanTheCodec(unit)) {
                noText.append(unit);
            }
        }
        for (const QByteArray& label : encoding.labels) {
            SCOPED_TRACE(label.toStdString());
            // A label XML does not allow as an encoding name (866, iso_8859-1:1987) makes the
            // declaration itself unreadable, whatever it stands for.
            if (!QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9._-]*$"))
                     .match(QString::fromLatin1(label))
                     .hasMatch()) {
                EXPECT_EQ(titlesOrRefusal(labelledSample(label, text)).rfind("refused: ", 0), 0u);
                continue;
            }
            EXPECT_EQ(titlesOrRefusal(labelledSample(label, text)), (QStringLiteral("[") + expected + QStringLiteral("]")).toStdString());
        }
        for (const QByteArray& unit : noText) {
            SCOPED_TRACE("no text: " + unit.toHex().toStdString());
            EXPECT_EQ(titlesOrRefusal(labelledSample(encoding.labels.first(), "a " + unit)),
                      "refused: The feed is not valid in the encoding it names (line 2).");
        }
    }
}

// The faults as publishers write them: the larger encoding's characters under the smaller
// encoding's name. (Python's codecs for the larger encodings agree.)
TEST(FeedEncodings, ReadsTheLargerEncodingsCharactersUnderTheSmallerOnesName)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        QString reads;
    };
    const QList<Case> cases = {
        {"iso-8859-9", "\x93\x94\x80\x85", QStringLiteral("\u201C\u201D\u20AC\u2026")},
        {"euc-kr", "\x8C\x63 \x81\x41", QStringLiteral("\uB620 \uAC02")},
        {"gb2312", "\xA0\x91 \xFC\x63", QStringLiteral("\u7232 \u9EDE")},
        {"tis-620", "\x80 \x85", QStringLiteral("\u20AC \u2026")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(titlesOrRefusal(labelledSample(c.label, c.bytes)), (QStringLiteral("[") + c.reads + QStringLiteral("]")).toStdString());
    }
}

// The edges of a label and of the table: letter case does not count, a label is matched whole;
// a UTF-16 label in a declaration that reads as ASCII means UTF-8; the labels the web reads as
// no text refuse the feed; a label the web does not know is read as the system can.
TEST(FeedEncodings, MatchesLabelsAsTheWebDoes)
{
    for (const QByteArray label : {"WINDOWS-1254", "Iso-8859-9", "LATIN5"}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(titlesOrRefusal(labelledSample(label, "\xD0\xFD")), "[\u011E\u0131]");
    }
    EXPECT_EQ(titlesOrRefusal(labelledSample("iso-8859-9x", "a")).rfind("refused: ", 0), 0u);
    for (const QByteArray label : {"utf-16", "UTF-16LE", "utf-16be", "ucs-2", "unicode"}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(titlesOrRefusal(labelledSample(label, "caf\xC3\xA9")), "[caf\u00E9]");
    }
    for (const QByteArray label : {"iso-2022-kr", "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
                                   "replacement"}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(titlesOrRefusal(labelledSample(label, "plain")),
                  "refused: The feed is not valid in the encoding it names (line 1).");
    }
    // IBM code page 850 is no label of the web's; the system reads it.
    EXPECT_EQ(titlesOrRefusal(labelledSample("cp850", "\x82\x9C")), "[\u00E9\u00A3]");
    // Big5's cells that stand for a letter and a combining mark.
    EXPECT_EQ(titlesOrRefusal(labelledSample("big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5")),
              "[\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C]");
    // ISO-2022-JP switches between ASCII and JIS X 0208 by escapes.
    EXPECT_EQ(titlesOrRefusal(labelledSample("iso-2022-jp", "\x1B$B$3$s\x1B(B ok")), "[\u3053\u3093 ok]");
}

// ISO-2022-JP as the web reads it: escape sequences switch between ASCII, JIS X 0201 Roman (the
// yen sign and the overline at the backslash and the tilde), the half-width katakana and JIS X
// 0208 with the cells Windows added (NEC's row 13, the NEC-selected IBM kanji), which EUC-JP
// reads too. A line break inside a two-byte run, an escape sequence right after another and one
// it does not know are no text. Python's iso2022_jp_ext reads the same where it has the
// characters; the cells it lacks are the index's own.
TEST(FeedEncodings, ReadsISO2022JPAsTheWebDoes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> reads;
    };
    const QList<Case> cases = {
        {"JIS X 0208 between ASCII", "a\x1B$B$3$s\x1B(B ok", QStringLiteral("a\u3053\u3093 ok")},
        {"JIS C 6226 escape", "\x1B$@$3$s\x1B(B", QStringLiteral("\u3053\u3093")},
        {"NEC row 13", "\x1B$B-!-\"-b\x1B(B", QStringLiteral("\u2460\u2461\u2116")},
        {"NEC-selected IBM kanji", "\x1B$By!y\"\x1B(B", QStringLiteral("\u7E8A\u891C")},
        {"half-width katakana", "\x1B(I12^_\x1B(B", QStringLiteral("\uFF71\uFF72\uFF9E\uFF9F")},
        // A document may stay in Roman to its end.
        {"Roman to the end", "\x1B(J\\~a", QStringLiteral("\u00A5\u203Ea")},
        // Refused midway through a two-byte run: the next document starts in ASCII again.
        {"line break inside a two-byte run", "\x1B$B$3\n$s\x1B(B", std::nullopt},
        {"after a refused one", "ok", QStringLiteral("ok")},
        {"escape right after another", "\x1B$B\x1B(Bok", std::nullopt},
        {"escape it does not know", "\x1B(Dok", std::nullopt},
        {"eight-bit byte", "caf\xE9", std::nullopt},
        {"shift out", "a\x0E", std::nullopt},
        {"katakana out of range", "\x1B(I`\x1B(B", std::nullopt},
        {"JIS cell without a character", "\x1B$B)!\x1B(B", std::nullopt},
    };
    QList<QByteArray> units;
    for (const Case& c : cases) {
        units.append(c.bytes);
    }
    const QList<QList<std::optional<QString>>> python = pythonReadings({{QStringLiteral("iso2022_jp_ext"), units}});
    ASSERT_EQ(python.size(), 1);
    ASSERT_EQ(python[0].size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string read = titlesOrRefusal(labelledSample("iso-2022-jp", c.bytes));
        if (!c.reads) {
            EXPECT_EQ(read, "refused: The feed is not valid in the encoding it names (line 2).");
            continue;
        }
        EXPECT_EQ(read, (QStringLiteral("[") + *c.reads + QStringLiteral("]")).toStdString());
        if (python[0][i]) {
            EXPECT_EQ(*python[0][i], *c.reads);
        }
    }
}

// A long ISO-2022-JP document reaches the reader in blocks: what an escape sequence switched to
// holds across the blocks' seams, also where a seam splits the escape sequence or a character.
TEST(FeedEncodings, ReadsISO2022JPAcrossTheBlocksALongDocumentIsReadIn)
{
    constexpr qsizetype kBlock = 1024 * 1024;
    const QByteArray empty = labelledSample("iso-2022-jp", "");
    const QByteArray head = empty.left(empty.indexOf('[') + 1);
    // Where the seam falls, counted from the escape sequence that opens the two-byte run.
    for (const qsizetype seam : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("seam " + std::to_string(seam) + " bytes into the run");
        const qsizetype escapeAt = kBlock - seam;
        const QByteArray padding(escapeAt - head.size(), 'a');
        QByteArray run;
        QString text;
        for (int i = 0; i < 1000; ++i) {
            run += "$3$s";
            text += QStringLiteral("\u3053\u3093");
        }
        const QByteArray document = labelledSample("iso-2022-jp", padding + "\x1B$B" + run + "\x1B(J\\");
        ASSERT_EQ(document.indexOf('\x1B'), escapeAt);
        EXPECT_EQ(
            titlesOrRefusal(document),
            (QStringLiteral("[") + QString::fromLatin1(padding) + text + QStringLiteral("\u00A5]")).toStdString());
    }
}

namespace {

QByteArray inUTF16(const QString& text, QStringConverter::Encoding encoding, bool mark)
{
    return QStringEncoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default)
        .encode(text);
}

} // namespace

// A document in UTF-16 is read whatever its declaration: a long one (a standalone declaration,
// blanks before its end), under any of the web's UTF-16 labels, with a byte-order mark or with
// the declaration's first bytes alone telling the byte order (00 3C 00 3F big-endian, 3C 00 3F
// 00 little-endian), which decide over the label; and a document type in lower case in place of
// the declaration. feedparser reads each so, and xmllint those whose declaration and document
// type it knows.
TEST(FeedEncodings, ReadsUTF16WhateverItsDeclarationSaysAsFeedparserReadsIt)
{
    const QString title = QStringLiteral("Caf\u00e9 \u20ac \u65e5\u672c \U0001F399");
    const auto declaration = [](const char* label, qsizetype blanks = 0, const char* more = "") {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"%2%3?>")
            .arg(QString::fromLatin1(label), QString::fromLatin1(more), QString(blanks, QLatin1Char(' ')));
    };
    struct Case {
        std::string name;
        QString prolog;
        QStringConverter::Encoding encoding;
        bool mark;
        bool xmllintReadsIt = true;
    };
    QList<Case> cases;
    for (const auto& [name, encoding] : {std::pair{"LE", QStringConverter::Utf16LE}, std::pair{"BE", QStringConverter::Utf16BE}}) {
        const std::string in = std::string(" in UTF-16") + name;
        cases.append({"standalone declaration" + in, declaration("utf-16", 0, " standalone=\"yes\""), encoding, true});
        // The declaration 39 characters long, then 45, 46 and 4,000 with blanks before its end
        // (xmllint reads UTF-16 only so far into a declaration).
        for (const qsizetype blanks : {0, 6, 7, 3961}) {
            cases.append({std::to_string(39 + blanks) + "-character declaration" + in, declaration("utf-16", blanks),
                          encoding, true, blanks < 100});
        }
        cases.append({"document type in lower case without a declaration" + in, QStringLiteral("<!doctype rss>"),
                      encoding, true, false});
    }
    cases += {
        {"unicodefffe without a mark", declaration("unicodefffe"), QStringConverter::Utf16BE, false, false},
        {"unicodefeff without a mark", declaration("unicodefeff"), QStringConverter::Utf16LE, false, false},
        {"iso-10646-ucs-2 without a mark", declaration("iso-10646-ucs-2"), QStringConverter::Utf16LE, false},
        {"iso-10646-ucs-2 with a long declaration", declaration("iso-10646-ucs-2", 0, " standalone=\"yes\""),
         QStringConverter::Utf16LE, false},
        {"utf-16 in big-endian bytes without a mark", declaration("utf-16", 0, " standalone=\"yes\""),
         QStringConverter::Utf16BE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray document = inUTF16(oneItemFeed(c.prolog, title), c.encoding, c.mark);
        EXPECT_EQ(titlesOrRefusal(document), (title + QStringLiteral(" | ") + title).toStdString());
        EXPECT_EQ(feedparsersTitle(document), title.toStdString());
        if (c.xmllintReadsIt) {
            EXPECT_EQ(xmllintsTitle(document), title.toStdString());
        }
    }
}

// The label is found however long the declaration: EUC-KR's bytes 8C 63 and 81 41 are the
// Hangul syllables 똠 and 갂 (the index's pointers 2124 and 0: U+B620 and U+AC02), also where
// blanks put the declaration's end at the 256th byte or far beyond it, and a single-byte
// encoding's label after a standalone attribute reads too.
TEST(FeedEncodings, FindsTheDeclaredLabelHoweverLongTheDeclaration)
{
    struct Case {
        std::string name;
        QByteArray declaration;
        QByteArray bytes;
        QString reads;
    };
    QList<Case> cases = {
        {"300 blanks before the label", "<?xml version=\"1.0\"" + QByteArray(300, ' ') + "encoding=\"euc-kr\"?>",
         "\x8C\x63 \x81\x41", QStringLiteral("\uB620 \uAC02")},
        {"a standalone declaration", "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
         "\x93" "caf\xE9\x94", QStringLiteral("\u201Ccaf\u00E9\u201D")},
    };
    const QByteArray shortest = "<?xml version=\"1.0\" encoding=\"euc-kr\"?>";
    for (const qsizetype end : {254, 255, 256, 257}) {
        QByteArray declaration = shortest;
        declaration.insert(declaration.size() - 2, QByteArray(end - declaration.size() + 2, ' '));
        ASSERT_EQ(declaration.indexOf("?>"), end);
        cases.append({"the declaration's end at byte " + std::to_string(end), declaration, "\x8C\x63 \x81\x41",
                      QStringLiteral("\uB620 \uAC02")});
    }
    const QList<QList<std::optional<QString>>> python =
        pythonReadings({{QStringLiteral("cp949"), {"\x8C\x63 \x81\x41"}}, {QStringLiteral("cp1252"), {"\x93" "caf\xE9\x94"}}});
    ASSERT_EQ(python.size(), 2);
    EXPECT_EQ(python[0].value(0), QStringLiteral("\uB620 \uAC02"));
    EXPECT_EQ(python[1].value(0), QStringLiteral("\u201Ccaf\u00E9\u201D"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray document = c.declaration + "\n<rss version=\"2.0\"><channel><title>[" + c.bytes +
                                    "]</title></channel></rss>";
        EXPECT_EQ(titlesOrRefusal(document), (QStringLiteral("[") + c.reads + QStringLiteral("]")).toStdString());
    }
}

// A server's charset and the declaration's label that disagree: the reading that takes the whole
// document wins, UTF-8 first when either names it, then the server's; a mark or UTF-16 still
// decides over both, and a charset the web does not know changes nothing.
TEST(FeedEncodings, AServedCharsetThatDisagreesWithTheDeclarationReadsTheDocumentInTheEncodingThatTakesItWhole)
{
    const QString title = QStringLiteral("Caf\u00e9 \u00c4rger");
    const std::string read = (title + QStringLiteral(" | ") + title).toStdString();
    const auto declared = [&title](const char* label) {
        return oneItemFeed(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QString::fromLatin1(label)),
                           title);
    };
    const auto titlesServedAs = [](const QByteArray& document, const QByteArray& contentType) -> std::string {
        try {
            const RSSChannel channel = RSSFeedParser().parse(document, QUrl(QStringLiteral("https://feeds.example/a.xml")),
                                                             {}, FeedEncodings::charsetOf(contentType));
            return (channel.title + QStringLiteral(" | ") + channel.items.value(0).title()).toStdString();
        } catch (const Platform::Error& error) {
            return "refused: " + error.message().toStdString();
        }
    };
    struct Case {
        const char* name;
        QByteArray document;
        QByteArray contentType;
    };
    const QList<Case> cases = {
        {"ISO-8859-1 declared over UTF-8", declared("ISO-8859-1").toUtf8(), "application/rss+xml; charset=UTF-8"},
        {"UTF-8 declared over ISO-8859-1", declared("UTF-8").toLatin1(), "text/xml;charset=\"iso-8859-1\""},
        {"UTF-8 under a server's default of ISO-8859-1", declared("UTF-8").toUtf8(), "text/xml; charset=ISO-8859-1"},
        {"no declaration in the served charset", oneItemFeed(QString(), title).toLatin1(),
         "application/xml; Charset = latin1 ; format=flowed"},
        {"a UTF-8 mark over a served ISO-8859-1", "\xEF\xBB\xBF" + declared("UTF-8").toUtf8(),
         "application/xml; charset=ISO-8859-1"},
        {"UTF-16 over a served ISO-8859-1",
         QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(declared("UTF-16")),
         "application/xml; charset=ISO-8859-1"},
        {"an unknown served charset", declared("ISO-8859-1").toLatin1(), "application/xml; charset=x-unheard-of"},
        {"a served charset the same as declared", declared("latin1").toLatin1(), "application/xml; charset=ISO-8859-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titlesServedAs(c.document, c.contentType), read);
    }
    // Bytes that no named encoding takes whole are refused as the declaration reads them.
    const QByteArray neither = declared("UTF-8").toUtf8().replace("\xC3\xA9", "\xE9");
    EXPECT_EQ(titlesServedAs(neither, "application/xml; charset=Shift_JIS"), titlesOrRefusal(neither));
}
