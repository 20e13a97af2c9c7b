// Transcription speed as a fraction of real time: decoding (MP3 at 44.1 kHz stereo, as podcasts
// come) and recognition on one core, with the model already loaded. The reference is ffmpeg
// decoding the same file to the recogniser's PCM, i.e. the share of the time that is decoding.
#include "BenchSupport.h"

#include "TallyloomKit/Transcriber.h"

#include "Platform/Async/BlockingWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The slash at the end is needed, because file names are appended directly.
const QString kData = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");
// The five lengths add up to 24.73 s, so twice over they make 49.46 s. This is typed in, not
// measured: it must follow the list of names and the two rounds in recording().
constexpr double kAudioSeconds = 2 * (7.10 + 2.99 + 5.30 + 6.05 + 3.29);

// The five recordings of the test data, twice over (about 50 s of speech), as an MP3.
QString recording()
{
    // The MP3 is made on the first call in a process; later calls only return its path.
    static const QString path = [] {
        const QString out = BenchSupport::scratchFolder() + QStringLiteral("/speech.mp3");
        QStringList arguments{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
        const QStringList names = {QStringLiteral("0870"), QStringLiteral("0880"), QStringLiteral("0890"),
                                   QStringLiteral("0920"), QStringLiteral("0930")};
        QString filter;
        int inputs = 0;
        for (int round = 0; round < 2; ++round) {
            for (const QString& name : names) {
                arguments << QStringLiteral("-i")
                          << kData + QStringLiteral("sense_and_sensibility_01_austen_64kb-%1.wav").arg(name);
                // Labels the audio of each input in order, [0:a] to [9:a]. The counter ends at 10,
                // which is the n that concat needs below.
                filter += QStringLiteral("[%1:a]").arg(inputs++);
            }
        }
        // Joins the ten inputs without video, resamples to 44.1 kHz and copies the first channel
        // to both sides, which gives the stereo layout of a podcast. The label [out] is what -map
        // picks up.
        filter += QStringLiteral("concat=n=%1:v=0:a=1,aresample=44100,pan=stereo|c0=c0|c1=c0[out]").arg(inputs);
        arguments << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map") << QStringLiteral("[out]")
                  << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
                  << QStringLiteral("128k") << out;
        QProcess::execute(QStringLiteral("ffmpeg"), arguments);
        return out;
    }();
    return path;
}

// Waits for the whole transcription, decoding included. A failure is printed to standard error and
// does not stop the benchmark.
void transcribeOnce(Tallyloom::Transcriber& transcriber)
{
    Platform::blockingWait(transcriber.transcribe(recording(), QStringLiteral("en-US")));
    if (transcriber.errorMessage()) {
        std::fprintf(stderr, "transcription failed: %s\n", qPrintable(*transcriber.errorMessage()));
    }
}

void BM_TranscriptionRealTimeFactor(benchmark::State& state)
{
    // One object serves all runs, since the model stays loaded in it.
    Tallyloom::Transcriber transcriber;
    QElapsedTimer loadTimer;
    loadTimer.start();
    transcribeOnce(transcriber); // loads the model, which then stays loaded
    const double firstRun = loadTimer.nsecsElapsed() / 1e9;

    // Larger than any expected run, so the first iteration replaces it. The factor uses the
    // fastest run: 9.892 s for 49.46 s of speech would give 0.2, and values below 1 are faster
    // than playback.
    double best = 1e9;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        transcribeOnce(transcriber);
        const double seconds = timer.nsecsElapsed() / 1e9;
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    // One thread, mono, 16 kHz and 16-bit samples keep this to the decoding share on a single
    // core. The output is thrown away, and -y is there because /dev/null already exists and ffmpeg
    // would otherwise ask before writing.
    const double decodeOnly = BenchSupport::timeCommand(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"),
                                   QStringLiteral("1"), QStringLiteral("-i"), recording(), QStringLiteral("-ac"),
                                   QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                   QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-y"),
                                   QStringLiteral("/dev/null")});
    state.counters["audio_s"] = kAudioSeconds;
    state.counters["real_time_factor"] = best / kAudioSeconds;
    state.counters["first_run_factor"] = firstRun / kAudioSeconds;
    state.counters["ffmpeg_decode_factor"] = decodeOnly / kAudioSeconds;
    state.counters["lines"] = double(transcriber.segments().size());
}
// Three timed runs follow the untimed one that loads the model; the times come from
// SetIterationTime.
BENCHMARK(BM_TranscriptionRealTimeFactor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::scratchFolder();
    // Created before any benchmark runs, since Qt's event loops need an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
