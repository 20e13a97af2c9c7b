// Parsing a 10 MB podcast feed. Targets: at least 10 times faster than python3-feedparser, and at
// most 2 times the time of `xmllint --stream --noout` (which only checks the XML) on the same file,
// as the median of interleaved runs. Then the peak memory of parsing a 100 MB feed, measured in a
// process of its own: at most 2 times the document's size.
#include "BenchSupport.h"
#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringEncoder>

#include <libxml/xmlreader.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The size is a threshold, not an exact length: 10 * 1024 * 1024 is 10,485,760 bytes, and
// largeFeed() stops adding items once the document has reached it.
constexpr qsizetype kFeedSize = 10 * 1024 * 1024;

// Returns markup that gives an HTML reader varied work: nested inline tags, a list, a self-closed
// break, named entities such as &ndash; and numeric ones such as &#8220;. The feed and the plain
// text benchmark both use it, so changing it shifts the results of both.
QByteArray showNotes()
{
    return "<p>In this episode we talk about <b>lathes</b>, <i>chisels</i> &amp; planes.</p><ul><li>First topic "
        "with a <a href=\"https://bench.example/link\">link</a></li><li>Second topic &ndash; more words here</li>"
        "<li>Third topic &#8220;quoted&#8221; text</li></ul><p>Thanks to our sponsors.<br/>See you next week!</p>"
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip.</p>";
}

// A feed as large publishers write them: long HTML show notes, every iTunes tag, entities.
QByteArray largeFeed()
{
    QByteArray feed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:atom="http://www.w3.org/2005/Atom"
 xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:podcast="https://podcastindex.org/namespace/1.0">
<channel><title>Benchmark Show</title><link>https://bench.example/</link><language>en-us</language>
<description>A show &amp; its notes</description><itunes:author>Bench</itunes:author>
<itunes:image href="http://bench.example/art.jpg"/><itunes:category text="Technology"/>
<atom:link rel="self" href="https://bench.example/feed.xml"/>
)";
    const QByteArray notes = showNotes();
    int n = 0;
    // The size is checked before each item, so the document passes kFeedSize by less than one item
    // plus the closing tags. The number of items thus follows from the length of an item; making
    // the notes longer gives fewer items, not a larger feed.
    while (feed.size() < kFeedSize) {
        const QByteArray i = QByteArray::number(n);
        // The notes appear three times in each item, once in the description and twice in
        // content:encoded. CDATA lets their HTML stand unescaped, which holds only as long as
        // showNotes() contains no "]]>". The number keeps guids and links distinct: item 7 has the
        // guid bench-7.
        feed += "<item><title>Episode " + i + ": Tools &amp; techniques</title><guid isPermaLink=\"false\">bench-" + i
                + "</guid><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate><link>https://bench.example/ep/" + i
                + "</link><enclosure url=\"https://cdn.bench.example/ep" + i
                + ".mp3\" type=\"audio/mpeg\" length=\"48213311\"/><itunes:duration>1:02:03</itunes:duration>"
                  "<itunes:episode>"
                + i + "</itunes:episode><itunes:season>3</itunes:season><itunes:episodeType>full</itunes:episodeType>"
                      "<itunes:image href=\"http://cdn.bench.example/ep" + i + ".jpg\"/><itunes:author>Bench</itunes:author>"
                      "<itunes:summary>Short summary of episode " + i + "</itunes:summary>"
                      "<description><![CDATA[" + notes + "]]></description><content:encoded><![CDATA[" + notes + notes
                + "]]></content:encoded></item>\n";
        ++n;
    }
    feed += "</channel></rss>\n";
    return feed;
}

const QByteArray& feed()
{
    // Built on the first call and kept until the process ends. Callers get a reference, so our
    // parser, the XML reader and the reference tools all work on the same bytes.
    static const QByteArray data = largeFeed();
    return data;
}

