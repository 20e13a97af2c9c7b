// Player markers of a 300 MB MP3 with 100 chapters: the controller's chapter reading (the tag
// alone, then the chapter lines parsed into markers) against `ffprobe -show_chapters` on the
// same file. The two sides alternate, seven runs each; the median ratio is reported.
#include "BenchSupport.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/ID3Service.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Tied to the audio length in chapteredMp3: 100 chapters 75 s apart span 7500 s, so the last
// starts at 7425 s. A higher count alone would place chapters past the end.
constexpr int kChapters = 100;
constexpr int kRuns = 7;

// About 300 MB of 320 kbit/s MP3 (100 s encoded once, repeated), then a chapter tag in front.
QString chapteredMp3()
{
    const QString folder = BenchSupport::scratchFolder();
    const QString piece = folder + QStringLiteral("/piece.mp3");
    const QString big = folder + QStringLiteral("/big.mp3");
    // The second command reads the first one's output, so || runs it only if the first succeeded.
    // -stream_loop 74 adds 74 repeats to the first pass: 75 x 100 s = 7500 s, at 40 kB/s about 300
    // MB. Copying the stream avoids encoding it all again.
    if (!BenchSupport::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=330:sample_rate=44100:duration=100"),
                                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                  QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("320k"),
                                  piece}) ||
        !BenchSupport::runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("74"), QStringLiteral("-i"), piece,
                                  QStringLiteral("-c"), QStringLiteral("copy"), big})) {
        return {};
    }
    QList<Cuemark::CuemarkChapter> chapters;
    for (int i = 0; i < kChapters; ++i) {
        Cuemark::CuemarkChapter chapter;
        chapter.title = QStringLiteral("Chapter %1").arg(i + 1);
        chapter.startMs = qint64(i) * 75'000;
        chapters.append(chapter);
    }
    Cuemark::ID3Service::writeTagToFile(big, chapters, {}, std::nullopt, 7500);
    return big;
}

// The time includes starting the process and waiting for its exit, with no time limit. Output is
// read and counted after the clock stops.
double ffprobeChapters(const QString& path, int& count)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"), path});
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The closing [/CHAPTER] lines don't match because of the slash, so a chapter counts once. If
    // ffprobe couldn't start, the count is 0 and main stops.
    count = int(process.readAllStandardOutput().count("[CHAPTER]"));
    return seconds;
}

// Runs in this process, so unlike the ffprobe side it pays for no process start. Both the tag
// reading and the parsing are timed.
double ourMarkers(const QString& path, int& count)
{
    QElapsedTimer timer;
    timer.start();
    const QList<Cuemark::CuemarkChapter> chapters =
        Cuemark::parseChapterText(Wavelore::ChapterEmbedding::readChapterTextNow(path));
    const double seconds = timer.nsecsElapsed() / 1e9;
    count = int(chapters.size());
    return seconds;
}

// Takes a copy, so sorting leaves the caller's run order alone. Needs at least one value; with
// seven it picks index 3, the true middle.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::scratchFolder();
    QCoreApplication app(argc, argv);
    const QString path = chapteredMp3();
    if (path.isEmpty()) {
        return 1;
    }
    std::printf("file %.0f MB, %d chapters\n", QFileInfo(path).size() / 1e6, kChapters);
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        int ourCount = 0;
        int referenceCount = 0;
        const double o = ourMarkers(path, ourCount);
        const double r = ffprobeChapters(path, referenceCount);
        // A side that found fewer chapters did less work, so its time would not be comparable; one
        // mismatch ends the benchmark.
        if (ourCount != kChapters || referenceCount != kChapters) {
            std::fprintf(stderr, "chapter counts differ: ours %d, ffprobe %d\n", ourCount, referenceCount);
            return 1;
        }
        ours.push_back(o);
        reference.push_back(r);
        // Pairs the two times of one run, so the median ratio printed below can differ from the
        // ratio of the two medians.
        ratios.push_back(o / r);
        std::printf("run %d: ours %.3f ms, ffprobe -show_chapters %.3f ms, ratio %.4f\n", run + 1, o * 1000, r * 1000,
                    o / r);
    }
    // The target is only printed: a ratio above 0.3 still exits with 0.
    std::printf("median: ours %.3f ms, ffprobe %.3f ms; median ratio %.4f (target <= 0.3)\n", median(ours) * 1000,
                median(reference) * 1000, median(ratios));
    return 0;
}
