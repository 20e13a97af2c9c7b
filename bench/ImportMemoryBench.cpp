// Resident memory after importing many short MP3s into a fresh library, against the same library
// opened by a fresh start of the program. Each measurement is its own process, assembled like
// the program (controller, episode pipeline, shared player, main window), pairs interleaved,
// five pairs:
//   import:  the window shown, every file imported as File ▸ Import Media Files does, the
//            pipeline finished, seven seconds idle, then the resident memory
//   restart: the library the import made, opened again, the window shown with the last
//            imported episode selected, seven seconds idle, then the resident memory
// Prints each pair, the median ratio import/restart and the spread of the ratios.
// Usage: ImportMemoryBench [files, default 300] [pairs, default 5]
#include "BenchProgram.h"
#include "Platform/Async/Concurrent.h"
#include "BenchSupport.h"

#include "Platform/Async/Detached.h"
#include "Platform/Memory.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThreadPool>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using namespace BenchSupport;

// Lets the event loop run for a while, so that what the program does when idle has happened.
void idle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

// One measured program: prints "rss <KiB> inuse <KiB> episodes <n>".
int child(int argc, char** argv, const QString& mode, const QString& root, const QString& mediaFolder)
{
    // As at the program's start.
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    ProgramLibrary library(root);
    const std::unique_ptr<Wavelore::Program> program = library.makeProgram();
    Wavelore::AppController& controller = program->controller();
    Wavelore::EpisodeProcessor& pipeline = program->processor();
    // Opened through the registry as the program opens it, at its default size.
    program->mainWindow().show();
    idle(200);

    if (mode == QStringLiteral("import")) {
        QStringList paths;
        for (const QString& name : QDir(mediaFolder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name)) {
            paths.append(mediaFolder + QLatin1Char('/') + name);
        }
        Wavelore::PodcastFeed* feed = controller.findOrCreateFeed(QStringLiteral("Imports"));
        controller.setSelectedFeedID(feed->id());
        bool done = false;
        Platform::startDetached(
            [&]() -> QCoro::Task<> {
                co_await controller.runImportLocalFiles(paths, feed->id());
                done = true;
            },
            QStringLiteral("local import"), QStringLiteral("bench"));
        while (!done || pipeline.hasActiveProcessing()) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    } else {
        // As the import left it: its feed and its last episode selected.
        Wavelore::Episode* last = nullptr;
        for (Wavelore::Episode* episode : library.context().fetch<Wavelore::Episode>()) {
            if (!last || episode->createdAt() >= last->createdAt()) {
                last = episode;
            }
        }
        if (last && last->feed()) {
            controller.setSelectedFeedID(last->feed()->id());
            controller.setSelectedEpisodeIDs({last->id()});
        }
    }
    Platform::workPool().waitForDone();
    idle(7000);
    const struct mallinfo2 heap = mallinfo2();
    QTextStream(stdout) << "rss " << residentKiB() << " inuse " << qint64(heap.uordblks / 1024) << " episodes "
                        << library.context().fetch<Wavelore::Episode>().size() << Qt::endl;
    return 0;
}

struct Figures {
    double rssKiB = 0;
    double inUseKiB = 0;
    int episodes = 0;
};

std::optional<Figures> runChild(const QString& self, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(self, arguments);
    process.waitForFinished(-1);
    const QStringList fields =
        QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (process.exitCode() != 0 || fields.size() < 6) {
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAllStandardError().right(4000).constData());
        return std::nullopt;
    }
    return Figures{fields[1].toDouble(), fields[3].toDouble(), fields[5].toInt()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return child(argc, argv, QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]),
                     argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    }
    const int fileCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QCoreApplication app(argc, argv);
    const QString scratch = BenchSupport::scratchFolder();
    const QString media = scratch + QStringLiteral("/media");
    QDir().mkpath(media);
    const QString first = media + QStringLiteral("/clip0000.mp3");
    if (!BenchSupport::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=440:sample_rate=44100:duration=2"),
                                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                  QStringLiteral("128k"), first})) {
        return 1;
    }
    for (int i = 1; i < fileCount; ++i) {
        QFile::copy(first, media + QStringLiteral("/clip%1.mp3").arg(i, 4, 10, QLatin1Char('0')));
    }

    const QString self = QString::fromLocal8Bit(argv[0]);
    std::vector<double> importMiB, restartMiB, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        const QString root = scratch + QStringLiteral("/library%1").arg(pair);
        QDir().mkpath(root);
        const std::optional<Figures> imported =
            runChild(self, {QStringLiteral("--child"), QStringLiteral("import"), root, media});
        const std::optional<Figures> restarted =
            imported ? runChild(self, {QStringLiteral("--child"), QStringLiteral("restart"), root}) : std::nullopt;
        if (!imported || !restarted) {
            return 1;
        }
        const double ratio = imported->rssKiB / restarted->rssKiB;
        importMiB.push_back(imported->rssKiB / 1024);
        restartMiB.push_back(restarted->rssKiB / 1024);
        ratios.push_back(ratio);
        std::printf("pair %d: %d episodes; after import %.1f MiB resident (%.1f MiB in use), after restart %.1f MiB "
                    "(%.1f MiB in use), ratio %.2f\n",
                    pair + 1, imported->episodes, imported->rssKiB / 1024, imported->inUseKiB / 1024,
                    restarted->rssKiB / 1024, restarted->inUseKiB / 1024, ratio);
        std::fflush(stdout);
    }
    std::printf("resident memory after importing %d files: median %.1f MiB, after restart median %.1f MiB\n",
                fileCount, median(importMiB), median(restartMiB));
    std::printf("median ratio import/restart %.2f (spread %.2f-%.2f over %d pairs)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                pairs);
    return 0;
}
