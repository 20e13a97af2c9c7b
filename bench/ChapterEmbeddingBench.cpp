// Embedding chapters into an episode: 60 chapters with the thumbnail as their picture written
// into a 1-hour MP3, against python3-mutagen saving the same frames into a copy of the same
// file. Runs alternate between the two; the median ratio is reported (target <= 1.0).
// Two cases: a fresh download without chapters (the tag grows, both rewrite the whole file),
// and a file whose chapter tag is rewritten with new titles of the same size (mutagen then
// overwrites the tag in place inside its padding; we always write a new file and rename it,
// so a crash never leaves a half-written tag).
#include "BenchChapters.h"
#include "BenchSupport.h"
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kChapters = 60;
constexpr int kRuns = 7;

const char* const kMutagenSave = R"(
import sys, time
from mutagen.id3 import ID3, APIC, CHAP, CTOC, TIT2, CTOCFlags
path, variant, picture = sys.argv[1], sys.argv[2], open(sys.argv[3], 'rb').read()
start = time.perf_counter()
tags = ID3(path)
for frame in ('CHAP', 'CTOC', 'APIC'):
    tags.delall(frame)
ids = ['chp%d' % i for i in range(60)]
for i, element in enumerate(ids):
    tags.add(CHAP(element_id=element, start_time=i * 60000, end_time=(i + 1) * 60000,
                  sub_frames=[TIT2(encoding=3, text=['Chapter %d (take %s)' % (i, variant)]),
                              APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=picture)]))
tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=ids, sub_frames=[]))
tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=picture))
tags.save(path, v2_version=3)
print(time.perf_counter() - start)
)";

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
    return process.readAllStandardOutput();
}

QByteArray thumbnail()
{
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 360);
    gradient.setColorAt(0, Qt::darkGreen);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    return BenchSupport::jpegBytes(image);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const QString folder = BenchSupport::scratchFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString source = folder + QStringLiteral("/hour.mp3");
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=3600"),
         QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"), source});
    const QString ours = folder + QStringLiteral("/ours.mp3");
    const QString theirs = folder + QStringLiteral("/theirs.mp3");
    QFile::copy(source, ours);
    QFile::copy(source, theirs);
    const QString picturePath = folder + QStringLiteral("/thumbnail.jpg");
    const QByteArray pictureBytes = thumbnail();
    QFile pictureFile(picturePath);
    pictureFile.open(QIODevice::WriteOnly);
    pictureFile.write(pictureBytes);
    pictureFile.close();

    Cuemark::ChapterStore store;
    store.defaultImage.reset();
    const std::optional<QUuid> id = store.addImage(pictureBytes);
    const Cuemark::ChapterImage picture = store.images.at(0);
    Q_UNUSED(id);

    // "--ours-retag N": only our side of the retagged case, N times, for a profiler to watch.
    if (argc == 3 && std::strcmp(argv[1], "--ours-retag") == 0) {
        for (int i = 0, runs = std::max(1, std::atoi(argv[2])); i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            Cuemark::ID3Service::writeTagToFile(ours, BenchSupport::chapters(kChapters, i), {}, picture, 3600);
            std::printf("run %d: %.1f ms\n", i + 1, timer.nsecsElapsed() / 1e6);
        }
        return 0;
    }

    for (const bool fresh : {true, false}) {
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        std::vector<double> ratios;
        for (int i = 0; i < kRuns; ++i) {
            if (fresh) {
                QFile::remove(ours);
                QFile::remove(theirs);
                QFile::copy(source, ours);
                QFile::copy(source, theirs);
            }
            QElapsedTimer timer;
            timer.start();
            Cuemark::ID3Service::writeTagToFile(ours, BenchSupport::chapters(kChapters, i), {}, picture, 3600);
            const double our = timer.nsecsElapsed() / 1e9;
            const double their =
                run(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(kMutagenSave), theirs, QString::number(i), picturePath})
                    .trimmed()
                    .toDouble();
            ourTimes.push_back(our);
            theirTimes.push_back(their);
            ratios.push_back(our / their);
            std::printf("%s run %d: writeTagToFile %.1f ms, mutagen save %.1f ms, ratio %.2f\n",
                        fresh ? "fresh file" : "retagged file", i + 1, our * 1000, their * 1000, our / their);
        }
        std::printf("%s, %.1f MB, %d chapters: median writeTagToFile %.1f ms, median mutagen %.1f ms; "
                    "median ratio %.2f (target <= 1.0)\n",
                    fresh ? "fresh file" : "retagged file", QFileInfo(source).size() / 1e6, kChapters,
                    median(ourTimes) * 1000, median(theirTimes) * 1000, median(ratios));
    }
    return 0;
}