void BM_ParseLargeFeed(benchmark::State& state)
{
    // Declared outside the loop so that the count of the last parse is still there for the
    // counter.
    qsizetype items = 0;
    for (auto _ : state) {
        const auto channel = Wavelore::RSSFeedParser().parse(feed(), QUrl(QStringLiteral("https://bench.example/feed.xml")));
        items = channel.items.size();
        benchmark::DoNotOptimize(channel);
    }
    state.counters["items"] = double(items);
    // The library divides this total by the measured time, which UseRealTime makes wall-clock
    // time, and reports a throughput.
    state.SetBytesProcessed(state.iterations() * feed().size());
}
BENCHMARK(BM_ParseLargeFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the XML reader alone, every node read and nothing done with it.
void BM_XmlReaderAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // The function takes the length as an int, which a feed of about 10 MB fits easily.
        // XML_PARSE_NONET forbids network access, so nothing but local parsing is timed.
        xmlTextReaderPtr reader =
            xmlReaderForMemory(feed().constData(), int(feed().size()), nullptr, nullptr, XML_PARSE_NONET);
        qsizetype nodes = 0;
        // xmlTextReaderRead returns 1 for a node, 0 at the end and -1 on an error, so the loop
        // stops in both of the latter cases.
        while (xmlTextReaderRead(reader) == 1) {
            ++nodes;
        }
        // A reader goes through its document once, so each iteration makes its own and has to free
        // it here.
        xmlFreeTextReader(reader);
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_XmlReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// One item's show notes to plain text.
void BM_HtmlToTextOnce(benchmark::State& state)
{
    // Two copies match the content:encoded of one item in largeFeed(). The conversion from UTF-8
    // is done before the loop and stays out of the measured time.
    const QString notes = QString::fromUtf8(showNotes() + showNotes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wavelore::htmlToPlainText(notes));
    }
}
BENCHMARK(BM_HtmlToTextOnce)->Unit(benchmark::kMicrosecond);



// Returns seconds of wall-clock time. The steady clock never jumps when the system time is
// adjusted.
double secondsOf(const std::function<void()>& run)
{
    const auto started = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Run in a process of its own: reads the document, parses it and prints the peak memory above
// what the process held before the document was read.
int reportParsePeak(const QString& path)
{
    // Must come before the file is read: this is the current resident size, the baseline that is
    // taken off the peak below.
    const qint64 before = BenchSupport::processMemory("VmRSS:");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Nothing has been printed at this point, so the parent finds one empty field instead of
        // three and reports the failure.
        return 1;
    }
    // The document stays in memory during the parse and counts towards the peak. Of a target of 2
    // times its size, the document itself takes about 1, leaving about 1 for the parser and the
    // channel.
    const QByteArray document = file.readAll();
    const auto channel = Wavelore::RSSFeedParser().parse(document, QUrl(QStringLiteral("https://dense.example/feed.xml")));
    // VmHWM is the highest resident size the process has reached, so reading it after the parse
    // still catches a peak in the middle. It does not fall when memory is freed, which is why each
    // measurement needs a fresh process.
    const qint64 peak = BenchSupport::processMemory("VmHWM:") - before;
    // The parent splits this line at the spaces and reads the fields by position: document size,
    // peak, items. Any change here has to be made in reportParsePeaks() too.
    std::printf("%lld %lld %lld\n", static_cast<long long>(document.size()), static_cast<long long>(peak),
                static_cast<long long>(channel.items.size()));
    return 0;
}

// The peak memory of parsing the document, in 5 processes of their own, against its size.
void reportParsePeaks(const QString& program, const QString& name, const QString& fileName, const QByteArray& document)
{
    const QString path = BenchSupport::scratchFolder() + QLatin1Char('/') + fileName;
    {
        // The inner scope closes the file, so its buffered bytes are on disk before a child opens
        // it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size()) {
            std::printf("could not write %s\n", qPrintable(path));
            return;
        }
    }
    std::vector<double> peaks;
    long long size = 0, items = 0;
    for (int i = 0; i < 5; ++i) {
        QProcess child;
        // The program is this same executable; the option sends its main() to reportParsePeak().
        child.start(program, {QStringLiteral("--parse-peak"), path});
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3) {
            std::printf("the measuring process failed\n");
            return;
        }
        size = fields[0].toLongLong();
        // A document of 100,000,000 bytes with a peak of 150,000,000 gives 1.5.
        peaks.push_back(double(fields[1].toLongLong()) / double(size));
        items = fields[2].toLongLong();
    }
    std::printf("%s (%lld bytes, %lld items), 5 runs: peak memory above the start median %.2fx the document (runs "
                "%.2fx to %.2fx), target <= 2x\n",
                qPrintable(name), size, items, BenchSupport::median(peaks), *std::min_element(peaks.begin(), peaks.end()),
                *std::max_element(peaks.begin(), peaks.end()));
}

