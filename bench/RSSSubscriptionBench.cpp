// Podcast subscriptions against plain tools on the same local web server (python3's
// http.server on 127.0.0.1):
// - one 500 MB enclosure stored by the item download, against `curl -o` (target at most 1.25x);
// - an OPML import of 200 feeds (five at a time), against `xargs -P5 curl` fetching the same
//   documents (target at most 1.3x). The import fetches each feed twice: once to subscribe and
//   once for the first synchronisation that records what the feed already has.
// Options: --enclosure runs only the enclosure comparison, --rounds N sets the rounds of each
// comparison (five by default), --ours-only N downloads the enclosure N times with our code
// alone (for a profiler) and prints each time.
#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Subscriptions/RSSService.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Wavelore;

namespace {

constexpr qint64 kEnclosureBytes = 500LL * 1024 * 1024;
constexpr int kFeeds = 200;

// The documents and the server, made once per run.
struct Site {
    QString root = BenchSupport::scratchFolder() + QStringLiteral("/site");
    QProcess server;
    QString base;

    Site()
    {
        QDir().mkpath(root + QStringLiteral("/feeds"));
        QFile media(root + QStringLiteral("/episode.mp3"));
        media.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, '\x5a');
        for (qint64 written = 0; written < kEnclosureBytes; written += block.size()) {
            media.write(block);
        }
        QFile list(root + QStringLiteral("/feeds.txt"));
        list.open(QIODevice::WriteOnly);
        for (int i = 0; i < kFeeds; ++i) {
            QFile feed(root + QStringLiteral("/feeds/%1.xml").arg(i));
            feed.open(QIODevice::WriteOnly);
            feed.write(QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Listed %1</title>"
                                      "<description>%2</description></channel></rss>")
                           .arg(i)
                           .arg(QStringLiteral("A feed of the list. ").repeated(40))
                           .toUtf8());
        }
        // The server's log goes to a file: a pipe that nobody reads while a reference tool
        // runs would fill up and stall the server.
        const QString log = root + QStringLiteral("/server.log");
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setStandardOutputFile(log);
        server.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                 QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                 QStringLiteral("--directory"), root, QStringLiteral("0")});
        const QRegularExpression port(QStringLiteral("port (\\d+)"));
        for (int attempt = 0; attempt < 200 && base.isEmpty(); ++attempt) {
            QThread::msleep(50);
            QFile written(log);
            written.open(QIODevice::ReadOnly);
            if (const auto match = port.match(QString::fromUtf8(written.readAll())); match.hasMatch()) {
                base = QStringLiteral("http://127.0.0.1:") + match.captured(1);
            }
        }
        for (int i = 0; i < kFeeds; ++i) {
            list.write((base + QStringLiteral("/feeds/%1.xml\n").arg(i)).toUtf8());
        }
    }
    ~Site()
    {
        server.kill();
        server.waitForFinished();
    }
};

Site& site()
{
    static Site made;
    return made;
}

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs both sides one after the other `rounds` times and prints the medians and their ratio.
void compare(const char* name, const std::function<void()>& ours, const std::function<void()>& reference,
             double target, int rounds = 5)
{
    QList<double> ourTimes;
    QList<double> referenceTimes;
    for (int round = 0; round < rounds; ++round) {
        ourTimes.append(seconds(ours));
        referenceTimes.append(seconds(reference));
    }
    const double ratio = median(ourTimes) / median(referenceTimes);
    std::printf("%s: ours %.3f s, reference %.3f s (medians of %d), ratio %.2f, target %.2f: %s\n", name,
                median(ourTimes), median(referenceTimes), rounds, ratio, target, ratio <= target ? "met" : "not met");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::useOffscreenDisplay();
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool enclosureOnly = arguments.contains(QStringLiteral("--enclosure"));
    const auto countAfter = [&arguments](const QString& option, int fallback) {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 && at + 1 < arguments.size() ? std::max(1, arguments[at + 1].toInt()) : fallback;
    };
    const int rounds = countAfter(QStringLiteral("--rounds"), 5);
    const int oursOnly = arguments.contains(QStringLiteral("--ours-only")) ? countAfter(QStringLiteral("--ours-only"), 1) : 0;
    BenchSupport::scratchFolder();
    Site& served = site();

    QNetworkAccessManager network;
    RSSService service(network);
    RSSItem item;
    item.setGuid(QStringLiteral("big"));
    item.setTitle(QStringLiteral("Big Episode"));
    item.setEnclosureURL(QUrl(served.base + QStringLiteral("/episode.mp3")));
    const QString folder = BenchSupport::scratchFolder() + QStringLiteral("/ours");
    QDir().mkpath(folder);
    const QString curlOutput = BenchSupport::scratchFolder() + QStringLiteral("/curl.mp3");
    const auto downloadOurs = [&] {
        const QString path = Platform::blockingWait(service.downloadEnclosure(item, folder));
        if (QFileInfo(path).size() != kEnclosureBytes) {
            std::fprintf(stderr, "short download\n");
        }
        QFile::remove(path);
    };
    if (oursOnly > 0) {
        for (int round = 0; round < oursOnly; ++round) {
            std::printf("500 MB enclosure, ours: %.3f s\n", seconds(downloadOurs));
            std::fflush(stdout);
        }
        return 0;
    }
    compare(
        "500 MB enclosure", downloadOurs,
        [&] {
            QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlOutput,
                                                       served.base + QStringLiteral("/episode.mp3")});
            QFile::remove(curlOutput);
        },
        1.25, rounds);
    if (enclosureOnly) {
        return 0;
    }

    QList<OPMLEntry> entries;
    for (int i = 0; i < kFeeds; ++i) {
        entries.append({QString(), QUrl(served.base + QStringLiteral("/feeds/%1.xml").arg(i))});
    }
    const QString script =
        QStringLiteral("xargs -P5 -n1 curl -s -o /dev/null < '%1'").arg(served.root + QStringLiteral("/feeds.txt"));
    compare(
        "OPML import of 200 feeds",
        [&] {
            BenchLibrary::Library library(0, 0);
            const std::unique_ptr<Program> program = library.makeProgram();
            AppController& controller = program->controller();
            Platform::blockingWait(controller.importOPMLEntries(entries));
            if (library.container->mainContext().fetch<PodcastFeed>().size() != std::size_t(kFeeds)) {
                std::fprintf(stderr, "not every feed was subscribed\n");
            }
        },
        [&] { QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script}); }, 1.3, rounds);
    return 0;
}
