// The storage manager's media duration and storage-use walk against the reference tools on the
// same files in the same run.
//
// mediaDuration: "OursDuration<Kind>" times one awaited call (open, probe, answer, including the
// hop to the thread pool and back); "Ffprobe<Kind>" times one whole `ffprobe -v error
// -show_format <file>` process. Their ratio is the target (at most 1.2). A process also pays for
// starting and loading its libraries; "FfprobeStartup" (`ffprobe -version`) shows how much of
// ffprobe's time that is.
//
// storageUsage: "OursStorageUsage" times one awaited walk of a "Feeds" tree of 10,000 files,
// "DuStorageUsage" one `du -sb <Feeds>` over the same warm tree (target: at most 1.5).
#include "BenchSupport.h"

#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Async/BlockingWait.h"

#include <QCoreApplication>
#include <QDir>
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

void oursDuration(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::blockingWait(StorageManager::mediaDuration(path)));
    }
}

void runEach(benchmark::State& state, const QString& program, const QStringList& arguments)
{
    for (auto _ : state) {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
    }
}

void ffprobeFormat(benchmark::State& state, const QString& path)
{
    runEach(state, QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"), path});
}

void OursDurationMp3(benchmark::State& state) { oursDuration(state, mp3File()); }
void FfprobeMp3(benchmark::State& state) { ffprobeFormat(state, mp3File()); }
void OursDurationM4a(benchmark::State& state) { oursDuration(state, m4aFile()); }
void FfprobeM4a(benchmark::State& state) { ffprobeFormat(state, m4aFile()); }
void OursDurationMp4(benchmark::State& state) { oursDuration(state, mp4File()); }
void FfprobeMp4(benchmark::State& state) { ffprobeFormat(state, mp4File()); }
void FfprobeStartup(benchmark::State& state) { runEach(state, QStringLiteral("ffprobe"), {QStringLiteral("-version")}); }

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

void OursStorageUsage(benchmark::State& state)
{
    StorageManager& storage = libraryOf10000Files();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::blockingWait(storage.storageUsage()));
    }
}

void DuStorageUsage(benchmark::State& state)
{
    const QString feeds = libraryOf10000Files().rootDirectory() + QStringLiteral("/Feeds");
    runEach(state, QStringLiteral("du"), {QStringLiteral("-sb"), feeds});
}

} // namespace

BENCHMARK(OursDurationMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FfprobeMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(OursDurationM4a)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FfprobeM4a)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(OursDurationMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FfprobeMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(FfprobeStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(OursStorageUsage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(DuStorageUsage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::runAndPrintRatios(argc, argv,
                                    {{"OursDurationMp3", "FfprobeMp3"},
                                     {"OursDurationM4a", "FfprobeM4a"},
                                     {"OursDurationMp4", "FfprobeMp4"},
                                     {"OursStorageUsage", "DuStorageUsage"}});
    return 0;
}
