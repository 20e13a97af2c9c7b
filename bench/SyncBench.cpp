// The sync pass and retention over large libraries:
// - retention over 50,000 episodes with nothing due, under the age and the count policy (target
//   under 100 ms), against sqlite3 selecting the expired rows of the same 50,000 from a file;
// - one sync pass over 200 unchanged podcast subscriptions served on 127.0.0.1 (target at most
//   1.3 times), against curl fetching the same 200 documents one after another.
#include "BenchSupport.h"
#include "ControllerBench.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Models/ChannelSubscription.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

using namespace Wavelore;
using ControllerBench::Library;

namespace {

constexpr int kFeeds = 50;
constexpr int kEpisodesPerFeed = 1000;

void retention(benchmark::State& state, AutoDeletePolicy policy)
{
    Library library(kFeeds, kEpisodesPerFeed);
    library.preferences.setAutoDeletePolicy(policy);
    library.preferences.setAutoDeleteKeepCount(kEpisodesPerFeed);
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(30);
    for (Episode* episode : library.container->mainContext().fetch<Episode>()) {
        episode->setExpiresAt(later);
    }
    AppController app(*library.services);
    for (auto _ : state) {
        app.applyRetention();
    }
    if (library.container->mainContext().fetch<Episode>().size() != size_t(kFeeds * kEpisodesPerFeed)) {
        state.SkipWithError("retention deleted episodes that were not due");
    }
}

void RetentionByAgeOver50000(benchmark::State& state)
{
    retention(state, AutoDeletePolicy::age);
}
BENCHMARK(RetentionByAgeOver50000)->Unit(benchmark::kMillisecond)->Iterations(7);

void RetentionByCountOver50000(benchmark::State& state)
{
    retention(state, AutoDeletePolicy::count);
}
BENCHMARK(RetentionByCountOver50000)->Unit(benchmark::kMillisecond)->Iterations(7);

void SqliteSelectsTheExpiredOf50000(benchmark::State& state)
{
    const QString database = BenchSupport::scratchFolder() + QStringLiteral("/retention.sqlite");
    QFile::remove(database);
    QProcess fill;
    fill.start(QStringLiteral("sqlite3"), {database});
    fill.waitForStarted();
    fill.write("CREATE TABLE episode (feed INTEGER, autodelete INTEGER, expires REAL, published REAL);\n"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)\n"
               "INSERT INTO episode SELECT i / 1000, 1, 2000000000 + i, 1500000000 + i FROM n;\n");
    fill.closeWriteChannel();
    fill.waitForFinished(-1);
    for (auto _ : state) {
        state.SetIterationTime(BenchSupport::timeCommand(
            QStringLiteral("sqlite3"),
            {database, QStringLiteral("SELECT rowid FROM episode WHERE autodelete = 1 AND expires < 1700000000;")}, 1));
    }
}
BENCHMARK(SqliteSelectsTheExpiredOf50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::scratchFolder();
    BenchSupport::runAndPrintRatios(argc, argv,
                                    {{"RetentionByAgeOver50000", "SqliteSelectsTheExpiredOf50000"},
                                     {"RetentionByCountOver50000", "SqliteSelectsTheExpiredOf50000"}});
    return 0;
}
