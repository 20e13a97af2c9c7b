// The sync pass and retention over large libraries:
// - retention over 50,000 episodes with nothing due, under the age and the count policy (target
//   under 100 ms), against sqlite3 selecting the expired rows of the same 50,000 from a file;
// - one sync pass over 200 unchanged podcast subscriptions served on 127.0.0.1 (target at most
//   1.3 times), against curl fetching the same 200 documents one after another.
#include "BenchSupport.h"
#include "BenchLibrary.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Models/ChannelSubscription.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

using namespace Wavelore;
using BenchLibrary::Library;

namespace {

// Both retention benchmarks share these sizes: 50 feeds of 1000 episodes make the 50,000 in their
// names. The SQL of the reference repeats the numbers as literals (49999 and 1000), so change them
// together.
constexpr int kFeeds = 50;
constexpr int kEpisodesPerFeed = 1000;

// Builds the library, the policy and the program before the loop, so the timing covers
// applyRetention alone. All iterations work on the same library, which only compares like with
// like while no pass deletes anything.
void retention(benchmark::State& state, AutoDeletePolicy policy)
{
    Library library(kFeeds, kEpisodesPerFeed);
    library.preferences.setAutoDeletePolicy(policy);
    // The limit equals what each feed holds, 1000 of 1000, so the count policy has to look at full
    // feeds and still finds no episode to drop.
    library.preferences.setAutoDeleteKeepCount(kEpisodesPerFeed);
    // Thirty days ahead keeps every episode from falling due under the age policy while the
    // benchmark runs.
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(30);
    for (Episode* episode : library.container->mainContext().fetch<Episode>()) {
        episode->setExpiresAt(later);
    }
    const std::unique_ptr<Program> program = library.makeProgram();
    AppController& app = program->controller();
    for (auto _ : state) {
        app.applyRetention();
    }
    // Looks at the library after the last pass: fewer than 50 * 1000 = 50,000 episodes means the
    // passes did deletion work, so the result is marked as an error instead of being reported as a
    // time.
    if (library.container->mainContext().fetch<Episode>().size() != size_t(kFeeds * kEpisodesPerFeed)) {
        state.SkipWithError("retention deleted episodes that were not due");
    }
}

void RetentionByAgeOver50000(benchmark::State& state)
{
    retention(state, AutoDeletePolicy::age);
}
// A fixed count stops the benchmark library from calling the function again with growing iteration
// counts, each of which would build the 50,000 episodes anew.
BENCHMARK(RetentionByAgeOver50000)->Unit(benchmark::kMillisecond)->Iterations(7);

void RetentionByCountOver50000(benchmark::State& state)
{
    retention(state, AutoDeletePolicy::count);
}
BENCHMARK(RetentionByCountOver50000)->Unit(benchmark::kMillisecond)->Iterations(7);

void SqliteSelectsTheExpiredOf50000(benchmark::State& state)
{
    const QString database = BenchSupport::scratchFolder() + QStringLiteral("/retention.sqlite");
    // With a table left from an earlier call, CREATE TABLE would fail but the INSERT would still
    // run and double the rows to 100,000.
    QFile::remove(database);
    QProcess fill;
    fill.start(QStringLiteral("sqlite3"), {database});
    fill.waitForStarted();
    // The recursion yields i from 0 to 49999. Integer division spreads the rows over feeds, so row
    // 49999 lands in feed 49. Every expiry is 2000000000 or later, above the 1700000000 in the
    // query, so the query selects nothing, and without an index it has to read the whole table to
    // find that out.
    fill.write("CREATE TABLE episode (feed INTEGER, autodelete INTEGER, expires REAL, published REAL);\n"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)\n"
               "INSERT INTO episode SELECT i / 1000, 1, 2000000000 + i, 1500000000 + i FROM n;\n");
    // The end of input is what makes sqlite3 exit; without it the unlimited wait on the next line
    // would never return.
    fill.closeWriteChannel();
    fill.waitForFinished(-1);
    for (auto _ : state) {
        // Each iteration is a complete sqlite3 process on the database file. The seconds measured
        // around it are passed on by hand, which is why the registration below uses manual time.
        state.SetIterationTime(BenchSupport::timeCommand(
            QStringLiteral("sqlite3"),
            {database, QStringLiteral("SELECT rowid FROM episode WHERE autodelete = 1 AND expires < 1700000000;")}, 1));
    }
}
BENCHMARK(SqliteSelectsTheExpiredOf50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

constexpr int kPodcasts = 200;
constexpr int kItemsPerPodcast = 30;
constexpr int kRounds = 7;

// Python's file server over a folder of feed documents, on 127.0.0.1 with a port of its choosing.
class DocumentServer {
public:
    // Blocks until the server has printed its port. Port 0 on the command line lets the system
    // pick a free one, and -u turns off Python's buffering, which would otherwise hold the line
    // back in the pipe. If no port can be read, m_port stays 0 and isReady() returns false.
    explicit DocumentServer(const QString& folder)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                                folder, QStringLiteral("0")});
        // The server logs each request to standard error; discarding the log keeps it from piling
        // up in a pipe that nobody reads.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted();
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            const QString line = QString::fromUtf8(m_process.readLine());
            const qsizetype at = line.indexOf(QStringLiteral(" port "));
            if (at >= 0) {
                // " port " is six characters long, so at + 6 is the first digit, and the text up
                // to the next space is the number: 41234 in the line above.
                m_port = line.mid(at + 6).section(QLatin1Char(' '), 0, 0).toInt();
            }
        }
    }
    ~DocumentServer()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    // Only meaningful once isReady() is true; before that the address would carry port 0.
    QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name); }
    bool isReady() const { return m_port != 0; }

