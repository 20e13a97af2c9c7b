// Starting the program over a feed of 10,000 episodes against starting it over the same feed
// without episodes, and against a bare Qt window, each a fresh process, interleaved, seven runs each. The
// program is assembled as main() assembles it (allocator settings, icon theme, controller,
// pipeline, shared player, shell, the main window opened through the registry); only the
// desktop's edges (clipboard, dialogs, notifications, host name) are stand-ins, and no
// single-instance claim is made.
//   shown: from process start until the main window is shown with its list populated
//   cpu: the main thread's processor time until then
//   scroll: the whole episode list scrolled a page at a time, repainted each step (mean ms per frame)
//   rss: resident memory once shown
// Prints the medians and, for time and memory, the median of each run's ratio (10,000 episodes
// against the feed without episodes, and against the bare window) and the spread of those ratios.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Platform/Async/Clock.h"
#include "Platform/Memory.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QMainWindow>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

using namespace BenchSupport;

constexpr int kRuns = 7;
constexpr int kEpisodes = 10000;

void seed(const QString& root, int count)
{
    QDir().mkpath(root);
    auto container = Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    Wavelore::ModelContext& context = container->mainContext();
    auto feed = std::make_unique<Wavelore::PodcastFeed>();
    feed->setTitle(QStringLiteral("Ten Thousand"));
    feed->setSlug(QStringLiteral("ten-thousand"));
    Wavelore::PodcastFeed* made = context.insert(std::move(feed));
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        auto episode = std::make_unique<Wavelore::Episode>();
        episode->setTitle(QStringLiteral("Episode number %1 of a long running show").arg(i));
        episode->setChannelName(QStringLiteral("Channel"));
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setDurationSeconds(600 + i % 3000);
        episode->setPublishedAt(start.addSecs(qint64(i) * 3600));
        context.insert(std::move(episode))->setFeed(made);
    }
    context.save();
    // Someone with a library has been through onboarding: the program opens the main window.
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Wavelore::Preferences(settings).setHasCompletedOnboarding(true);
}

