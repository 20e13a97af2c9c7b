// Starting the program over a library whose seven episodes carry about 95 MB of notes (1 to 25 MB
// each), and over one whose seven episodes are subscribed items whose HTML notes are as long (their
// own notes 5 kB), against starting it over an empty library and over the same seven episodes with
// 5 kB of notes each, each start a fresh process, the four interleaved (their order turning every
// run), five runs each (`--runs <n>` for another number). The program is assembled as main()
// assembles it; only the desktop's edges are stand-ins, and no single-instance claim is made.
//   shown: from process start until the main window is shown
//   cpu: the main thread's processor time until then
//   rss: resident memory once shown
//   settled rss / settled cpu: resident memory and the main thread's processor time once the
//     start-up passes are over (the store's verdict on its pages and what follows it: the tray,
//     the missing chapter lists, the feed's document, removed before the start, written again by
//     the start's rewrite, the sponsor-segment refresh 15 s after the window showed; then the
//     program's document writer and both thread pools idle); it counts the hold probe's own
//     turns of the loop (one a millisecond, below), about 0.6 s over the refresh's 15 s, and the
//     more the more other wake-ups the loop has, so it is no longer comparable with figures taken
//     without the probe
//   before the first turn: the main thread's processor time from process start until its event
//     loop first turns (the application object, the store's load, the program's assembly and the
//     window's first show, which happen before main() reaches the loop), with its parts
//   held / turn / asleep: the longest hold of the main thread in one turn of its loop from then
//     until the start-up passes are over: its processor time between two turns, the widest gap
//     between two turns on the wall clock, and the longest it slept between two turns
// Prints the medians, the median of each run's ratios (long notes and long HTML against the empty
// library and against the short notes) and the machine's load; on the standard error every turn
// that held the main thread over 50 ms, with when it ended.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Memory.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "tests/support/MainThreadHolds.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QMap>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/resource.h>

