// How long the window stops answering while the library changes under a feed whose artwork and
// an episode whose picture are 3000 pixels square, as podcasts commonly give them, against the
// same library without pictures: a feed of 60 videos watched for new sponsor segments and 2,000
// other episodes, the feed and its first video selected.
//
// Each run starts the program in a fresh process over a fresh copy of each library, pictures and
// reference in turn (interleaved, the order alternating), and measures the longest hold of the
// main thread (the most processor time the thread spent between two turns of its event loop,
// which a machine busy with other work does not lengthen, and the widest gap between two turns on
// the wall clock) while it:
//   - hides the selected episode from RSS and shows it again from the episode pane's toolbar, ten
//     presses (each until the window is drawn and the feed's document written)
//   - refreshes the sponsor segments as it does after every start, the segment database (a local
//     server that knows no video) asked about each video, each answer stored as it comes
// "Drawn" is the window painting itself whole into its own backing store (repaint), as it does on
// screen: a grab would first allocate a window-sized picture, and the first touch of that fresh
// memory after a while of other work (page faults, several milliseconds on a virtual machine) was
// most of the longest hold on both sides, which is the benchmark's cost, not the program's.
// Prints per action the median of the runs for both libraries and the median of the runs' ratios.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "SnipwiseKit/SponsorBlockClient.h"
#include "tests/support/MainThreadHolds.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace BenchSupport;
using namespace Wavelore;

