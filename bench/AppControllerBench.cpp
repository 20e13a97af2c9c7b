// The controller's work on the main thread over a large library:
// - searchEpisodes over 10,000 episodes (target under 30 ms), against grep -i over the same
//   texts written to a file;
// - feedDidChange of a 1,000-episode feed, time on the main thread (target under 20 ms), against
//   xmllint reading the written document;
// - start-up over 20 feeds x 1,000 episodes while the host-name lookup takes 450 ms: the longest
//   the event loop stalls from building the controller until every document is written (target
//   under 50 ms), against the lookup's own 450 ms.
#include "BenchLibrary.h"
#include "BenchSupport.h"
#include "NullPorts.h"

#include "Platform/Async/BlockingWait.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Wavelore;
using namespace BenchSupport;
using BenchLibrary::Library;

namespace {

// Library and program are built ahead of the loop, so only the search is timed. The titles read
// "Episode 999 of feed 3", so the needle in capitals is found only when case is ignored, and its
// trailing space keeps it off the file name "Episode 999.mp3".
void SearchEpisodesOf10000(benchmark::State& state)
{
    Library library(10, 1000);
    const std::unique_ptr<Program> program = library.makeProgram();
    AppController& app = program->controller();
    const std::vector<PodcastFeed*> feeds = app.feedsInDisplayOrder();
    for (auto _ : state) {
        // Marks the result as used, so the compiler cannot drop the search.
        benchmark::DoNotOptimize(app.searchEpisodes(QStringLiteral("EPISODE 999 "), feeds));
    }
}
BENCHMARK(SearchEpisodesOf10000)->Unit(benchmark::kMillisecond)->Iterations(7);

// Writes one line per episode, with title, description and channel parted by tabs, and lets grep
// count the matching lines without regard to case. The measured time includes starting the grep
// process.
void GrepSearchesTheSameTexts(benchmark::State& state)
{
    Library library(10, 1000);
    const QString path = library.root + QStringLiteral("/texts.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (const Episode* episode : library.container->mainContext().fetch<Episode>()) {
        // Dereferencing the channel name relies on Library having set one for every episode.
        file.write((episode->title() + QLatin1Char('\t') + episode->episodeDescription() + QLatin1Char('\t') +
                    *episode->channelName() + QLatin1Char('\n'))
                       .toUtf8());
    }
    // Closing flushes what QFile still buffers, so grep reads the complete text.
    file.close();
    for (auto _ : state) {
        state.SetIterationTime(
            BenchSupport::timeCommand(QStringLiteral("grep"), {QStringLiteral("-ic"), QStringLiteral("EPISODE 999 "), path}, 1));
    }
}
BENCHMARK(GrepSearchesTheSameTexts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void FeedDidChangeOf1000OnTheMainThread(benchmark::State& state)
{
    Library library(1, 1000);
    const std::unique_ptr<Program> program = library.makeProgram();
    AppController& app = program->controller();
    PodcastFeed* feed = app.feedsInDisplayOrder().front();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        app.feedDidChange(feed);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Waits after the time is taken: the document writes stay out of the figure, yet are over
        // before the next round changes the feed again.
        Platform::blockingWait(app.feedWritesFinished());
    }
}
BENCHMARK(FeedDidChangeOf1000OnTheMainThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void XmllintReadsTheDocument(benchmark::State& state)
{
    Library library(1, 1000);
    const std::unique_ptr<Program> program = library.makeProgram();
    AppController& app = program->controller();
    PodcastFeed* feed = app.feedsInDisplayOrder().front();
    // One change, waited for, puts the document on disk before xmllint is asked to read it.
    app.feedDidChange(feed);
    Platform::blockingWait(app.feedWritesFinished());
    const QString path = QDir(library.root).filePath(feed->feedFileName());
    for (auto _ : state) {
        // With --noout xmllint parses the document but does not print it back.
        state.SetIterationTime(BenchSupport::timeCommand(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}, 1));
    }
}
BENCHMARK(XmllintReadsTheDocument)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

constexpr int kLookupMs = 450;

// The longest gap between two turns of the event loop while the controller is built, every
// feed is rewritten (as start-up does) and the slow lookup ends.
void StartupStallWithSlowLookup(benchmark::State& state)
{
    Library library(20, 1000, kLookupMs);
    for (auto _ : state) {
        QElapsedTimer sinceTurn;
        qint64 longestNs = 0;
        QTimer ticker;
        // A zero interval fires on each turn of the event loop, so the time between two ticks
        // shows how long the loop was held up.
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
            sinceTurn.restart();
        });
        sinceTurn.start();
        ticker.start();
        // Declared outside the callback because the detached rewrite refers to it and goes on
        // after the callback returns.
        std::unique_ptr<Program> program;
        // The controller is built from within the running loop, so its construction counts as a
        // stall like any other work on the main thread.
        QTimer::singleShot(0, [&] {
            sinceTurn.restart();
            program = library.makeProgram();
            Platform::startDetached([&program] { return program->controller().rewriteAllFeeds(); },
                                    QStringLiteral("bench"), QString());
            // The ticker cannot fire while this callback runs, so the callback's own length is
            // compared by hand and the clock restarted for the next gap.
            longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
            sinceTurn.restart();
        });
        QEventLoop loop;
        // The loop runs for 450 + 600 = 1050 ms, long enough for the slow lookup to end inside the
        // measured stretch.
        QTimer::singleShot(kLookupMs + 600, &loop, &QEventLoop::quit);
        loop.exec();
        Platform::blockingWait(program->controller().feedWritesFinished());
        ticker.stop();
        // Manual times are given in seconds: a longest gap of 12,000,000 ns becomes 0.012 and is
        // printed as 12 ms.
        state.SetIterationTime(double(longestNs) / 1e9);
        benchmark::DoNotOptimize(program->controller().localBaseURL());
    }
}
BENCHMARK(StartupStallWithSlowLookup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The reference is a plain sleep of the same length on the calling thread, which is what the loop
// would lose if the lookup ran there.
void TheLookupItself(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QThread::msleep(kLookupMs);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(TheLookupItself)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its display platform while QApplication is constructed, so the variable has to be
    // set before that.
    BenchSupport::useOffscreenDisplay();
    QApplication app(argc, argv);
    // Called for its side effect: it points HOME and the XDG folders at a scratch place before any
    // benchmark builds a library.
    BenchSupport::scratchFolder();
    // Each pair is ours first, then the reference; the names must match the benchmark functions
    // exactly, or no ratio is printed.
    BenchSupport::runAndPrintRatios(argc, argv,
                                    {{"SearchEpisodesOf10000", "GrepSearchesTheSameTexts"},
                                     {"FeedDidChangeOf1000OnTheMainThread", "XmllintReadsTheDocument"},
                                     {"StartupStallWithSlowLookup", "TheLookupItself"}});
    return 0;
}