private:
    QProcess m_process;
    int m_port = 0;
};

// One pass over 200 podcast subscriptions whose documents have not changed since the last sync,
// against curl fetching the same documents one after another; the two alternate, round by round.
void compareSyncPassWithCurl()
{
    const QString folder = BenchSupport::scratchFolder() + QStringLiteral("/documents");
    QDir().mkpath(folder);
    // Item 0 is dated 60 days ago and each later item one day after it, so item 29 is 31 days old
    // and none lies in the future.
    const QDateTime published = QDateTime::currentDateTimeUtc().addDays(-60);
    for (int podcast = 0; podcast < kPodcasts; ++podcast) {
        QString document = QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Podcast %1</title>"
                                          "<description>A show about things.</description>")
                               .arg(podcast);
        for (int item = 0; item < kItemsPerPodcast; ++item) {
            // The placeholders are filled by number, not by position: item 7 of podcast 3 gets the
            // guid p3-e7. The baseline set further down must spell its entries the same way.
            document += QStringLiteral("<item><title>Episode %1</title><guid>p%2-e%1</guid><pubDate>%3</pubDate>"
                                       "<description>What the episode is about, at some length.</description>"
                                       "<enclosure url=\"http://127.0.0.1/p%2-e%1.mp3\" type=\"audio/mpeg\" "
                                       "length=\"1000\"/></item>")
                            .arg(item)
                            .arg(podcast)
                            .arg(published.addDays(item).toString(Qt::RFC2822Date));
        }
        document += QStringLiteral("</channel></rss>");
        QFile file(QStringLiteral("%1/feed-%2.xml").arg(folder).arg(podcast));
        file.open(QIODevice::WriteOnly);
        file.write(document.toUtf8());
    }
    // Declared before the library and the program, so it is destroyed after them and keeps serving
    // through all rounds.
    DocumentServer server(folder);
    if (!server.isReady()) {
        std::printf("the document server did not start\n");
        return;
    }
    Library library(kPodcasts, 0);
    ModelContext& context = library.container->mainContext();
    QStringList curlArguments{QStringLiteral("-s")};
    int index = 0;
    // The order in which feeds arrive does not matter, because a subscription's address and its
    // baseline are both made from the same index.
    for (PodcastFeed* feed : context.fetch<PodcastFeed>()) {
        auto subscription = std::make_unique<ChannelSubscription>();
        subscription->setSourceKindRaw(QStringLiteral("rss"));
        const QString url = server.url(QStringLiteral("feed-%1.xml").arg(index));
        subscription->setChannelURL(url);
        subscription->setIsEnabled(true);
        QSet<QString> baseline;
        for (int item = 0; item < kItemsPerPodcast; ++item) {
            // Here %1 is the podcast and %2 the item, the reverse of the document template, but
            // the result is the same p3-e7.
            baseline.insert(QStringLiteral("p%1-e%2").arg(index).arg(item));
        }
        subscription->setBaselineSourceIDs(baseline);
        subscription->setLastSyncedAt(QDateTime::currentDateTimeUtc());
        // The insert takes over the object and leaves the local pointer empty, so the feed is set
        // through the pointer that insert returns.
        context.insert(std::move(subscription))->setFeed(feed);
        // curl pairs one -o with one address; an address without its own would send the document
        // to standard output.
        curlArguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
        ++index;
    }
    const std::unique_ptr<Program> program = library.makeProgram();
    AppController& app = program->controller();
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Platform::blockingWait(app.syncAllSubscriptions());
        const double ours = timer.nsecsElapsed() / 1e9;
        const double curl = BenchSupport::timeCommand(QStringLiteral("curl"), curlArguments, 1);
        std::printf("round %d: sync pass %.1f ms, curl %.1f ms\n", round + 1, ours * 1e3, curl * 1e3);
        // Both times are in seconds and come from the same round, so a change in machine load
        // tends to affect both sides of a ratio.
        ratios.push_back(ours / curl);
    }
    if (app.downloads().activeJobCount() != 0) {
        std::printf("the pass queued downloads of unchanged documents\n");
    }
    std::sort(ratios.begin(), ratios.end());
    // With seven sorted ratios the index is 7 / 2 = 3, the fourth value and so the true median. An
    // even round count would pick the upper of the two middle values.
    std::printf("ratio SyncPassOver200Podcasts/CurlFetchesTheSame200 (median of %d interleaved rounds): %.3f\n",
                kRounds, ratios[ratios.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which chooses its display platform while it is being
    // constructed.
    BenchSupport::useOffscreenDisplay();
    QApplication app(argc, argv);
    BenchSupport::scratchFolder();
    BenchSupport::runAndPrintRatios(argc, argv,
                                    {{"RetentionByAgeOver50000", "SqliteSelectsTheExpiredOf50000"},
                                     {"RetentionByCountOver50000", "SqliteSelectsTheExpiredOf50000"}});
    // Called directly and not registered as a benchmark, because it alternates the two sides
    // itself and prints its own ratio.
    compareSyncPassWithCurl();
    return 0;
}
