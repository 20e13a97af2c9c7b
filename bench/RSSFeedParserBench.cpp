// Parsing a 10 MB podcast feed. Targets: at least 10 times faster than python3-feedparser, and at
// most 3 times the time of `xmllint --stream --noout` (which only checks the XML) on the same file.
#include "BenchSupport.h"
#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr qsizetype kFeedSize = 10 * 1024 * 1024;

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
    while (feed.size() < kFeedSize) {
        const QByteArray i = QByteArray::number(n);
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
    static const QByteArray data = largeFeed();
    return data;
}

void BM_ParseLargeFeed(benchmark::State& state)
{
    qsizetype items = 0;
    for (auto _ : state) {
        const auto channel = Wavelore::RSSFeedParser().parse(feed(), QUrl(QStringLiteral("https://bench.example/feed.xml")));
        items = channel.items.size();
        benchmark::DoNotOptimize(channel);
    }
    state.counters["items"] = double(items);
    state.SetBytesProcessed(state.iterations() * feed().size());
}
BENCHMARK(BM_ParseLargeFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the XML reader alone, every token read and nothing done with it.
void BM_XmlReaderAlone(benchmark::State& state)
{
    for (auto _ : state) {
        QXmlStreamReader reader(feed());
        reader.setNamespaceProcessing(false);
        qsizetype tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}
BENCHMARK(BM_XmlReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// One item's show notes to plain text.
void BM_HtmlToTextOnce(benchmark::State& state)
{
    const QString notes = QString::fromUtf8(showNotes() + showNotes());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wavelore::htmlToPlainText(notes));
    }
}
BENCHMARK(BM_HtmlToTextOnce)->Unit(benchmark::kMicrosecond);



void reportAgainstReferences()
{
    const QString path = BenchSupport::scratchFolder() + QStringLiteral("/feed.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(feed()) != feed().size()) {
        std::printf("could not write %s\n", qPrintable(path));
        return;
    }
    file.close();

    double ours = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Wavelore::RSSFeedParser().parse(feed(), QUrl(QStringLiteral("https://bench.example/feed.xml"))));
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const QString python = QStringLiteral("/usr/bin/python3");
    const double startup =
        BenchSupport::timeCommand(python, {QStringLiteral("-c"), QStringLiteral("import feedparser")}, 3);
    const double feedparser =
        BenchSupport::timeCommand(python,
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import feedparser, sys; feedparser.parse(open(sys.argv[1], 'rb').read())"), path},
                                  1)
        - startup;
    const double xmllint = BenchSupport::timeCommand(QStringLiteral("xmllint"),
                                                     {QStringLiteral("--stream"), QStringLiteral("--noout"), path}, 5);
    std::printf("10 MB feed: ours %.1f ms; python3-feedparser %.1f ms (%.1fx faster, target >= 10x); "
                "xmllint --stream %.1f ms (ours %.2fx its time, target <= 3x)\n",
                ours * 1e3, feedparser * 1e3, feedparser / ours, xmllint * 1e3, ours / xmllint);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::scratchFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportAgainstReferences();
    benchmark::Shutdown();
    return 0;
}
