// Turning a downloaded HLS stream (segments joined into one video and one audio transport
// stream) into one MPEG-4 file by stream copy. Target: at most 1.2 times the time of
// `ffmpeg -c copy` on the same joined segments.
#include "BenchSupport.h"
#include "Wavelore/Subscriptions/HLSExport.h"
#include "Wavelore/Subscriptions/HLSPlaylist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Returns false when ffmpeg cannot be started as well as when it exits with an error. Standard
// input is the null device because ffmpeg otherwise reads key commands from it, and -1 waits
// without a time limit.
bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// The segments of a media playlist appended into one file, as the download does.
bool joinSegments(const QString& folder, const QString& playlist, const QString& output)
{
    // WriteOnly truncates, so output from an earlier call does not stay in front of the segments.
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QFile list(folder + u'/' + playlist);
    list.open(QIODevice::ReadOnly);
    // The playlist's own file URL is the base against which relative segment names are resolved,
    // which is what lets toLocalFile below give a path that can be opened.
    const QList<QUrl> segments =
        Wavelore::HLS::segmentURLs(QString::fromUtf8(list.readAll()), QUrl::fromLocalFile(folder + u'/' + playlist));
    // Transport streams can be joined by appending their bytes, provided the playlist's order is
    // kept. The first segment that cannot be read or written ends the join with false.
    for (const QUrl& segment : segments) {
        QFile part(segment.toLocalFile());
        if (!part.open(QIODevice::ReadOnly) || file.write(part.readAll()) < 0) {
            return false;
        }
    }
    return true;
}

// The paths are filled in even when a step failed, so ok has to be checked before they are used.
struct Joined {
    QString video;
    QString audio;
    bool ok = false;
};

// Two minutes of 720p video and of audio, as separate renditions cut into 4 s segments.
const Joined& joinedStreams()
{
    // Built once on first use and then shared by the benchmark and the comparison with ffmpeg, so
    // both work on the same bytes.
    static const Joined joined = [] {
        const QString folder = BenchSupport::scratchFolder() + QStringLiteral("/hls");
        QDir().mkpath(folder);
        // The output half of an ffmpeg command, appended after the input and codec options. A list
        // size of 0 keeps every segment in the playlist; by default just the latest few stay
        // listed, and the join would miss the rest. ffmpeg replaces %d with the segment number.
        const auto hls = [&](const QString& name) {
            return QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("4"),
                               QStringLiteral("-hls_list_size"), QStringLiteral("0"), QStringLiteral("-hls_segment_filename"),
                               folder + u'/' + name + QStringLiteral("%d.ts"), folder + u'/' + name + QStringLiteral(".m3u8")};
        };
        Joined result;
        result.video = folder + QStringLiteral("/video.ts");
        result.audio = folder + QStringLiteral("/audio.ts");
        // A segment can be cut only at a key frame. With -g 60 at 30 frames per second there is
        // one at least every 2 s, so cuts can fall on 4 s and 120 s gives 30 segments. The &&
        // chain starts joining only after both encodes succeeded.
        result.ok = runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=size=1280x720:rate=30:duration=120"), QStringLiteral("-c:v"),
                                          QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                          QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-pix_fmt"),
                                          QStringLiteral("yuv420p")}
                              + hls(QStringLiteral("video")))
                    && runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("sine=frequency=440:duration=120"), QStringLiteral("-c:a"),
                                             QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")}
                                 + hls(QStringLiteral("audio")))
                    && joinSegments(folder, QStringLiteral("video.m3u8"), result.video)
                    && joinSegments(folder, QStringLiteral("audio.m3u8"), result.audio);
        return result;
    }();
    return joined;
}

QString outputPath(const char* name)
{
    return BenchSupport::scratchFolder() + QStringLiteral("/") + QString::fromUtf8(name);
}

void BM_OursExportJoinedStreams(benchmark::State& state)
{
    // Fetched ahead of the loop, so a first call that has to encode the streams does not count as
    // export time.
    const Joined& joined = joinedStreams();
    if (!joined.ok) {
        state.SkipWithError("could not make the segments");
        return;
    }
    for (auto _ : state) {
        // This removal is inside the timed loop, whereas reportAgainstFfmpeg removes the file
        // before it starts its clock.
        QFile::remove(outputPath("ours.mp4"));
        Wavelore::HLS::exportJoinedStreams(joined.video, joined.audio, outputPath("ours.mp4"));
    }
}
// Real time is used so that waiting and work outside the main thread count too.
BENCHMARK(BM_OursExportJoinedStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

QStringList ffmpegCopyArguments(const Joined& joined)
{
    // Takes the video from the first input and the audio from the second. -y matters because
    // timeCommand runs this several times onto the same output, and +faststart makes ffmpeg move
    // the index to the front in an extra pass.
    return {QStringLiteral("-y"),     QStringLiteral("-v"),    QStringLiteral("error"),  QStringLiteral("-i"),
            joined.video,             QStringLiteral("-i"),    joined.audio,             QStringLiteral("-map"),
            QStringLiteral("0:v"),    QStringLiteral("-map"),  QStringLiteral("1:a"),    QStringLiteral("-c"),
            QStringLiteral("copy"),   QStringLiteral("-movflags"), QStringLiteral("+faststart"), outputPath("ffmpeg.mp4")};
}

void reportAgainstFfmpeg()
{
    const Joined& joined = joinedStreams();
    if (!joined.ok) {
        return;
    }
    // Starts above any realistic time, so the first run replaces it. Keeping the best of five
    // matches what timeCommand does for ffmpeg.
    double ours = 1e9;
    for (int i = 0; i < 5; ++i) {
        QFile::remove(outputPath("ours.mp4"));
        const auto started = std::chrono::steady_clock::now();
        Wavelore::HLS::exportJoinedStreams(joined.video, joined.audio, outputPath("ours.mp4"));
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    // This time includes starting the ffmpeg process, while our export runs inside this one. As an
    // example, 120 ms for ours against 100 ms here gives 1.20, just at the target.
    const double ffmpeg = BenchSupport::timeCommand(QStringLiteral("ffmpeg"), ffmpegCopyArguments(joined), 5);
    std::printf("HLS export of 120 s 720p (%.1f MB joined): ours %.1f ms, ffmpeg -c copy %.1f ms, ratio %.2f "
                "(target <= 1.2)\n",
                double(QFileInfo(joined.video).size() + QFileInfo(joined.audio).size()) / 1e6, ours * 1e3,
                ffmpeg * 1e3, ours / ffmpeg);
}

} // namespace

// No Qt application object is made: the processes are waited for with blocking calls, which need
// no event loop. The comparison comes after the benchmarks and makes the streams itself if a
// filter skipped the one that would have.
int main(int argc, char** argv)
{
    BenchSupport::scratchFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportAgainstFfmpeg();
    benchmark::Shutdown();
    return 0;
}
