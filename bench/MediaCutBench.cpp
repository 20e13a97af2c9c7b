// Cutting two segments out of a 300 s H.264+AAC MP4, with closed and with open groups and with
// intra refresh (target: at most half the time of `ffmpeg -c copy` keeping the same ranges) and
// out of a one-hour MP3, without and with an info frame that states gapless fields (target: at
// most a tenth of ffmpeg's copy); the latter also loses its first half minute, so its copy starts
// after a cut. ffmpeg keeps the same pieces through its concat demuxer with in and out points. The
// media is made once with ffmpeg and kept beside the benchmark program.
#include "BenchSupport.h"

#include "SnipwiseKit/MediaExporter.h"

#include "Platform/MappedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Snipwise::TimeRange;
using Snipwise::TimeRanges;

const TimeRanges kCutsMP4{{60, 90}, {200, 230}};
const TimeRanges kCutsMP3{{600, 720}, {2400, 2520}};
const TimeRanges kCutsMP3FromStart{{0, 30}, {600, 720}, {2400, 2520}};

QString mediaFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-media");
    QDir().mkpath(folder);
    return folder;
}

// A 30 s piece encoded once, repeated by stream copy: realistic packets without a long encode.
QString longMedia(const QString& name, const QStringList& pieceArguments, int repeats)
{
    const QString path = mediaFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString piece = mediaFolder() + QStringLiteral("/piece-") + name;
    if (!BenchSupport::runFfmpeg(pieceArguments + QStringList{piece}) ||
        !BenchSupport::runFfmpeg({QStringLiteral("-stream_loop"), QString::number(repeats - 1), QStringLiteral("-i"), piece,
                 QStringLiteral("-c"), QStringLiteral("copy"), path})) {
        return {};
    }
    QFile::remove(piece);
    return path;
}

// 300 s of 640×360 pictures at 30 per second and a tone, coded by x264 with the given settings.
QString x264Video(const QString& name, const QString& settings)
{
    return longMedia(name,
                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=640x360:rate=30:duration=30"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=30"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                      QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("1500k"),
                      QStringLiteral("-x264-params"), settings, QStringLiteral("-c:a"), QStringLiteral("aac"),
                      QStringLiteral("-b:a"), QStringLiteral("128k")},
                     10);
}

QString videoFile()
{
    return x264Video(QStringLiteral("300s.mp4"), QStringLiteral("keyint=60:bframes=2"));
}

// The same with open groups: every key frame after the first an I-frame whose leading pictures
// refer to the group before it, so each join renumbers the pictures after it.
QString openGroupVideoFile()
{
    return x264Video(QStringLiteral("300s-open-groups.mp4"),
                     QStringLiteral("keyint=60:min-keyint=60:scenecut=0:open-gop=1:bframes=2"));
}

// The same with intra refresh: no key frame after the first, a sweep of fresh columns every
// 2 s, so each join decodes the source from the sweep before it and puts the picture where the
// copy resumes in place as raw samples.
QString intraRefreshVideoFile()
{
    return x264Video(QStringLiteral("300s-intra-refresh.mp4"),
                     QStringLiteral("keyint=60:min-keyint=60:scenecut=0:intra-refresh=1:bframes=2"));
}

QString audioFile()
{
    return longMedia(QStringLiteral("1h.mp3"),
                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=300:duration=60"), QStringLiteral("-ac"), QStringLiteral("2"),
                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                      QStringLiteral("128k"), QStringLiteral("-write_xing"), QStringLiteral("0")},
                     60);
}

// The same sound with the info frame that encoders write in front of it, stating the encoder's
// delay and padding and the checksums of the frame and of the audio.
QString gaplessAudioFile()
{
    return longMedia(QStringLiteral("1h-gapless.mp3"),
                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=300:duration=60"), QStringLiteral("-ac"), QStringLiteral("2"),
                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                      QStringLiteral("128k")},
                     60);
}

// ffmpeg's stream copy of the kept pieces: a concat list with in and out points.
double ffmpegCopy(const QString& input, const TimeRanges& kept, const QString& output)
{
    const QString list = BenchSupport::scratchFolder() + QStringLiteral("/pieces.txt");
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly)) {
        return 0;
    }
    for (const TimeRange& piece : kept) {
        file.write(
            QStringLiteral("file '%1'\ninpoint %2\noutpoint %3\n").arg(input).arg(piece.start).arg(piece.end).toUtf8());
    }
    file.close();
    return BenchSupport::timeCommand(QStringLiteral("ffmpeg"),
                                     {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                      QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                      QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"),
                                      QStringLiteral("copy"), output});
}

