// Opening the library store and saving one change. There is no outside tool that does the
// same job, so the numbers are absolute times: opening a store of 10,000 episodes in 50 feeds
// should stay under 200 ms and one saved change under 5 ms.
#include "BenchSupport.h"

#include "Wavelore/Models/ModelContainer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace Wavelore;

namespace {

// Multiplied by kEpisodesPerFeed this gives the 10,000 episodes in the benchmark's name.
// SaveOneChange also indexes episode 5000, so the product must stay above that.
constexpr int kFeeds = 50;
constexpr int kEpisodesPerFeed = 200;

// The seeding and both benchmarks find the store through this path, which relies on
// scratchFolder() naming the same folder on every call.
QString storePath()
{
    return BenchSupport::scratchFolder() + QStringLiteral("/LibraryStoreBench.store");
}

// A library shaped like a real one: every episode with its texts, files and dates; a third of
// them from podcasts with their RSS metadata; one subscription per feed.
void makeLibrary()
{
    // The static's initialiser runs once per process. The benchmark library may call a benchmark
    // function several times while it settles the iteration count, and both benchmarks call this,
    // yet the library is built only the first time.
    static bool made = [] {
        auto container = ModelContainer::open(storePath());
        ModelContext& context = container->mainContext();
        for (int f = 0; f < kFeeds; ++f) {
            // The context takes the object over through the unique_ptr; the plain pointer it
            // returns is used to fill in the fields and link the episodes.
            PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
            feed->setTitle(QStringLiteral("Feed number %1").arg(f));
            feed->setFeedDescription(QStringLiteral("A feed about things. ").repeated(10));
            feed->setSlug(QStringLiteral("feed-number-%1").arg(f));
            auto* subscription = context.insert(std::make_unique<ChannelSubscription>());
            subscription->setChannelURL(QStringLiteral("https://www.youtube.com/channel/UC%1").arg(f));
            QSet<QString> baseline;
            // 200 distinct ids for each subscription, such as video3x7 for feed 3, so the store
            // also carries 10,000 baseline ids.
            for (int i = 0; i < 200; ++i) {
                baseline.insert(QStringLiteral("video%1x%2").arg(f).arg(i));
            }
            subscription->setBaselineSourceIDs(baseline);
            subscription->setFeed(feed);
            for (int e = 0; e < kEpisodesPerFeed; ++e) {
                Episode* episode = context.insert(std::make_unique<Episode>());
                episode->setTitle(QStringLiteral("Episode %1 of feed %2: a title of usual length").arg(e).arg(f));
                episode->setEpisodeDescription(
                    QStringLiteral("What this episode is about, at some length. ").repeated(12));
                // Multiples of 3 become rss: 0 to 198, which is 67 of a feed's 200 episodes. The
                // test for the metadata below must pick the same episodes, so that each rss one
                // has its item.
                episode->setSourceKindRaw(e % 3 ? QStringLiteral("youtube") : QStringLiteral("rss"));
                episode->setSourceIdentifier(QStringLiteral("id-%1-%2").arg(f).arg(e));
                episode->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=id-%1-%2").arg(f).arg(e));
                episode->setChannelName(QStringLiteral("Channel %1").arg(f));
                episode->setAudioFileName(QStringLiteral("Episode %1.mp3").arg(e));
                episode->setAudioByteLength(40'000'000 + e);
                episode->setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
                episode->setDurationSeconds(3600.5);
                episode->setFeed(feed);
                if (e % 3 == 0) {
                    auto* metadata = context.insert(std::make_unique<RSSItemMetadata>());
                    metadata->setGuid(QStringLiteral("guid-%1-%2").arg(f).arg(e));
                    metadata->setItunesEpisodeNumber(e);
                    metadata->setHtmlDescription(QStringLiteral("<p>Markup</p>").repeated(20));
                    episode->setRssMetadata(metadata);
                }
            }
        }
        // One save writes all the feeds together, after the loops.
        context.save();
        return true;
    }();
    (void)made;
}

void OpenStoreOf10000Episodes(benchmark::State& state)
{
    makeLibrary();
    for (auto _ : state) {
        // The container is made and destroyed within each pass, so closing the store is timed
        // along with opening it.
        auto container = ModelContainer::open(storePath());
        // Fetching every episode is part of the measured time. DoNotOptimize keeps the compiler
        // from discarding the result as unused.
        benchmark::DoNotOptimize(container->mainContext().fetch<Episode>().size());
    }
}
// Repeats until about two seconds have been measured: at 100 ms a pass, some 20 passes.
BENCHMARK(OpenStoreOf10000Episodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void SaveOneChange(benchmark::State& state)
{
    makeLibrary();
    // Opening and fetching stay outside the loop, so only the setter and the save are timed.
    auto container = ModelContainer::open(storePath());
    ModelContext& context = container->mainContext();
    Episode* episode = context.fetch<Episode>()[5000];
    double position = 0;
    for (auto _ : state) {
        // Moves on by 5 each pass (5, 10, 15), so every save in the loop has a changed value to
        // write.
        episode->setPlaybackPositionSeconds(position += 5);
        context.save();
    }
}
BENCHMARK(SaveOneChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The result is dropped; the call makes whatever set-up the folder needs happen before any
    // benchmark runs.
    BenchSupport::scratchFolder();
    // Takes the benchmark library's own flags, such as a filter, out of the arguments, so it must
    // precede the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
