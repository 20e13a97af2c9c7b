// The storage dashboard over a library of 10,000 episodes (20 feeds of 500, each episode with
// its media file and thumbnail on disk), in one run:
//   walk: one awaited storage walk of the "Feeds" folder (the dashboard's walk, on the thread
//         pool) against `du -sb` over the same warm tree, interleaved, seven runs each; prints
//         both medians and their ratio (target at most 1.5).
//   redraw: the dashboard re-reading the store after a change and painting its visible rows
//           with one feed expanded (median of 15; target under 16 ms).
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Storage/StorageDashboardView.h"
#include "Wavelore/Views/Storage/StorageTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Wavelore;
using namespace BenchSupport;

namespace {

double duMilliseconds(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    QProcess du;
    du.setStandardInputFile(QProcess::nullDevice());
    du.setStandardOutputFile(QProcess::nullDevice());
    du.start(QStringLiteral("du"), {QStringLiteral("-sb"), folder});
    du.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const QString root = BenchSupport::scratchFolder() + QStringLiteral("/library");
    QApplication app(argc, argv);
    ProgramLibrary library(root);
    ModelContext& context = library.context();
    StorageManager& storage = library.storage;
    for (int f = 0; f < 20; ++f) {
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(QStringLiteral("Feed %1").arg(f));
        made->setSlug(QStringLiteral("feed-%1").arg(f));
        PodcastFeed* feed = context.insert(std::move(made));
        for (int e = 0; e < 500; ++e) {
            auto episode = std::make_unique<Episode>();
            episode->setTitle(QStringLiteral("Episode %1 of feed %2").arg(e).arg(f));
            episode->setAudioFileName(QStringLiteral("audio.mp3"));
            episode->setAudioByteLength(1000 + e * 13 + f);
            episode->setPublishedAt(QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC).addDays(e));
            Episode* added = context.insert(std::move(episode));
            added->setFeed(feed);
            const QString folder = storage.episodeDirectory(*feed, added->id());
            QFile media(folder + QStringLiteral("/audio.mp3"));
            media.open(QIODevice::WriteOnly);
            media.write(QByteArray(int(added->audioByteLength()), 'x'));
            QFile thumbnail(folder + QStringLiteral("/thumbnail.jpg"));
            thumbnail.open(QIODevice::WriteOnly);
            thumbnail.write(QByteArray(300, 'j'));
        }
    }
    context.save();

    // Walk against du, interleaved, after one warm-up each.
    const QString feeds = root + QStringLiteral("/Feeds");
    Platform::blockingWait(storage.storageUsage());
    duMilliseconds(feeds);
    std::vector<double> ours;
    std::vector<double> reference;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        const StorageUsage usage = Platform::blockingWait(storage.storageUsage());
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (usage.totalBytes <= 0) {
            std::fprintf(stderr, "the walk found nothing\n");
            return 1;
        }
        reference.push_back(duMilliseconds(feeds));
    }
    const double walk = median(ours);
    const double du = median(reference);
    std::printf("storage walk over 10,000 episodes: %.1f ms, du -sb %.1f ms, ratio %.2f (median of 7)\n", walk, du,
                walk / du);

    // Redraw after a change.
    // The dashboard as the settings window shows it, over the program's controller and pipeline.
    const std::unique_ptr<Program> program = library.makeProgram();
    StorageDashboardView dashboard(program->controller(), &program->processor());
    dashboard.resize(640, 760);
    dashboard.show();
    dashboard.tree().expand(dashboard.model().index(0, 0));
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    // Each run grows one episode past all others, so the rows move and the list is rebuilt: the
    // costlier of the two redraws (a change that moves no row only redraws in place).
    const std::vector<Episode*> episodes = context.fetch<Episode>();
    std::vector<double> redraws;
    for (int run = 0; run < 15; ++run) {
        episodes.at(size_t(run) * 500)->setAudioByteLength(10'000'000 + run);
        QElapsedTimer timer;
        timer.start();
        dashboard.refresh();
        dashboard.tree().expand(dashboard.model().index(0, 0));
        dashboard.repaint();
        dashboard.tree().viewport()->repaint();
        redraws.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("dashboard redraw with 10,000 episodes: %.2f ms (median of 15; target < 16 ms)\n", median(redraws));
    return 0;
}
