// Fetching feeds with bounded memory. A local server (feed_server.py) answers with a 100 MB feed
// and with bodies far above the 100 MiB cap: an announced 1 GiB, 1 GiB ended by closing, and
// endless chunks. Each fetch runs in a process of its own, so its peak memory is its own; the
// cap cases must stay within about 2 times the cap, and fetching plus parsing the feed is
// compared with parsing the same bytes alone (time and peak), medians of interleaved runs.
#include "BenchSupport.h"
#include "Wavelore/Subscriptions/HttpFetch.h"
#include "Wavelore/Subscriptions/RSSFeedParser.h"
#include "Wavelore/Subscriptions/RSSService.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// In a process of its own: "fetch <url>" (fetch and parse a feed), "body <url>" (fetch a body
// under the cap) or "parse <file>". Prints the seconds, the peak memory above the start and
// what came out.
int measure(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argv[2];
    const QString target = QString::fromLocal8Bit(argv[3]);
    const qint64 before = BenchSupport::processMemory("VmRSS:");
    const auto started = std::chrono::steady_clock::now();
    QNetworkAccessManager session;
    Wavelore::RSSService service(session);
    QString outcome;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if (mode == "fetch") {
                const Wavelore::RSSChannel channel = co_await service.fetchFeed(QUrl(target));
                outcome = QStringLiteral("%1-items").arg(channel.items.size());
            } else if (mode == "body") {
                const Wavelore::HttpBody body = co_await Wavelore::fetchBody(session, Wavelore::makeRequest(QUrl(target)));
                outcome = QStringLiteral("%1-bytes").arg(body.body.size());
            } else {
                QFile file(target);
                file.open(QIODevice::ReadOnly);
                const Wavelore::RSSChannel channel =
                    Wavelore::RSSFeedParser().parse(file.readAll(), QUrl(QStringLiteral("https://dense.example/feed")));
                outcome = QStringLiteral("%1-items").arg(channel.items.size());
            }
        } catch (const std::exception& error) {
            outcome = QString::fromUtf8(error.what()).replace(u' ', u'_');
        }
        done = true;
        app.quit();
    };
    auto task = run();
    if (!done) {
        app.exec();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.3f %lld %s\n", seconds, static_cast<long long>(BenchSupport::processMemory("VmHWM:") - before), qPrintable(outcome));
    return 0;
}

struct Measured {
    double seconds = 0;
    double peak = 0;
    QString outcome;
};

Measured runMeasure(const QString& program, const QString& mode, const QString& target)
{
    QProcess child;
    child.start(program, {QStringLiteral("--measure"), mode, target});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3) {
        return {0, 0, QStringLiteral("measuring-failed")};
    }
    return {fields[0].toDouble(), fields[1].toDouble(), QString::fromUtf8(fields[2])};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        return measure(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QString folder = BenchSupport::scratchFolder();
    const QString feedPath = folder + QStringLiteral("/dense-100MB.xml");
    {
        QFile file(feedPath);
        const QByteArray feed = BenchSupport::denseFeed(100LL * 1000 * 1000);
        if (!file.open(QIODevice::WriteOnly) || file.write(feed) != feed.size()) {
            std::printf("could not write %s\n", qPrintable(feedPath));
            return 1;
        }
    }
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(WAVELORE_BENCH_DIR "/feed_server.py"), feedPath});
    if (!server.waitForReadyRead(30000)) {
        std::printf("the feed server did not start\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromUtf8(server.readLine().trimmed()));
    const QString program = QCoreApplication::applicationFilePath();
    constexpr double kCap = 100.0 * 1024 * 1024;
    constexpr int kRuns = 5;

    for (const char* path : {"/announced", "/close", "/chunked"}) {
        std::vector<double> peaks, seconds;
        Measured last;
        for (int i = 0; i < kRuns; ++i) {
            last = runMeasure(program, QStringLiteral("body"), base + QString::fromLatin1(path));
            peaks.push_back(last.peak / kCap);
            seconds.push_back(last.seconds);
        }
        std::printf("%-10s %d runs: peak median %.2fx the cap (runs %.2fx to %.2fx), %.2f s; %s (target <= 2x)\n", path,
                    kRuns, BenchSupport::median(peaks), *std::min_element(peaks.begin(), peaks.end()),
                    *std::max_element(peaks.begin(), peaks.end()), BenchSupport::median(seconds), qPrintable(last.outcome));
    }

    std::vector<double> fetchTimes, parseTimes, fetchPeaks, parsePeaks, timeRatios;
    Measured fetched, parsed;
    for (int i = 0; i < kRuns; ++i) {
        fetched = runMeasure(program, QStringLiteral("fetch"), base + QStringLiteral("/feed"));
        parsed = runMeasure(program, QStringLiteral("parse"), feedPath);
        fetchTimes.push_back(fetched.seconds);
        parseTimes.push_back(parsed.seconds);
        fetchPeaks.push_back(fetched.peak / 1e6);
        parsePeaks.push_back(parsed.peak / 1e6);
        timeRatios.push_back(fetched.seconds / parsed.seconds);
    }
    std::printf("100 MB feed, %d interleaved runs: fetch and parse %.2f s, %.0f MB peak (%s); parse alone %.2f s, "
                "%.0f MB peak; time ratio median %.2fx (runs %.2fx to %.2fx)\n",
                kRuns, BenchSupport::median(fetchTimes), BenchSupport::median(fetchPeaks), qPrintable(fetched.outcome), BenchSupport::median(parseTimes),
                BenchSupport::median(parsePeaks), BenchSupport::median(timeRatios), *std::min_element(timeRatios.begin(), timeRatios.end()),
                *std::max_element(timeRatios.begin(), timeRatios.end()));
    server.kill();
    server.waitForFinished();
    return 0;
}