void reportAgainstReferences(const QString& program)
{
    const QString path = BenchSupport::scratchFolder() + QStringLiteral("/feed.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(feed()) != feed().size()) {
        std::printf("could not write %s\n", qPrintable(path));
        return;
    }
    // The tools below open the file by its path, so the buffered rest has to be written out first.
    file.close();

    const QString python = QStringLiteral("/usr/bin/python3");
    // Starting Python and importing the module is timed alone and subtracted below: 10.3 s in
    // total with 0.3 s of startup would count as 10.0 s for reading and parsing.
    const double startup =
        BenchSupport::timeCommand(python, {QStringLiteral("-c"), QStringLiteral("import feedparser")}, 3);
    const double feedparser =
        BenchSupport::timeCommand(python,
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import feedparser, sys; feedparser.parse(open(sys.argv[1], 'rb').read())"), path},
                                  1)
        - startup;

    // Interleaved: each run of ours is followed by one of xmllint, so both see the same load.
    constexpr int kRuns = 9;
    std::vector<double> ours, xmllint, ratios;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(secondsOf([] {
            benchmark::DoNotOptimize(Wavelore::RSSFeedParser().parse(feed(), QUrl(QStringLiteral("https://bench.example/feed.xml"))));
        }));
        xmllint.push_back(BenchSupport::timeCommand(QStringLiteral("xmllint"),
                                                    {QStringLiteral("--stream"), QStringLiteral("--noout"), path}, 1));
        // Each ratio comes from two neighbouring runs, 60 ms against 40 ms giving 1.5. The median
        // is later taken over these ratios, not formed from the two medians.
        ratios.push_back(ours.back() / xmllint.back());
    }
    const double oursMedian = BenchSupport::median(ours);
    std::printf("10 MB feed: ours %.1f ms; python3-feedparser %.1f ms (%.1fx faster, target >= 10x)\n", oursMedian * 1e3,
                feedparser * 1e3, feedparser / oursMedian);
    std::printf("10 MB feed, %d interleaved runs: ours median %.1f ms, xmllint --stream median %.1f ms; ratio median "
                "%.2fx (runs %.2fx to %.2fx), target <= 2x\n",
                kRuns, oursMedian * 1e3, BenchSupport::median(xmllint) * 1e3, BenchSupport::median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

    // Peak memory of parsing a 100 MB feed, each run in a fresh process: in UTF-8, and the same
    // feed in UTF-16 (which the parser reads through a decoder of its own choosing).
    const QByteArray dense = BenchSupport::denseFeed(100LL * 1000 * 1000);
    reportParsePeaks(program, QStringLiteral("100 MB feed"), QStringLiteral("dense-100MB.xml"), dense);
    // An ASCII character takes one byte in UTF-8 and two in UTF-16, so half the size is generated
    // to arrive at about 100 MB after encoding.
    QByteArray half = BenchSupport::denseFeed(50LL * 1000 * 1000);
    // The declaration has to agree with the bytes written. UTF-16 does not name a byte order; the
    // byte order mark added by the encoder below does.
    half.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    reportParsePeaks(program, QStringLiteral("100 MB feed in UTF-16"), QStringLiteral("dense-utf16-100MB.xml"),
                     QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)
                         .encode(QString::fromUtf8(half)));
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before anything else, so a measuring child neither runs benchmarks nor builds the
    // large feed, and prints only the line its parent expects.
    if (argc == 3 && std::strcmp(argv[1], "--parse-peak") == 0) {
        QCoreApplication app(argc, argv);
        return reportParsePeak(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    BenchSupport::scratchFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // applicationFilePath() needs the application object made above.
    reportAgainstReferences(QCoreApplication::applicationFilePath());
    benchmark::Shutdown();
    return 0;
}
