// Starting the program over a library whose seven episodes carry about 95 MB of notes (1 to 25 MB
// each), and over one whose seven episodes are subscribed items whose HTML notes are as long (their
// own notes 5 kB), against starting it over an empty library and over the same seven episodes with
// 5 kB of notes each, each start a fresh process, the four interleaved, five runs each. The program is assembled as main() assembles it; only the
// desktop's edges are stand-ins, and no single-instance claim is made.
//   shown: from process start until the main window is shown
//   cpu: the main thread's processor time until then
//   rss: resident memory once shown
//   settled rss / settled cpu: resident memory and the main thread's processor time once the
//     start-up passes are over (the feed's document, removed before the start, written again by
//     the start's rewrite, the program's document writer and both thread pools idle)
// Prints the medians, the median of each run's ratios (long notes and long HTML against the empty
// library and against the short notes) and the machine's load.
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
                html += QStringLiteral("<p>A paragraph of the publisher's notes on <b>lathes</b>, number %1.</p>\n").arg(i);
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

// One measured start: prints "shown" once the window is up, then "rss <KiB> cpu <ms>".
int child(int argc, char** argv, const QString& root)
{
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
    Platform::useFallbackIconTheme();
    QTextStream out(stdout);
    // The start's rewrite of the feed's document is what writes it again.
    QFile name(root + QStringLiteral("/feed-document-name"));
    if (!name.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the feed document's name is missing\n");
        return 1;
    }
    const QString document = QDir(root).filePath(QString::fromUtf8(name.readAll()));
    QFile::remove(document);
    ProgramLibrary library(root);
    Wavelore::Program program(library.edges());
    program.start();
    QApplication::processEvents();
    const double cpuMs = mainThreadCpuMs();
    out << "shown" << Qt::endl;
    QWidget* window = program.windows().window(QStringLiteral("main"));
    if (!window || !window->isVisible()) {
        std::fprintf(stderr, "the program did not open its main window\n");
        return 1;
    }
    out << "rss " << residentKiB() << " cpu " << cpuMs << '\n';
    out.flush();
    // The start's rewrite has written the document once it is there again; its work (and the
    // copy of the feed it read the notes into) is over once the program's writer is idle, and
    // the rest of the start's work once the program's pool and Qt's are. Looked at every 50 ms,
    // so that seconds of waiting add little of their own to the main thread's time.
    constexpr int kLookMs = 50;
    const bool settled =
        runUntil([&] { return QFile::exists(document); }, 300000, kLookMs) &&
        finishes(program.controller().feedWritesFinished(), 300000, kLookMs) && runUntil([] {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return Platform::workPool().activeThreadCount() == 0 &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
        }, 300000, kLookMs);
    if (!settled) {
        std::fprintf(stderr, "the start-up passes did not end\n");
        return 1;
    }
    out << "settled rss " << residentKiB() << " cpu " << mainThreadCpuMs() << '\n';
    out.flush();
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    const QString scratch = BenchSupport::scratchFolder();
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
    const double loadBefore = loadAverage();
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::map<QString, std::vector<double>> shown, rss, cpu, settledRss, settledCpu;
    for (int run = 0; run < kRuns; ++run) {
        for (const QString& mode :
             {QStringLiteral("empty"), QStringLiteral("short"), QStringLiteral("notes"), QStringLiteral("html")}) {
            QProcess process;
            QElapsedTimer wall;
            wall.start();
            process.start(self, {QStringLiteral("--child"), roots[mode]});
            process.waitForReadyRead(300000);
            const double shownMs = double(wall.nsecsElapsed()) / 1e6;
            process.waitForFinished(300000);
            const QStringList fields =
                QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
            if (fields.size() < 10 || fields[0] != QStringLiteral("shown") || fields[5] != QStringLiteral("settled")) {
                std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), process.readAllStandardError().constData());
                return 1;
            }
            shown[mode].push_back(shownMs);
            rss[mode].push_back(fields[2].toDouble());
            cpu[mode].push_back(fields[4].toDouble());
            settledRss[mode].push_back(fields[7].toDouble());
            settledCpu[mode].push_back(fields[9].toDouble());
        }
    }
    const double loadAfter = loadAverage();
    // Each run's long notes (or long HTML) against its reference.
    const auto ratios = [](const std::map<QString, std::vector<double>>& figures, const QString& subject,
                           const QString& reference) {
        std::vector<double> values;
        for (size_t run = 0; run < figures.at(subject).size(); ++run) {
            values.push_back(figures.at(subject)[run] / figures.at(reference)[run]);
        }
        return values;
    };
    const auto print = [&](const char* label, const std::map<QString, std::vector<double>>& figures, double scale) {
        std::printf("%s: 95 MB of notes %.1f, 95 MB of item HTML %.1f, empty library %.1f, 5 kB notes %.1f\n", label,
                    median(figures.at(QStringLiteral("notes"))) / scale,
                    median(figures.at(QStringLiteral("html"))) / scale,
                    median(figures.at(QStringLiteral("empty"))) / scale,
                    median(figures.at(QStringLiteral("short"))) / scale);
        for (const QString& subject : {QStringLiteral("notes"), QStringLiteral("html")}) {
            const std::vector<double> empty = ratios(figures, subject, QStringLiteral("empty"));
            const std::vector<double> twin = ratios(figures, subject, QStringLiteral("short"));
            std::printf("  %s: median ratio against empty %.2f (runs' %.2f-%.2f), against 5 kB notes %.2f (runs' "
                        "%.2f-%.2f)\n",
                        qPrintable(subject), median(empty), *std::min_element(empty.begin(), empty.end()),
                        *std::max_element(empty.begin(), empty.end()), median(twin),
                        *std::min_element(twin.begin(), twin.end()), *std::max_element(twin.begin(), twin.end()));
        }
    };
    std::printf("machine load (1-minute average): %.2f before, %.2f after; %d runs each, interleaved\n", loadBefore,
                loadAfter, kRuns);
    print("window shown after process start (ms)", shown, 1);
    print("main thread's processor time until shown (ms)", cpu, 1);
    print("resident memory once shown (MiB)", rss, 1024);
    print("resident memory once the start-up passes are over (MiB)", settledRss, 1024);
    print("main thread's processor time until the start-up passes are over (ms)", settledCpu, 1);
    return 0;
}
