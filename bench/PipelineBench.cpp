// The whole processing pipeline of one episode against the sum of its steps run alone, in the
// same run, on a one-hour 128 kbit/s MP3: the spine's own cost (guards, step wrapping, the
// status row, the look-ups between steps) is the difference. The episode's description names
// a sponsor chapter, so the run embeds chapters, cuts, refreshes sizes and transcribes (with a
// scripted speech engine). No chapter service or segment database is configured: a fake one
// would add the same reply time to both sides. Runs alternate; the median ratio is reported
// (target <= 1.1).

#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"

#include "tests/support/FakeSpeechEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double secondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const QString folder = BenchSupport::scratchFolder();
    BenchSupport::useOffscreenDisplay();
    QApplication app(argc, argv);
    const QString source = folder + QStringLiteral("/hour.mp3");
    if (!BenchSupport::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=330:duration=3600"), QStringLiteral("-c:a"),
                                  QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                                  source})) {
        return 1;
    }

    BenchSupport::ProgramLibrary library(folder + QStringLiteral("/library"));
    Platform::SettingsStore::setSharedForTesting(&library.settings);
    TestSupport::FakeSpeechEngine speech;
    speech.script = {{QStringLiteral("welcome"), 5, 8}, {QStringLiteral("our sponsor"), 605, 610},
                     {QStringLiteral("the interview"), 1300, 1305}};
    library.speech = &speech;
    const std::unique_ptr<Wavelore::Program> program = library.makeProgram();
    Wavelore::AppController& controller = program->controller();
    Wavelore::EpisodeProcessor& processor = program->processor();
    Wavelore::StorageManager& storage = library.storage;

    auto feed = std::make_unique<Wavelore::PodcastFeed>();
    feed->setTitle(QStringLiteral("Bench"));
    feed->setSlug(QStringLiteral("bench"));
    Wavelore::PodcastFeed* benchFeed = library.context().insert(std::move(feed));
    const auto freshEpisode = [&] {
        auto made = std::make_unique<Wavelore::Episode>();
        made->setTitle(QStringLiteral("Hour"));
        made->setEpisodeDescription(QStringLiteral("0:00 Welcome\n10:00 Our sponsor\n12:00 Interview"));
        made->setAudioFileName(QStringLiteral("hour.mp3"));
        Wavelore::Episode* episode = library.context().insert(std::move(made));
        episode->setFeed(benchFeed);
        QFile::copy(source, storage.episodeDirectory(*benchFeed, episode->id()) + QStringLiteral("/hour.mp3"));
        controller.saveContext();
        return episode->id();
    };

    std::vector<double> wholeTimes;
    std::vector<double> stepTimes;
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        // Alternate which side goes first, so neither always meets a warm page cache.
        double whole = 0;
        double steps = 0;
        for (const bool wholeNow : {run % 2 == 0, run % 2 != 0}) {
            const QUuid id = freshEpisode();
            if (wholeNow) {
                whole = secondsOf([&] { Platform::blockingWait(processor.processEpisode(id)); });
                continue;
            }
            const auto activity = processor.makeActivity(id);
            steps += secondsOf([&] { Platform::blockingWait(processor.detectOriginalChapters(id)); });
            steps += secondsOf([&] { Platform::blockingWait(processor.cutChapterSponsors(id, activity)); });
            steps += secondsOf([&] { Platform::blockingWait(processor.cutTranscriptSponsors(id, activity)); });
            steps += secondsOf([&] { Platform::blockingWait(processor.generateChaptersIfNeeded(activity, false)); });
            steps += secondsOf([&] { Platform::blockingWait(processor.finalizeEpisodeMedia(id)); });
            steps += secondsOf([&] { Platform::blockingWait(processor.transcribeEpisode(activity)); });
        }
        wholeTimes.push_back(whole);
        stepTimes.push_back(steps);
        ratios.push_back(whole / steps);
        std::printf("run %d: pipeline %.0f ms, steps alone %.0f ms, ratio %.3f\n", run + 1, whole * 1000,
                    steps * 1000, whole / steps);
    }
    std::printf("one-hour 128 kbit/s MP3: median pipeline %.0f ms, median sum of steps %.0f ms; median ratio %.3f "
                "(target <= 1.1)\n",
                median(wholeTimes) * 1000, median(stepTimes) * 1000, median(ratios));
    Platform::SettingsStore::setSharedForTesting(nullptr);
    return 0;
}
