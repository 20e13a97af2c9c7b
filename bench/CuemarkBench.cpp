// Chapter tags at scale: rewriting the chapters of a 200 MB MP3 compared with copying the file
// with cp, and loading 300 chapters that share one picture.
#include "BenchChapters.h"
#include "BenchSupport.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/ImageService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// About 200 MB of 320 kb/s MP3 with an ID3v2.3 tag: 100 s encoded once and repeated 50 times.
QString bigMp3()
{
    // The static local runs the lambda on the first call and keeps the path, so both ffmpeg runs
    // happen once per process and later calls get the same file back.
    static const QString path = [] {
        const QString folder = BenchSupport::scratchFolder();
        const QString piece = folder + QStringLiteral("/piece.mp3");
        const QString big = folder + QStringLiteral("/big.mp3");
        // At 320 kb/s, 100 s comes to 320,000 * 100 / 8 = 4,000,000 bytes, so 50 repeats give the
        // 200 MB.
        BenchSupport::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=330:sample_rate=44100:duration=100"), QStringLiteral("-ac"),
                   QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                   QStringLiteral("320k"), piece});
        // -stream_loop counts the extra passes after the first, so 49 means 50 passes, or 5000 s.
        // Copying the stream avoids encoding all of it, and the artist entry gives the tag
        // something to hold.
        BenchSupport::runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("49"), QStringLiteral("-i"), piece,
                   QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                   QStringLiteral("-metadata"), QStringLiteral("artist=Bench"), big});
        return big;
    }();
    return path;
}

// Draws a diagonal gradient with nested ellipses on top, so that the JPEG has both smooth areas
// and edges. For a side of 1000, i runs from 0 to 950, which makes 20 ellipses, the largest with
// radii 475 and 316, still inside the picture.
QByteArray photoLikePicture(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, side, side);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 8));
    for (int i = 0; i < side; i += 50) {
        painter.drawEllipse(QPoint(side / 2, side / 2), i / 2, i / 3);
    }
    // Painting has to end before the image is read for encoding.
    painter.end();
    return BenchSupport::jpegBytes(image);
}

// Takes the picture through ImageService once and copies the results into the form the tag writer
// expects. Both benchmarks call it ahead of their loops, so picture processing is not part of
// their times.
Cuemark::ChapterImage chapterImage(const QByteArray& bytes)
{
    const auto processed = Cuemark::ImageService::processImage(bytes);
    Cuemark::ChapterImage image;
    image.data = processed->displayData;
    image.exportData = processed->exportData;
    image.hash = processed->hash;
    return image;
}

void BM_RewriteChaptersOf200MBMp3(benchmark::State& state)
{
    const QString source = bigMp3();
    const QString target = BenchSupport::scratchFolder() + QStringLiteral("/rewrite.mp3");
    const QString copy = BenchSupport::scratchFolder() + QStringLiteral("/copy.mp3");
    // The rewrites go to a copy, because the source must stay unchanged as the input of cp and dd
    // below. From the second iteration on, the target already holds the chapters of the previous
    // one.
    QFile::remove(target);
    QFile::copy(source, target);
    const Cuemark::ChapterImage picture = chapterImage(photoLikePicture(1000));
    int variant = 0;
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        // The list is built before the timer starts, and the variant number differs in each
        // iteration, starting at 1.
        const QList<Cuemark::CuemarkChapter> list = BenchSupport::chapters(40, ++variant);
        QElapsedTimer timer;
        timer.start();
        const bool written = Cuemark::ID3Service::writeTagToFile(target, list, {}, picture, 5000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        benchmark::DoNotOptimize(written);
    }
    // cp into a new file, and cp over an existing copy (which, like our rewrite, releases the
    // file it replaces).
    double cpFresh = std::numeric_limits<double>::infinity();
    // The copy is removed before each run and timeCommand is told to run once, since a repeat
    // inside it would already find the file in place. The best of five is therefore taken here.
    for (int i = 0; i < 5; ++i) {
        QFile::remove(copy);
        cpFresh = std::min(cpFresh, BenchSupport::timeCommand(QStringLiteral("cp"), {source, copy}, 1));
    }
    // The last pass of the loop above left the copy behind, so all five runs overwrite an existing
    // file.
    const double cpOver = BenchSupport::timeCommand(QStringLiteral("cp"), {source, copy}, 5);
    // Our rewrite makes the new file durable before it replaces the old one; dd with fdatasync
    // is the same copy made durable.
    const double durableCopy = BenchSupport::timeCommand(QStringLiteral("dd"),
                                                         {QStringLiteral("if=") + source, QStringLiteral("of=") + copy,
                                                          QStringLiteral("bs=4M"), QStringLiteral("conv=fdatasync")},
                                                         5);
    state.counters["file_MB"] = QFileInfo(source).size() / 1e6;
    state.counters["best_s"] = best;
    state.counters["ratio_vs_cp_new_file"] = best / cpFresh;
    state.counters["ratio_vs_cp_over_copy"] = best / cpOver;
    state.counters["ratio_vs_synced_copy"] = best / durableCopy;
    std::fprintf(stderr,
                 "rewrite %.3f s; cp to a new file %.3f s (ratio %.2f), cp over a copy %.3f s (ratio %.2f), "
                 "dd conv=fdatasync %.3f s (ratio %.2f); target <= 1.5\n",
                 best, cpFresh, best / cpFresh, cpOver, best / cpOver, durableCopy, best / durableCopy);
}
// Manual time counts just the seconds handed to SetIterationTime. With the iteration count fixed,
// the library does not call the function again to find one, which would repeat the costly cp and
// dd runs.
BENCHMARK(BM_RewriteChaptersOf200MBMp3)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Load300ChaptersSharingOnePicture(benchmark::State& state)
{
    const Cuemark::ChapterImage picture = chapterImage(photoLikePicture(1400));
    // 4 MiB of one repeated byte serves as the audio, and the tagged file stays in memory, so no
    // disk reads enter the load time.
    QByteArray audio(4 << 20, '\x55');
    const QByteArray bytes =
        Cuemark::ID3Service::writeTag(audio, BenchSupport::chapters(300, 0), {}, picture, 300 * 60);
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const Cuemark::ChapterStore store = Cuemark::ChapterLoader::load(bytes, 300 * 60);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        // Checked after the time is taken. The picture shared by 300 chapters must end up as a
        // single stored image; otherwise the run is reported as an error instead of a time.
        if (store.chapters.size() != 300 || !store.defaultImage || store.images.size() != 1) {
            state.SkipWithError("the loaded store is wrong");
        }
    }
    state.counters["tag_MB"] = (bytes.size() - audio.size()) / 1e6;
    state.counters["best_ms"] = best * 1000;
    std::fprintf(stderr, "load 300 chapters: %.1f ms (target < 150 ms), tag %.1f MB\n", best * 1000,
                 (bytes.size() - audio.size()) / 1e6);
}
BENCHMARK(BM_Load300ChaptersSharingOnePicture)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The scratch folder comes first because it redirects HOME and the XDG folders, and the
    // platform must be chosen before the application object reads it.
    BenchSupport::scratchFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
