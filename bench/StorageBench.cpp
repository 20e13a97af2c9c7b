// The storage manager's media duration and storage-use walk against the reference tools on the
// same files in the same run.
//
// mediaDuration: ours is the time of one awaited call (open, probe, answer, including the hop
// to the thread pool and back); ffprobe's is the wall time of one `ffprobe -v error
// -show_format <file>` process, best of 5. The ratio "vs_ffprobe" compares the two directly
// (target: at most 1.2). A process also pays for starting and loading its libraries; the time of
// `ffprobe -version` is reported beside it ("ffprobe_startup_ms") to show how much of ffprobe's
// time that is.
//
// storageUsage: ours is one awaited walk of a "Feeds" tree of 10,000 files; du's is the wall
// time of `du -sb <Feeds>`, best of 5, on the same warm tree. Target: at most 1.5.
#include "BenchSupport.h"

#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Async/BlockingWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace Wavelore;

namespace {

QString mediaFolder()
{
    const QString folder = BenchSupport::scratchFolder() + QStringLiteral("/media");
    QDir().mkpath(folder);
    return folder;
}

// A file made by ffmpeg from generated sources; the benchmark stops when ffmpeg cannot make it.
QString makeMedia(const QString& name, const QStringList& arguments)
{
    const QString path = mediaFolder() + QLatin1Char('/') + name;
    if (QFile::exists(path)) {
        return path;
    }
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")}
                                               << arguments << path);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make %s: %s\n", qPrintable(name), ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

QStringList lavfi(const QString& source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

// Lengths of a typical episode: a 20-minute MP3 and M4A, a 2-minute MP4 with sound.
QString mp3File()
{
    return makeMedia(QStringLiteral("episode.mp3"), lavfi(QStringLiteral("sine=frequency=300:duration=1200"))
                                                        << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                                                       QStringLiteral("-b:a"), QStringLiteral("128k")});
}

QString m4aFile()
{
    return makeMedia(QStringLiteral("episode.m4a"), lavfi(QStringLiteral("sine=frequency=300:duration=1200"))
                                                        << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                                       QStringLiteral("-b:a"), QStringLiteral("128k")});
}

QString mp4File()
{
    QStringList arguments = lavfi(QStringLiteral("testsrc2=size=640x360:rate=25:duration=120"));
    arguments << lavfi(QStringLiteral("sine=duration=120"))
              << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                             QStringLiteral("-shortest")};
    return makeMedia(QStringLiteral("clip.mp4"), arguments);
}

double perCall(const QElapsedTimer& timer, const benchmark::State& state)
{
    return state.iterations() ? timer.nsecsElapsed() / 1e9 / double(state.iterations()) : 0;
}

void DurationAgainstFfprobe(benchmark::State& state, QString (*file)())
{
    const QString path = file();
    double seconds = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        seconds = Platform::blockingWait(StorageManager::mediaDuration(path));
        benchmark::DoNotOptimize(seconds);
    }
    const double ours = perCall(timer, state);
    const double ffprobe = BenchSupport::timeCommand(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"), path}, 5);
    const double startup = BenchSupport::timeCommand(QStringLiteral("ffprobe"), {QStringLiteral("-version")}, 5);
    state.counters["duration_s"] = seconds;
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["ffprobe_ms"] = ffprobe * 1e3;
    state.counters["vs_ffprobe"] = ours / ffprobe;
    state.counters["ffprobe_startup_ms"] = startup * 1e3;
}
BENCHMARK_CAPTURE(DurationAgainstFfprobe, mp3, mp3File)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(DurationAgainstFfprobe, m4a, m4aFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(DurationAgainstFfprobe, mp4, mp4File)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 10,000 files in the library's shape: 50 feeds of 20 episodes, each with a media file, a
// thumbnail, sidecar records and some kept originals (ten files an episode).
StorageManager& libraryOf10000Files()
{
    static StorageManager storage(BenchSupport::scratchFolder() + QStringLiteral("/library"));
    static bool made = [] {
        const QStringList names{QStringLiteral("talk.mp3"),
                                QStringLiteral("talk.mp4"),
                                QStringLiteral("thumbnail.jpg"),
                                QStringLiteral("talk.mp3.snipwise.json"),
                                QStringLiteral("talk.mp3.tallyloom.json"),
                                QStringLiteral("talk.mp4.snipwise.json"),
                                QStringLiteral("talk.mp4.tallyloom.json"),
                                QStringLiteral("talk.original.mp3"),
                                QStringLiteral("talk.original.mp4"),
                                QStringLiteral(".talk.mp3.partial")};
        for (int f = 0; f < 50; ++f) {
            PodcastFeed feed;
            feed.setSlug(QStringLiteral("feed-number-%1").arg(f));
            for (int e = 0; e < 20; ++e) {
                const QString folder = storage.episodeDirectory(feed, QUuid::createUuid());
                for (int n = 0; n < names.size(); ++n) {
                    QFile file(folder + QLatin1Char('/') + names[n]);
                    file.open(QIODevice::WriteOnly);
                    file.write(QByteArray(100 + 37 * n + e, 'x'));
                }
            }
        }
        return true;
    }();
    (void)made;
    return storage;
}

void StorageUsageAgainstDu(benchmark::State& state)
{
    StorageManager& storage = libraryOf10000Files();
    StorageUsage usage;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        usage = Platform::blockingWait(storage.storageUsage());
        benchmark::DoNotOptimize(usage);
    }
    const double ours = perCall(timer, state);
    const double du = BenchSupport::timeCommand(
        QStringLiteral("du"), {QStringLiteral("-sb"), storage.rootDirectory() + QStringLiteral("/Feeds")}, 5);
    state.counters["total_bytes"] = double(usage.totalBytes);
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["du_ms"] = du * 1e3;
    state.counters["vs_du"] = ours / du;
}
BENCHMARK(StorageUsageAgainstDu)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::scratchFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
