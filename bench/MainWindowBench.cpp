// The main window over a feed of 10,000 episodes against the program's empty window, both
// started as fresh processes in the same run, interleaved, seven runs each:
//   shown: from process start until the window is shown with its list populated
//   scroll: the whole episode list scrolled a page at a time, repainted each step (mean ms per frame)
//   rss: resident memory once shown
// Prints the medians and, for time and memory, the median of the runs' ratios and their spread.
#include "BenchSupport.h"
#include "NullPorts.h"

#include "Platform/Async/Clock.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

using namespace BenchSupport;

constexpr int kRuns = 7;

void seed(const QString& root, int count)
{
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
}

// One measured start: prints "shown" once the window is up, then "scroll <ms per frame> rss <KiB> …".
int child(int argc, char** argv, const QString& mode, const QString& root)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    if (mode == QStringLiteral("empty")) {
        QMainWindow window;
        window.resize(1280, 760);
        window.show();
        QApplication::processEvents();
        out << "shown" << Qt::endl;
        out << "scroll 0 rss " << residentKiB() << '\n';
        return 0;
    }
    auto container = Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    Wavelore::StorageManager storage(root);
    QNetworkAccessManager network;
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Wavelore::Preferences preferences(settings);
    Wavelore::OnlineHostingClient hosting([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    NullClipboard clipboard;
    NullDialogs dialogs;
    NullFileManager files;
    NullUrlOpener opener;
    Wavelore::AppWindowRegistry windows;
    Wavelore::AppServices services{container->mainContext(), storage,  Platform::Clock::shared(), network,
                                   settings,                 preferences, hosting,                clipboard,
                                   dialogs,                  files,       opener,                 windows};
    services.hostNameSources = {[] { return std::optional<QString>(QStringLiteral("localhost")); },
                                [] { return QList<Platform::InterfaceAddress>(); }};
    services.serverPort = 0;
    Wavelore::AppController controller(services);
    Wavelore::MainWindow window(controller);
    window.resize(1280, 760);
    window.show();
    QApplication::processEvents();
    // The parent stops its clock when this line arrives.
    out << "shown" << Qt::endl;
    QListView& list = window.feedDetail().episodeList().list();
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
    out << "scroll " << perFrame << " rss " << residentKiB() << " rows "
        << list.model()->rowCount() << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return child(argc, argv, QString::fromLatin1(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    const QString root = BenchSupport::scratchFolder();
    {
        QCoreApplication app(argc, argv);
        seed(root, 10000);
    }
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::map<QString, std::vector<double>> shown, scroll, rss;
    for (int run = 0; run < kRuns; ++run) {
        for (const QString mode : {QStringLiteral("empty"), QStringLiteral("library")}) {
            QProcess process;
            QElapsedTimer wall;
            wall.start();
            process.start(self, {QStringLiteral("--child"), mode, root});
            process.waitForReadyRead(120000);
            const double shownMs = double(wall.nsecsElapsed()) / 1e6;
            process.waitForFinished(120000);
            const QStringList fields = QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
            if (fields.size() < 5) {
                std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
                return 1;
            }
            shown[mode].push_back(shownMs);
            scroll[mode].push_back(fields[2].toDouble());
            rss[mode].push_back(fields[4].toDouble());
        }
    }
    // Each run's library start against the empty start just before it, so a burst of load on the
    // machine falls on both sides of a ratio.
    std::vector<double> timeRatios, memoryRatios;
    for (size_t run = 0; run < shown[QStringLiteral("library")].size(); ++run) {
        timeRatios.push_back(shown[QStringLiteral("library")][run] / shown[QStringLiteral("empty")][run]);
        memoryRatios.push_back(rss[QStringLiteral("library")][run] / rss[QStringLiteral("empty")][run]);
    }
    const auto spread = [](const std::vector<double>& values) {
        return std::make_pair(*std::min_element(values.begin(), values.end()),
                              *std::max_element(values.begin(), values.end()));
    };
    const double emptyMs = median(shown[QStringLiteral("empty")]);
    const double libraryMs = median(shown[QStringLiteral("library")]);
    std::printf("window shown (process wall time, median of %d): empty %.1f ms, 10,000 episodes %.1f ms\n", kRuns,
                emptyMs, libraryMs);
    std::printf("  median ratio %.2f (spread of the runs' ratios %.2f-%.2f)\n", median(timeRatios),
                spread(timeRatios).first, spread(timeRatios).second);
    std::printf("scrolling 10,000 episodes: %.2f ms per frame (median of %d means)\n",
                median(scroll[QStringLiteral("library")]), kRuns);
    std::printf("resident memory: empty %.1f MiB, 10,000 episodes %.1f MiB\n", median(rss[QStringLiteral("empty")]) / 1024,
                median(rss[QStringLiteral("library")]) / 1024);
    std::printf("  median ratio %.2f (spread %.2f-%.2f)\n", median(memoryRatios), spread(memoryRatios).first,
                spread(memoryRatios).second);
    return 0;
}
