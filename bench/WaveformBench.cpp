// Waveform peaks of an hour of audio, and of an hour of video with sound, against ffmpeg
// decoding the same audio to mono float at 11 025 Hz.
#include "BenchSupport.h"

#include "BrindleKit/WaveformService.h"

#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Makes an hour-long MP3 and an hour-long MP4 with ffmpeg, then times computePeaks on each and
// sets the result beside an ffmpeg decode of the same file. Each benchmark asks for its file
// before the timed loop starts, so making the media stays out of the measurement, and a file is
// made once per run of the program. The results come out as counters, where a ratio below 1 means
// computePeaks was the faster.
constexpr int kHour = 3600;

QString makeMedia(const QString& name, const QStringList& arguments)
{
    const QString path = BenchSupport::scratchFolder() + QLatin1Char('/') + name;
    QProcess ffmpeg;
    // ffmpeg listens to standard input for key commands; the null device keeps it from reading the
    // terminal.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    QStringList all{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
    all << arguments << path;
    ffmpeg.start(QStringLiteral("ffmpeg"), all);
    // Minus one lifts QProcess's default limit of 30 seconds, which encoding an hour of media can
    // exceed.
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "could not make %s: %s\n", qPrintable(name), ffmpeg.readAllStandardError().constData());
    }
    return path;
}

const QString& hourOfAudio()
{
    static const QString path = makeMedia(
        QStringLiteral("hour.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(kHour), QStringLiteral("-ac"),
         QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
         QStringLiteral("128k")});
    return path;
}

const QString& hourOfVideo()
{
    static const QString path = makeMedia(
        QStringLiteral("hour.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=320x180:rate=10:duration=%1").arg(kHour), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=300:sample_rate=48000:duration=%1").arg(kHour), QStringLiteral("-ac"),
         QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    return path;
}

void compareWithFfmpeg(benchmark::State& state, const QString& path)
{
    // Infinity loses to the first measured time, so after the three iterations this holds the
    // fastest one.
    double ours = std::numeric_limits<double>::infinity();
    size_t peaks = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<float> result = Brindle::WaveformService::computePeaks(path);
        ours = std::min(ours, timer.nsecsElapsed() / 1e9);
        peaks = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    // Runs after the loop, so the benchmark's own timing leaves it out. -vn drops the video
    // stream, so ffmpeg decodes sound only; an hour at 11,025 Hz is 39,690,000 mono floats,
    // discarded through /dev/null.
    const double reference = BenchSupport::timeCommand(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                   QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                                   QStringLiteral("-ar"), QStringLiteral("11025"), QStringLiteral("-f"),
                                   QStringLiteral("f32le"), QStringLiteral("-y"), QStringLiteral("/dev/null")});
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = reference;
    state.counters["ratio"] = ours / reference;
    state.counters["peaks"] = double(peaks);
}

void BM_WaveformOfAnHourOfMp3(benchmark::State& state)
{
    compareWithFfmpeg(state, hourOfAudio());
}

void BM_WaveformOfAnHourOfMp4WithVideo(benchmark::State& state)
{
    compareWithFfmpeg(state, hourOfVideo());
}

} // namespace

// UseRealTime reports wall-clock time, the same kind QElapsedTimer takes, where CPU time would
// miss waiting.
BENCHMARK(BM_WaveformOfAnHourOfMp3)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WaveformOfAnHourOfMp4WithVideo)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