namespace {

constexpr int kRuns = 5;
constexpr int kWatchedVideos = 60;
constexpr int kOtherEpisodes = 2000;
constexpr int kPresses = 10;
const QString kFeedTitle = QStringLiteral("Big Covers");

void runFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool runUntil(const std::function<bool()>& condition, int limitMs = 600000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A library of the benchmark's in `root`; without `pictures` it is the reference.
void seedLibrary(const QString& root, bool pictures, const QString& jpeg)
{
    QDir().mkpath(root);
    auto container = ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    ModelContext& context = container->mainContext();
    StorageManager storage(root);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto madeFeed = std::make_unique<PodcastFeed>();
    madeFeed->setTitle(kFeedTitle);
    madeFeed->setSlug(QStringLiteral("big-covers"));
    madeFeed->setSortIndex(0);
    PodcastFeed* feed = context.insert(std::move(madeFeed));
    if (pictures) {
        QDir().mkpath(storage.feedDirectory(*feed));
        QFile::copy(jpeg, storage.feedDirectory(*feed) + QStringLiteral("/artwork.jpg"));
        feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
    }
    EpisodeChapters lookedAt;
    lookedAt.ownChaptersTaken = true;
    for (int e = 0; e < kWatchedVideos; ++e) {
        auto episode = std::make_unique<Episode>();
        episode->setTitle(QStringLiteral("Video %1").arg(e));
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setAudioByteLength(1000);
        episode->setSourceKindRaw(QStringLiteral("youtube"));
        episode->setSourceIdentifier(QStringLiteral("vid%1abcdef").arg(e, 2, 10, QLatin1Char('0')));
        episode->setCreatedAt(now.addSecs(-3600 - e));
        episode->setPublishedAt(now.addSecs(-3600 - e));
        episode->setSponsorCheckedAt(now.addSecs(-2400));
        episode->setChapterList(lookedAt);
        Episode* inserted = context.insert(std::move(episode));
        inserted->setFeed(feed);
        if (pictures) {
            const QString folder = storage.episodeDirectory(*feed, inserted->id());
            QDir().mkpath(folder);
            QFile::copy(jpeg, folder + QStringLiteral("/thumbnail.jpg"));
            inserted->setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
        }
    }
    for (int f = 0; f < 4; ++f) {
        auto other = std::make_unique<PodcastFeed>();
        other->setTitle(QStringLiteral("Feed %1").arg(f));
        other->setSlug(QStringLiteral("feed-%1").arg(f));
        other->setSortIndex(f + 1);
        PodcastFeed* made = context.insert(std::move(other));
        for (int e = 0; e < kOtherEpisodes / 4; ++e) {
            auto episode = std::make_unique<Episode>();
            episode->setTitle(QStringLiteral("Episode %1 of feed %2").arg(e).arg(f));
            episode->setAudioFileName(QStringLiteral("audio.mp3"));
            episode->setAudioByteLength(1000);
            episode->setPublishedAt(now.addDays(-30).addSecs(3600LL * e));
            episode->setChapterList(lookedAt);
            context.insert(std::move(episode))->setFeed(made);
        }
    }
    context.save();
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Preferences preferences(settings);
    preferences.setHasCompletedOnboarding(true);
    preferences.setSponsorRefreshEnabled(true);
    preferences.setRemoveSponsorBlockSegments(true);
}

// One program over the library at `root`: prints "held <action> <ms>" and "stall <action> <ms>".
int child(int argc, char** argv, const QString& root, const QString& segmentDatabase)
{
    QApplication application(argc, argv);
    ProgramLibrary library(root);
    library.settings.setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, segmentDatabase);
    std::unique_ptr<Program> program = library.makeProgram();
    program->delegate().bringForward();
    auto* window = qobject_cast<MainWindow*>(program->windows().window(QStringLiteral("main")));
    AppController& controller = program->controller();
    PodcastFeed* feed = nullptr;
    for (PodcastFeed* candidate : controller.context().fetch<PodcastFeed>()) {
        if (candidate->title() == kFeedTitle) {
            feed = candidate;
        }
    }
    if (!window || !feed) {
        return 1;
    }
    const QUuid episodeID = feed->episodes().front()->id();
    controller.setSelectedFeedID(feed->id());
    controller.setSelectedEpisodeIDs({episodeID});
    runFor(3000);
    window->repaint();

    bool written = false;
    const auto awaitWrites = [&] {
        written = false;
        [](AppController& app, bool& done) -> QCoro::Task<> {
            co_await app.feedWritesFinished();
            done = true;
        }(controller, written);
        return runUntil([&] { return written; });
    };
    const auto report = [](const char* action, const TestSupport::MainThreadHolds& probe) {
        std::printf("held %s %.2f\n", action, probe.longestProcessorMs());
        std::printf("stall %s %.2f\n", action, probe.longestWallMs());
    };

    QAction* toggle = window->episodePane().toolbarAction(QStringLiteral("toggleRSS"));
    TestSupport::MainThreadHolds pressing;
    pressing.start();
    for (int press = 0; press < kPresses; ++press) {
        Episode* episode = controller.context().object<Episode>(episodeID);
        const bool hidden = episode->isHiddenFromRSS();
        toggle->trigger();
        runUntil([&] { return episode->isHiddenFromRSS() != hidden; });
        runFor(50);
        window->repaint();
        awaitWrites();
    }
    pressing.stop();
    report("library-change", pressing);
    runFor(1000);

    TestSupport::MainThreadHolds refreshing;
    refreshing.start();
    bool refreshed = false;
    [](AppController& app, bool& done) -> QCoro::Task<> {
        co_await app.refreshSponsorSegments();
        done = true;
    }(controller, refreshed);
    runUntil([&] { return refreshed; });
    window->repaint();
    awaitWrites();
    refreshing.stop();
    report("sponsor-refresh", refreshing);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        useOffscreenDisplay();
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    const QString scratch = scratchFolder();
    const double loadBefore = loadAverage();
    const QString jpeg = scratch + QStringLiteral("/cover.jpg");
    {
        QCoreApplication app(argc, argv);
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=size=3000x3000:rate=1"), QStringLiteral("-frames:v"),
                        QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("2"), jpeg})) {
            return 1;
        }
        seedLibrary(scratch + QStringLiteral("/seed-pictures"), true, jpeg);
        seedLibrary(scratch + QStringLiteral("/seed-reference"), false, jpeg);
    }
    // The segment database: a local server that has no answer for any video.
    QProcess database;
    QDir().mkpath(scratch + QStringLiteral("/empty"));
    database.setProcessChannelMode(QProcess::MergedChannels);
    database.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), scratch + QStringLiteral("/empty"),
                    QStringLiteral("0")});
    QString said;
    while (!said.contains(QStringLiteral("port")) && database.waitForReadyRead(30000)) {
        said += QString::fromUtf8(database.readAll());
    }
    const QString port = said.section(QStringLiteral("port "), 1).section(QLatin1Char(' '), 0, 0);
    const QString databaseURL = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const QString self = QString::fromLocal8Bit(argv[0]);
    const int runs = argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--runs") ? std::atoi(argv[2]) : kRuns;
    std::map<QString, std::map<QString, std::vector<double>>> figures; // [side][action]
    for (int run = 0; run < runs; ++run) {
        QStringList sides{QStringLiteral("pictures"), QStringLiteral("reference")};
        if (run % 2 == 1) {
            sides.swapItemsAt(0, 1);
        }
        for (const QString& side : sides) {
            const QString root = scratch + QStringLiteral("/run-%1-%2").arg(run).arg(side);
            if (!copyTree(scratch + QStringLiteral("/seed-") + side, root)) {
                return 1;
            }
            qputenv("XDG_DATA_HOME", root.toUtf8());
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(self, {QStringLiteral("--child"), root, databaseURL});
            if (!process.waitForFinished(1800000) || process.exitCode() != 0) {
                std::fprintf(stderr, "child %s failed\n", qPrintable(side));
                return 1;
            }
            for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                const QStringList fields = line.split(QLatin1Char(' '));
                if (fields.size() == 3) {
                    figures[side][fields[0] + QLatin1Char('-') + fields[1]].push_back(fields[2].toDouble());
                    std::fprintf(stderr, "run %d %s %s\n", run, qPrintable(side), qPrintable(line));
                }
            }
            QDir(root).removeRecursively();
        }
    }
    database.kill();
    database.waitForFinished();
    std::printf("load average %.1f before, %.1f after; %d runs\n", loadBefore, loadAverage(), runs);
    for (const auto& [action, ours] : figures[QStringLiteral("pictures")]) {
        const std::vector<double>& reference = figures[QStringLiteral("reference")][action];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
            ratios.push_back(ours[i] / std::max(reference[i], 0.5));
        }
        std::printf("%-24s pictures %8.2f ms  reference %8.2f ms  ratio %.2f\n", qPrintable(action), median(ours),
                    median(reference), median(ratios));
    }
    return 0;
}