// One measured start: prints "shown" once the window is up, then
// "scroll <ms per frame> rss <KiB> rows <n> cpu <ms>".
// "window" is a bare Qt window; "program" the program over the library in `root`.
int child(int argc, char** argv, const QString& mode, const QString& root)
{
    // As main() starts, in both modes.
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    QTextStream out(stdout);
    if (mode == QStringLiteral("window")) {
        QMainWindow window;
        window.resize(1280, 760);
        window.show();
        QApplication::processEvents();
        const double cpuMs = mainThreadCpuMs();
        out << "shown" << Qt::endl;
        out << "scroll 0 rss " << residentKiB() << " rows 0 cpu " << cpuMs << '\n';
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
    Platform::useFallbackIconTheme();
    ProgramLibrary library(root);
    Wavelore::Program program(library.edges());
    program.start();
    QApplication::processEvents();
    // The parent stops its clock when this line arrives.
    const double cpuMs = mainThreadCpuMs();
    out << "shown" << Qt::endl;
    auto* window = qobject_cast<Wavelore::MainWindow*>(program.windows().window(QStringLiteral("main")));
    if (!window || !window->isVisible()) {
        std::fprintf(stderr, "the program did not open its main window\n");
        return 1;
    }
    QListView& list = window->feedDetail().episodeList().list();
    QScrollBar* bar = list.verticalScrollBar();
    QElapsedTimer scrolling;
    int frames = 0;
    scrolling.start();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        list.viewport()->repaint();
        ++frames;
    }
    const double perFrame = frames ? double(scrolling.nsecsElapsed()) / 1e6 / frames : 0;
    out << "scroll " << perFrame << " rss " << residentKiB() << " rows " << list.model()->rowCount() << " cpu " << cpuMs
        << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return child(argc, argv, QString::fromLatin1(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    const QString scratch = BenchSupport::scratchFolder();
    const QMap<QString, QString> roots{{QStringLiteral("window"), QString()},
                                       {QStringLiteral("empty"), scratch + QStringLiteral("/empty")},
                                       {QStringLiteral("library"), scratch + QStringLiteral("/library")}};
    {
        QCoreApplication app(argc, argv);
        seed(roots[QStringLiteral("empty")], 0);
        seed(roots[QStringLiteral("library")], kEpisodes);
    }
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::map<QString, std::vector<double>> shown, scroll, rss, cpu;
    for (int run = 0; run < kRuns; ++run) {
        for (const QString& mode : {QStringLiteral("window"), QStringLiteral("empty"), QStringLiteral("library")}) {
            QProcess process;
            QElapsedTimer wall;
            wall.start();
            process.start(self, {QStringLiteral("--child"), mode == QStringLiteral("window") ? mode : QStringLiteral("program"),
                                 roots[mode]});
            process.waitForReadyRead(120000);
            const double shownMs = double(wall.nsecsElapsed()) / 1e6;
            process.waitForFinished(120000);
            const QStringList fields =
                QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
            // A start that lists other than the library's episodes measured something else.
            const int expectedRows = mode == QStringLiteral("library") ? kEpisodes : 0;
            if (fields.size() < 5 || (mode != QStringLiteral("window") &&
                                      (fields.size() < 9 || fields[6].toInt() != expectedRows))) {
                std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
                return 1;
            }
            shown[mode].push_back(shownMs);
            scroll[mode].push_back(fields[2].toDouble());
            rss[mode].push_back(fields[4].toDouble());
            cpu[mode].push_back(fields[8].toDouble());
        }
    }
    // Each run's library start against the starts just before it, so a burst of load on the
    // machine falls on both sides of a ratio.
    const auto ratios = [&](const std::map<QString, std::vector<double>>& figures, const QString& against) {
        std::vector<double> values;
        for (size_t run = 0; run < figures.at(QStringLiteral("library")).size(); ++run) {
            values.push_back(figures.at(QStringLiteral("library"))[run] / figures.at(against)[run]);
        }
        return values;
    };
    const auto printRatio = [](const char* label, const std::vector<double>& values) {
        std::printf("  %s: median ratio %.2f (spread of the runs' ratios %.2f-%.2f)\n", label, median(values),
                    *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    };
    std::printf("window shown (process wall time, median of %d): bare Qt window %.1f ms, feed without episodes %.1f ms, "
                "10,000 episodes %.1f ms\n",
                kRuns, median(shown[QStringLiteral("window")]), median(shown[QStringLiteral("empty")]),
                median(shown[QStringLiteral("library")]));
    printRatio("10,000 episodes / feed without episodes", ratios(shown, QStringLiteral("empty")));
    printRatio("10,000 episodes / bare Qt window", ratios(shown, QStringLiteral("window")));
    std::printf("main thread's processor time until shown (median of %d): bare Qt window %.1f ms, feed without "
                "episodes %.1f ms, 10,000 episodes %.1f ms\n",
                kRuns, median(cpu[QStringLiteral("window")]), median(cpu[QStringLiteral("empty")]),
                median(cpu[QStringLiteral("library")]));
    printRatio("10,000 episodes / feed without episodes", ratios(cpu, QStringLiteral("empty")));
    printRatio("10,000 episodes / bare Qt window", ratios(cpu, QStringLiteral("window")));
    std::printf("scrolling 10,000 episodes: %.2f ms per frame (median of %d means)\n",
                median(scroll[QStringLiteral("library")]), kRuns);
    std::printf("resident memory: bare Qt window %.1f MiB, feed without episodes %.1f MiB, 10,000 episodes %.1f MiB\n",
                median(rss[QStringLiteral("window")]) / 1024, median(rss[QStringLiteral("empty")]) / 1024,
                median(rss[QStringLiteral("library")]) / 1024);
    printRatio("10,000 episodes / feed without episodes", ratios(rss, QStringLiteral("empty")));
    printRatio("10,000 episodes / bare Qt window", ratios(rss, QStringLiteral("window")));
    return 0;
}
