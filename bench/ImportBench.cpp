// Import of a sixty-minute M4A file as an MP3 episode (copy into the library, media check,
// artwork, MP3 encoding, duration) against ffmpeg encoding the same file with the same LAME
// settings, interleaved, in the same run. Prints each pair and the median ratio.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An odd count, so that the sorted ratios have one true middle value.
constexpr int kRuns = 5;

// Wall-clock time, not processor time: work that runs in another process or on other threads
// counts for as long as the caller waits for it. 2,500,000,000 ns come back as 2.5.
double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// Takes its own copy, so sorting leaves the caller's run order alone. Five values give index 2,
// the third smallest; an even count would give the upper of the two middle values. The list must
// not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before QApplication, which chooses its display platform while it is being constructed.
    BenchSupport::useOffscreenDisplay();
    QApplication app(argc, argv);
    const QString dir = BenchSupport::scratchFolder();
    const QString source = dir + QStringLiteral("/hour.m4a");
    // Blocks until ffmpeg has written the source, an hour-long 300 Hz tone in stereo AAC. -y lets
    // it overwrite an existing file without asking.
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=300:sample_rate=44100:duration=3600"), QStringLiteral("-ac"),
                       QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), source});

    BenchSupport::ProgramLibrary library(dir + QStringLiteral("/library"));
    const std::unique_ptr<Wavelore::Program> program = library.makeProgram();
    Wavelore::AppController& controller = program->controller();
    Wavelore::StorageManager& storage = library.storage;
    Wavelore::PodcastFeed* feed = controller.findOrCreateFeed(QStringLiteral("Bench"));
    const QUuid feedID = feed->id();

    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        const double ours = seconds([&] {
            // Waiting inside the timed lambda keeps the clock running until the import task has
            // finished, not just until it has been started.
            Platform::blockingWait(controller.importLocalFiles({source}, feedID));
        });
        const QString reference = dir + QStringLiteral("/ffmpeg.mp3");
        // Includes starting the ffmpeg process. Every run overwrites the same reference file.
        const double ffmpeg = seconds([&] {
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                               source, QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                               QStringLiteral("192k"), QStringLiteral("-compression_level"), QStringLiteral("2"),
                               reference});
        });
        // Each import makes an episode; the next run starts from the same library size.
        for (Wavelore::Episode* episode : library.context().fetch<Wavelore::Episode>()) {
            // The id is read here, before the episode is handed to remove().
            storage.removeEpisodeDirectory(*feed, episode->id());
            library.context().remove(episode);
        }
        controller.saveContext();
        // Above 1 the import is the slower side: 30 s against 20 s gives 1.5. Dividing within a
        // pair lets a slow spell of the machine weigh on both sides.
        ratios.push_back(ours / ffmpeg);
        std::printf("run %d: import %.2f s, ffmpeg %.2f s, ratio %.3f\n", run + 1, ours, ffmpeg, ours / ffmpeg);
    }
    std::printf("median ratio import/ffmpeg: %.3f\n", median(ratios));
    return 0;
}
