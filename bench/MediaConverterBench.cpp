// MP3 conversion of a ten-minute stereo file and an MP4 stream copy, each against the
// equivalent ffmpeg command on the same file in the same run.
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Acquisition/MediaConverter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {

// Both paths stay empty until makeInputs() fills them, and the benchmark bodies read them as they
// are, so the inputs must be made before any benchmark runs.
QString source10min;
QString video5min;

// QProcess::execute returns only once ffmpeg has ended, so both files are finished before anything
// is timed. With -y, inputs left by an earlier run are replaced without a prompt.
void makeInputs()
{
    const QString dir = BenchSupport::scratchFolder();
    source10min = dir + QStringLiteral("/talk.m4a");
    video5min = dir + QStringLiteral("/clip.mp4");
    // The sine source is mono, and -ac 2 spreads it over two channels. Storing it as AAC means an
    // MP3 conversion has to decode and encode again.
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=300:sample_rate=44100:duration=600"), QStringLiteral("-ac"),
                       QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), source10min});
    // 300 s at 30 pictures a second gives 9000 pictures. H.264 and AAC both fit in MP4 as they
    // are, which lets the copy benchmarks leave the streams unencoded.
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=640x360:rate=30:duration=300"),
                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=300:duration=300"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                       QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                       QStringLiteral("-shortest"), video5min});
}

// The converter is built outside the timed loop. blockingWait holds each pass until the conversion
// has ended, so the whole of it is measured.
void OursMp3(benchmark::State& state)
{
    Wavelore::MediaConverter converter;
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ours.mp3");
    for (auto _ : state) {
        Platform::blockingWait(converter.convertToMP3(source10min, output, 0));
    }
}

// Each pass also pays for starting an ffmpeg process. The output path is the same every time, so
// without -y the second pass would stop to ask about overwriting.
void FfmpegMp3(benchmark::State& state)
{
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ffmpeg.mp3");
    for (auto _ : state) {
        QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                     QStringLiteral("-i"), source10min, QStringLiteral("-c:a"),
                                                     QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                                     QStringLiteral("192k"), output});
    }
}

// The same LAME settings as ours (quality 2); ffmpeg's default is LAME's quality 3.
void FfmpegMp3Quality2(benchmark::State& state)
{
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ffmpeg-q2.mp3");
    for (auto _ : state) {
        QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                     QStringLiteral("-i"), source10min, QStringLiteral("-c:a"),
                                                     QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                                     QStringLiteral("192k"), QStringLiteral("-compression_level"),
                                                     QStringLiteral("2"), output});
    }
}

void OursMp4Copy(benchmark::State& state)
{
    Wavelore::MediaConverter converter;
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ours.mp4");
    for (auto _ : state) {
        // Every pass writes a new file rather than replacing one. The removal sits inside the
        // loop, so its time counts as ours.
        QFile::remove(output);
        Platform::blockingWait(converter.convertVideoToMP4(video5min, output));
    }
}

void FfmpegMp4Copy(benchmark::State& state)
{
    const QString output = BenchSupport::scratchFolder() + QStringLiteral("/ffmpeg.mp4");
    for (auto _ : state) {
        // With +faststart ffmpeg moves the index to the front after writing the media, and that
        // second pass is part of the time.
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                           video5min, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                           QStringLiteral("+faststart"), output});
    }
}

} // namespace

// Wall-clock time is needed because ffmpeg works in a child process, whose processor time would
// not show up in this one's. The fixed count replaces the library's own choice of how often to
// repeat.
BENCHMARK(OursMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FfmpegMp3Quality2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OursMp4Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FfmpegMp4Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    makeInputs();
    // Each pair names our side first, then its reference, spelled as the functions registered
    // above. OursMp3 appears twice, once for each LAME quality.
    BenchSupport::runAndPrintRatios(argc, argv, {{"OursMp3", "FfmpegMp3"}, {"OursMp3", "FfmpegMp3Quality2"}, {"OursMp4Copy", "FfmpegMp4Copy"}});
    return 0;
}
