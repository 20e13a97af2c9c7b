// Import of a sixty-minute M4A file as an MP3 episode (copy into the library, media check,
// artwork, MP3 encoding, duration) against ffmpeg encoding the same file with the same LAME
// settings, interleaved, in the same run. Prints each pair and the median ratio.
#include "BenchSupport.h"

#include "Platform/Async/BlockingWait.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include "tests/support/FakePorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = BenchSupport::scratchFolder();
    const QString source = dir + QStringLiteral("/hour.m4a");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=300:sample_rate=44100:duration=3600"), QStringLiteral("-ac"),
                       QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), source});

    const QString root = dir + QStringLiteral("/library");
    QDir().mkpath(root);
    auto container = Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    Wavelore::StorageManager storage(root);
    QNetworkAccessManager network;
    Platform::SettingsStore settings(dir + QStringLiteral("/settings.json"));
    Wavelore::Preferences preferences(settings);
    Wavelore::OnlineHostingClient hosting([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeFileManager fileManager;
    TestSupport::FakeUrlOpener urlOpener;
    TestSupport::FakeWindowRegistry windows;
    Wavelore::AppServices services{container->mainContext(), storage, Platform::Clock::shared(), network, settings,
                                   preferences, hosting, clipboard, fileDialogs, fileManager, urlOpener, windows};
    services.serverPort = 0;
    Wavelore::AppController controller(services);
    Wavelore::PodcastFeed* feed = controller.findOrCreateFeed(QStringLiteral("Bench"));
    const QUuid feedID = feed->id();

    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        const double ours = seconds([&] {
            Platform::blockingWait(controller.importLocalFiles({source}, feedID));
        });
        const QString reference = dir + QStringLiteral("/ffmpeg.mp3");
        const double ffmpeg = seconds([&] {
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                               source, QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                               QStringLiteral("192k"), QStringLiteral("-compression_level"), QStringLiteral("2"),
                               reference});
        });
        // Each import makes an episode; the next run starts from the same library size.
        for (Wavelore::Episode* episode : container->mainContext().fetch<Wavelore::Episode>()) {
            storage.removeEpisodeDirectory(*feed, episode->id());
            container->mainContext().remove(episode);
        }
        controller.saveContext();
        ratios.push_back(ours / ffmpeg);
        std::printf("run %d: import %.2f s, ffmpeg %.2f s, ratio %.3f\n", run + 1, ours, ffmpeg, ours / ffmpeg);
    }
    std::printf("median ratio import/ffmpeg: %.3f\n", median(ratios));
    return 0;
}