namespace {

using namespace BenchSupport;

constexpr int kRuns = 5;
constexpr std::array<qsizetype, 7> kNoteMegabytes{25, 20, 16, 14, 12, 7, 1};

// Notes of each episode: none (no episodes at all), 5 kB, the megabytes above, or 5 kB with the
// megabytes above as its item's HTML.
enum class Notes { none, short5kB, long95MB, html95MB };

void seed(const QString& root, Notes notes)
{
    QDir().mkpath(root);
    auto container = Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    Wavelore::ModelContext& context = container->mainContext();
    auto feed = std::make_unique<Wavelore::PodcastFeed>();
    feed->setTitle(QStringLiteral("Long Notes"));
    feed->setSlug(QStringLiteral("long-notes"));
    Wavelore::PodcastFeed* made = context.insert(std::move(feed));
    const QString line = QStringLiteral("A line of the episode's notes about lathes and chucks, number %1.\n");
    for (size_t e = 0; notes != Notes::none && e < kNoteMegabytes.size(); ++e) {
        const qsizetype longLength = kNoteMegabytes[e] * 1000 * 1000;
        const qsizetype length = notes == Notes::long95MB ? longLength : 5 * 1000;
        QString text;
        text.reserve(length + 128);
        for (int i = 0; text.size() < length; ++i) {
            text += line.arg(i);
        }
        auto episode = std::make_unique<Wavelore::Episode>();
        if (notes == Notes::html95MB) {
            QString html;
            html.reserve(longLength + 128);
            for (int i = 0; html.size() < longLength; ++i) {
                html +=
                    QStringLiteral("<p>A paragraph of the publisher's notes on <b>lathes</b>, number %1.</p>\n").arg(i);
            }
            auto metadata = std::make_unique<Wavelore::RSSItemMetadata>();
            metadata->setGuid(QStringLiteral("item-%1").arg(e));
            metadata->setHtmlDescription(std::move(html));
            episode->setSourceKindRaw(QStringLiteral("rss"));
            episode->setRssMetadata(context.insert(std::move(metadata)));
        }
        episode->setTitle(QStringLiteral("Episode %1").arg(e));
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setEpisodeDescription(std::move(text));
        Wavelore::EpisodeChapters looked;
        looked.ownChaptersTaken = true;
        episode->setChapterList(looked);
        context.insert(std::move(episode))->setFeed(made);
    }
    context.save();
    // The child waits for the start's rewrite of this document.
    QFile name(root + QStringLiteral("/feed-document-name"));
    if (!name.open(QIODevice::WriteOnly) || name.write(made->feedFileName().toUtf8()) < 0) {
        std::fprintf(stderr, "the feed document's name could not be kept\n");
        std::exit(1);
    }
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Wavelore::Preferences(settings).setHasCompletedOnboarding(true);
}

// One measured start: prints "shown" once the window is up, then one figure a line, "<name> <value>".
int child(int argc, char** argv, const QString& root)
{
    // Since the process began: the loader and the static objects of the program's libraries.
    const double atMain = mainThreadCpuMs();
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
    Platform::useFallbackIconTheme();
    const double atApplication = mainThreadCpuMs();
    QTextStream out(stdout);
    // The start's rewrite of the feed's document is what writes it again.
    QFile name(root + QStringLiteral("/feed-document-name"));
    if (!name.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the feed document's name is missing\n");
        return 1;
    }
    const QString document = QDir(root).filePath(QString::fromUtf8(name.readAll()));
    QFile::remove(document);
    TestSupport::MainThreadHolds probe;
    probe.keepTurnsOver(50);
    const double beforeLibrary = mainThreadCpuMs();
    ProgramLibrary library(root);
    const double atLibrary = mainThreadCpuMs();
    Wavelore::Program program(library.edges());
    const double atProgram = mainThreadCpuMs();
    // The sponsor-segment refresh the start schedules: over once it has begun and ended.
    bool refreshBegun = false;
    bool refreshed = false;
    QObject::connect(&program.processor(), &Wavelore::EpisodeProcessor::isRefreshingSponsorSegmentsChanged,
                     &program.processor(), [&] {
                         const bool refreshing = program.processor().isRefreshingSponsorSegments();
                         refreshBegun = refreshBegun || refreshing;
                         refreshed = refreshed || (refreshBegun && !refreshing);
                     });
    program.start();
    const double firstTurn = mainThreadCpuMs();
    probe.start();
    QApplication::processEvents();
    const double cpuMs = mainThreadCpuMs();
    out << "shown" << Qt::endl;
    QWidget* window = program.windows().window(QStringLiteral("main"));
    if (!window || !window->isVisible()) {
        std::fprintf(stderr, "the program did not open its main window\n");
        return 1;
    }
    out << "rss " << residentKiB() << "\ncpu " << cpuMs << '\n';
    out << "before-loop " << firstTurn << "\nbefore-main " << atMain << "\nbefore-application "
        << atApplication - atMain << "\nbefore-library " << atLibrary - beforeLibrary << "\nbefore-program "
        << atProgram - atLibrary << "\nbefore-start " << firstTurn - atProgram << '\n';
    out.flush();
    // The start's rewrite has written the document once it is there again; its work (and the
    // copy of the feed it read the notes into) is over once the program's writer is idle, and
    // the rest of the start's work once the sponsor-segment refresh has run and the program's
    // pool and Qt's are idle. Looked at every 50 ms, so that seconds of waiting add little of
    // their own to the main thread's time.
    constexpr int kLookMs = 50;
    const bool settled =
        runUntil([&] { return program.isLibraryWhole() && QFile::exists(document); }, 300000, kLookMs) &&
        finishes(program.controller().feedWritesFinished(), 300000, kLookMs) &&
        runUntil(
            [&] {
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return refreshed && Platform::workPool().activeThreadCount() == 0 &&
                       QThreadPool::globalInstance()->activeThreadCount() == 0;
            },
            300000, kLookMs);
    probe.stop();
    if (!settled) {
        std::fprintf(stderr, "the start-up passes did not end\n");
        return 1;
    }
    out << "settled-rss " << residentKiB() << "\nsettled-cpu " << mainThreadCpuMs() << '\n';
    out << "held " << probe.longestProcessorMs() << "\nturn " << probe.longestWallMs() << "\nasleep "
        << probe.longestAsleepMs() << '\n';
    out.flush();
    for (const TestSupport::MainThreadHolds::Turn& turn : probe.keptTurns()) {
        std::fprintf(stderr, "  a turn held %.1f ms (wall %.1f ms), ended %.0f ms after the loop's first turn\n",
                     turn.processorMs, turn.wallMs, turn.endedMs);
    }
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    // `--seed <folder>` seeds the four libraries there (empty, short, notes, html) and ends, so that
    // one start can be looked at on its own, under a profiler: `--child <folder>/short`.
    const bool seedOnly = argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--seed");
    const QString scratch = seedOnly ? QString::fromLocal8Bit(argv[2]) : BenchSupport::scratchFolder();
    const QMap<QString, QString> roots{{QStringLiteral("empty"), scratch + QStringLiteral("/empty")},
                                       {QStringLiteral("short"), scratch + QStringLiteral("/short")},
                                       {QStringLiteral("notes"), scratch + QStringLiteral("/notes")},
                                       {QStringLiteral("html"), scratch + QStringLiteral("/html")}};
    {
        QCoreApplication app(argc, argv);
        seed(roots[QStringLiteral("empty")], Notes::none);
        seed(roots[QStringLiteral("short")], Notes::short5kB);
        seed(roots[QStringLiteral("notes")], Notes::long95MB);
        seed(roots[QStringLiteral("html")], Notes::html95MB);
    }
    if (seedOnly) {
        return 0;
    }
    // `--runs <n>` changes the number of runs.
    int runs = kRuns;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLatin1(argv[i]) == QStringLiteral("--runs")) {
            runs = std::max(1, QString::fromLatin1(argv[i + 1]).toInt());
        }
    }
    const double loadBefore = loadAverage();
    const QString self = QString::fromLocal8Bit(argv[0]);
    const QStringList modes{QStringLiteral("empty"), QStringLiteral("short"), QStringLiteral("notes"),
                            QStringLiteral("html")};
    // Each figure's runs, by figure and side; "shown" is the wall clock's, seen from here.
    std::map<QString, std::map<QString, std::vector<double>>> figures;
    // One start that is not counted: the first start after the seeding reads the program's
    // libraries from disk, which would lengthen whichever side came first.
    {
        QProcess warmUp;
        warmUp.start(self, {QStringLiteral("--child"), roots[QStringLiteral("empty")]});
        warmUp.waitForFinished(300000);
    }
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < modes.size(); ++turn) {
            const QString& mode = modes[(turn + run) % modes.size()];
            QProcess process;
            QElapsedTimer wall;
            wall.start();
            process.start(self, {QStringLiteral("--child"), roots[mode]});
            process.waitForReadyRead(300000);
            const double shownMs = double(wall.nsecsElapsed()) / 1e6;
            process.waitForFinished(300000);
            const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
            const QString said = QString::fromLocal8Bit(process.readAllStandardError());
            const bool whole = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QStringLiteral("held "));
            });
            if (lines.isEmpty() || lines.front() != QStringLiteral("shown") || !whole) {
                std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), qPrintable(said));
                return 1;
            }
            figures[QStringLiteral("shown")][mode].push_back(shownMs);
            for (const QString& line : lines.mid(1)) {
                const QStringList field = line.split(QLatin1Char(' '));
                if (field.size() == 2) {
                    figures[field[0]][mode].push_back(field[1].toDouble());
                }
            }
            std::fprintf(stderr, "run %d %s: shown %.0f ms, before the first turn %.1f ms, held %.1f ms\n%s", run,
                         qPrintable(mode), shownMs, figures[QStringLiteral("before-loop")][mode].back(),
                         figures[QStringLiteral("held")][mode].back(), qPrintable(said));
        }
    }
    const double loadAfter = loadAverage();
    // Each run's long notes (or long HTML) against its reference.
    const auto ratios = [](const std::map<QString, std::vector<double>>& sides, const QString& subject,
                           const QString& reference) {
        std::vector<double> values;
        for (size_t run = 0; run < sides.at(subject).size(); ++run) {
            values.push_back(sides.at(subject)[run] / std::max(sides.at(reference)[run], 0.5));
        }
        return values;
    };
    const auto sidesOf = [&](const char* name) -> const std::map<QString, std::vector<double>>& {
        return figures[QString::fromLatin1(name)];
    };
    const auto print = [&](const char* label, const char* name, double scale, bool withRatios) {
        const std::map<QString, std::vector<double>>& sides = sidesOf(name);
        std::printf("%s: 95 MB of notes %.1f, 95 MB of item HTML %.1f, empty library %.1f, 5 kB notes %.1f\n", label,
                    median(sides.at(QStringLiteral("notes"))) / scale, median(sides.at(QStringLiteral("html"))) / scale,
                    median(sides.at(QStringLiteral("empty"))) / scale,
                    median(sides.at(QStringLiteral("short"))) / scale);
        for (const QString& subject : {QStringLiteral("notes"), QStringLiteral("html")}) {
            if (!withRatios) {
                break;
            }
            const std::vector<double> empty = ratios(sides, subject, QStringLiteral("empty"));
            const std::vector<double> twin = ratios(sides, subject, QStringLiteral("short"));
            std::printf("  %s: median ratio against empty %.2f (runs' %.2f-%.2f), against 5 kB notes %.2f (runs' "
                        "%.2f-%.2f)\n",
                        qPrintable(subject), median(empty), *std::min_element(empty.begin(), empty.end()),
                        *std::max_element(empty.begin(), empty.end()), median(twin),
                        *std::min_element(twin.begin(), twin.end()), *std::max_element(twin.begin(), twin.end()));
        }
    };
    const auto most = [&](const char* label, const char* name) {
        std::printf("  %s, the most of any run: ", label);
        for (const QString& mode : modes) {
            const std::vector<double>& values = sidesOf(name).at(mode);
            std::printf("%s %.1f%s", qPrintable(mode), *std::max_element(values.begin(), values.end()),
                        mode == modes.back() ? "\n" : ", ");
        }
    };
    std::printf("machine load (1-minute average): %.2f before, %.2f after; %d runs each, interleaved\n", loadBefore,
                loadAfter, runs);
    print("window shown after process start (ms)", "shown", 1, true);
    print("main thread's processor time until shown (ms)", "cpu", 1, true);
    print("resident memory once shown (MiB)", "rss", 1024, true);
    print("resident memory once the start-up passes are over (MiB)", "settled-rss", 1024, true);
    print("main thread's processor time until the start-up passes are over (ms)", "settled-cpu", 1, true);
    std::printf("main thread's processor time before its loop first turns (ms), and its parts:\n");
    print("  all of it, from process start", "before-loop", 1, false);
    print("  the loader and static objects, until main()", "before-main", 1, false);
    print("  the application object", "before-application", 1, false);
    print("  opening and loading the store", "before-library", 1, false);
    print("  assembling the program", "before-program", 1, false);
    print("  starting it: the main window made and shown", "before-start", 1, false);
    std::printf("longest main-thread hold in one turn of the loop, from its first turn until the start-up passes "
                "are over (ms):\n");
    print("  held (processor time)", "held", 1, false);
    most("held", "held");
    print("  turn (wall clock)", "turn", 1, false);
    print("  asleep", "asleep", 1, false);
    return 0;
}