// Into a new file each time, as the processing pipeline writes: replacing an existing file
// would add the sync to disk that protects the file being replaced.
double ourCut(const QString& input, const TimeRanges& cuts, const QString& output, bool replacing = false)
{
    if (!replacing) {
        QFile::remove(output);
    }
    const auto started = std::chrono::steady_clock::now();
    Snipwise::MediaExporter::exportMediaNow(input, output, cuts);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void runCut(benchmark::State& state, const QString& input, const TimeRanges& cuts, const QString& extension)
{
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ours.") + extension;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(output);
        state.ResumeTiming();
        Snipwise::MediaExporter::exportMediaNow(input, output, cuts);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(input).size());
}

void BM_CutMP4TwoSegments(benchmark::State& state)
{
    runCut(state, videoFile(), kCutsMP4, QStringLiteral("mp4"));
}
void BM_CutMP3TwoSegments(benchmark::State& state)
{
    runCut(state, audioFile(), kCutsMP3, QStringLiteral("mp3"));
}
void BM_CutGaplessMP3FromTheStart(benchmark::State& state)
{
    runCut(state, gaplessAudioFile(), kCutsMP3FromStart, QStringLiteral("mp3"));
}

BENCHMARK(BM_CutMP4TwoSegments)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CutMP3TwoSegments)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CutGaplessMP3FromTheStart)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both sides interleaved, five runs each, medians compared.
void reportAgainstFfmpeg(const char* name, const QString& input, const TimeRanges& cuts, const QString& extension,
                         double duration, double target)
{
    const TimeRanges kept =
        Snipwise::MediaExporter::keptRanges(Snipwise::MediaExporter::normalizedRanges(cuts), duration);
    const QString scratch = BenchSupport::scratchFolder();
    std::vector<double> reference;
    std::vector<double> ours;
    std::vector<double> replacing;
    for (int i = 0; i < 5; ++i) {
        reference.push_back(ffmpegCopy(input, kept, scratch + QStringLiteral("/ffmpeg.") + extension));
        ours.push_back(ourCut(input, cuts, scratch + QStringLiteral("/ours.") + extension));
        replacing.push_back(ourCut(input, cuts, scratch + QStringLiteral("/ours.") + extension, true));
    }
    const double ffmpegTime = median(reference);
    std::printf("%-26s ours %8.1f ms, ffmpeg -c copy %8.1f ms, median ratio %.3f (target <= %.2f); "
                "replacing an existing file (synced first) %8.1f ms, ratio %.3f\n",
                name, median(ours) * 1e3, ffmpegTime * 1e3, median(ours) / ffmpegTime, target, median(replacing) * 1e3,
                median(replacing) / ffmpegTime);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::scratchFolder();
    const QString video = videoFile();
    const QString openGroupVideo = openGroupVideoFile();
    const QString intraRefreshVideo = intraRefreshVideoFile();
    const QString audio = audioFile();
    const QString gaplessAudio = gaplessAudioFile();
    if (video.isEmpty() || openGroupVideo.isEmpty() || intraRefreshVideo.isEmpty() || audio.isEmpty() ||
        gaplessAudio.isEmpty()) {
        return 1;
    }
    // "--ours-mp3 N" and "--ours-gapless-mp3 N": only our side of one MP3 case, N times, for a
    // profiler to watch.
    const bool oursMP3 = argc == 3 && std::strcmp(argv[1], "--ours-mp3") == 0;
    if (oursMP3 || (argc == 3 && std::strcmp(argv[1], "--ours-gapless-mp3") == 0)) {
        const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ours.mp3");
        for (int i = 0, runs = std::max(1, std::atoi(argv[2])); i < runs; ++i) {
            const double seconds =
                oursMP3 ? ourCut(audio, kCutsMP3, output) : ourCut(gaplessAudio, kCutsMP3FromStart, output);
            std::printf("run %d: %.1f ms\n", i + 1, seconds * 1e3);
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportAgainstFfmpeg("MP4 300 s, two cuts", video, kCutsMP4, QStringLiteral("mp4"),
                        Snipwise::MediaExporter::measureAssetDuration(video), 0.5);
    reportAgainstFfmpeg("MP4 300 s open groups", openGroupVideo, kCutsMP4, QStringLiteral("mp4"),
                        Snipwise::MediaExporter::measureAssetDuration(openGroupVideo), 0.5);
    reportAgainstFfmpeg("MP4 300 s intra refresh", intraRefreshVideo, kCutsMP4, QStringLiteral("mp4"),
                        Snipwise::MediaExporter::measureAssetDuration(intraRefreshVideo), 0.5);
    const auto mp3Duration = [](const QString& path) {
        const auto bytes = Platform::MappedFile(path);
        return Snipwise::MediaExporter::mp3Duration(Snipwise::MediaExporter::scanMP3Frames(bytes.bytes()));
    };
    reportAgainstFfmpeg("MP3 one hour, two cuts", audio, kCutsMP3, QStringLiteral("mp3"), mp3Duration(audio), 0.1);
    reportAgainstFfmpeg("MP3 gapless, from the start", gaplessAudio, kCutsMP3FromStart, QStringLiteral("mp3"),
                        mp3Duration(gaplessAudio), 0.1);
    benchmark::Shutdown();
    return 0;
}
