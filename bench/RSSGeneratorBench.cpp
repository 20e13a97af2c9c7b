// Writing the document of a feed with 5,000 episodes, each with audio and video, a third of them
// with publisher metadata and show notes, including the atomic write with its modification
// time; target under 50 ms. No outside tool writes feeds from our models, so for scale the
// same run also times xmllint reading the written document back.
// Also the document of a feed whose seven subscribed items carry about 43 MB of publisher HTML
// (1 to 12 MB each, cleaned all within what the writer keeps between writes), written again as
// at every change of the feed once its notes were cleaned, with xmllint reading it for scale.
#include "BenchSupport.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

using namespace Wavelore;

namespace {

constexpr int kEpisodes = 5000;

// Owns everything a generated feed refers to. Episodes are given plain pointers to the feed and to
// their metadata, so these objects must stay where they are. Holding them through unique_ptr
// ensures that: returning the Library or growing a vector moves the owners, not the objects.
struct Library {
    std::unique_ptr<StorageManager> storage;
    std::unique_ptr<PodcastFeed> feed = std::make_unique<PodcastFeed>();
    std::vector<std::unique_ptr<Episode>> episodes;
    std::vector<std::unique_ptr<RSSItemMetadata>> metadata;
};

Library& library()
{
    // Filled on the first call and then shared by the benchmarks of the 5,000 episodes, so the
    // setup is done once.
    static Library made = [] {
        Library library;
        library.storage = std::make_unique<StorageManager>(BenchSupport::scratchFolder() + QStringLiteral("/library"));
        PodcastFeed& feed = *library.feed;
        feed.setTitle(QStringLiteral("A feed with many episodes & notes"));
        feed.setFeedDescription(QStringLiteral("What this feed is about. ").repeated(10));
        feed.setSlug(QStringLiteral("many-episodes"));
        feed.setArtworkFileName(QStringLiteral("artwork.jpg"));
        feed.setItunesCategory(QStringLiteral("Technology"));
        // Fixed dates, here and for the episodes, keep the input the same from run to run.
        feed.setUpdatedAt(QDateTime(QDate(2026, 3, 3), QTime(7, 5, 9), QTimeZone::utc()));
        const QDateTime start(QDate(2020, 1, 1), QTime(12, 0), QTimeZone::utc());
        for (int i = 0; i < kEpisodes; ++i) {
            auto episode = std::make_unique<Episode>();
            // The angle brackets, like the ampersands in the feed title and the source address,
            // make the writer escape text.
            episode->setTitle(QStringLiteral("Episode %1: a title of the usual length <with> marks").arg(i));
            episode->setEpisodeDescription(QStringLiteral("What this episode is about, at some length. ").repeated(12));
            episode->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=id%1&t=1").arg(i));
            episode->setAudioFileName(QStringLiteral("Episode %1.mp3").arg(i));
            // The lengths are set directly; this setup writes no media files.
            episode->setAudioByteLength(40'000'000 + i);
            // Even numbers get a video as well, 2,500 of the 5,000 episodes.
            if (i % 2 == 0) {
                episode->setVideoFileName(QStringLiteral("Episode %1.mp4").arg(i));
                episode->setVideoByteLength(400'000'000 + i);
            }
            episode->setDurationSeconds(3600.5 + i);
            // Episodes are an hour apart. The last, number 4999, falls 208 days and 7 hours after
            // the start, on 27 July 2020 at 19:00 UTC.
            episode->setPublishedAt(start.addSecs(3600LL * i));
            episode->setFeed(&feed);
            // Takes 0, 3, 6 and so on up to 4998, which makes 1,667 episodes with metadata.
            if (i % 3 == 0) {
                auto metadata = std::make_unique<RSSItemMetadata>();
                metadata->setItunesEpisodeNumber(i);
                metadata->setItunesSeasonNumber(1);
                metadata->setAuthor(QStringLiteral("Someone"));
                metadata->setHtmlDescription(QStringLiteral("<p>Markup</p>").repeated(20));
                // The pointer has to be taken before the move in the next line, which leaves the
                // local owner empty. The object itself keeps its address.
                episode->setRssMetadata(metadata.get());
                library.metadata.push_back(std::move(metadata));
            }
            library.episodes.push_back(std::move(episode));
        }
        return library;
    }();
    return made;
}

const QUrl kBaseURL(QStringLiteral("http://studio.local:8976"));

void WriteFeedOf5000Episodes(benchmark::State& state)
{
    Library& made = library();
    const RSSGenerator generator(*made.storage);
    for (auto _ : state) {
        generator.writeFeed(*made.feed, kBaseURL);
    }
    // Builds the document once more after the timed loop, only to report its size.
    state.counters["bytes"] = static_cast<double>(generator.feedXMLData(*made.feed, kBaseURL).size());
}
BENCHMARK(WriteFeedOf5000Episodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same document without writing a file; the difference from WriteFeedOf5000Episodes shows what
// the writing adds.
void FeedDocumentOf5000Episodes(benchmark::State& state)
{
    Library& made = library();
    const RSSGenerator generator(*made.storage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.feedXMLData(*made.feed, kBaseURL));
    }
}
BENCHMARK(FeedDocumentOf5000Episodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One entry per episode, in units of 1,000,000 characters, together 43. The array's length also
// sets the number of episodes.
constexpr std::array<qsizetype, 7> kPublisherNoteMegabytes{12, 10, 8, 6, 4, 2, 1};

Library& publisherNotesLibrary()
{
    // Uses a storage folder of its own, so its files stay apart from those of library().
    static Library made = [] {
        Library library;
        library.storage =
            std::make_unique<StorageManager>(BenchSupport::scratchFolder() + QStringLiteral("/publisher-notes"));
        PodcastFeed& feed = *library.feed;
        feed.setTitle(QStringLiteral("Long publisher notes"));
        feed.setSlug(QStringLiteral("publisher-notes"));
        const QDateTime start(QDate(2020, 1, 1), QTime(12, 0), QTimeZone::utc());
        for (size_t i = 0; i < kPublisherNoteMegabytes.size(); ++i) {
            auto episode = std::make_unique<Episode>();
            episode->setTitle(QStringLiteral("Episode %1").arg(i));
            episode->setEpisodeDescription(
                QStringLiteral("What this episode is about, at some length. ").repeated(100));
            episode->setAudioFileName(QStringLiteral("Episode %1.mp3").arg(i));
            episode->setAudioByteLength(40'000'000);
            episode->setDurationSeconds(3600.5);
            episode->setPublishedAt(start.addSecs(3600LL * qint64(i)));
            episode->setFeed(&feed);
            QString html;
            // The loop stops after the first paragraph that reaches the target. A paragraph is at
            // most 110 characters here, 98 of fixed text and two numbers of up to six digits, so
            // the spare 128 hold the overshoot and the string never has to grow.
            html.reserve(kPublisherNoteMegabytes[i] * 1'000'000 + 128);
            for (int n = 0; html.size() < kPublisherNoteMegabytes[i] * 1'000'000; ++n) {
                // Both places marked %1 get the same number, so no two paragraphs of a note are
                // alike.
                html += QStringLiteral("<p>A paragraph of the publisher's notes on <b>lathes</b>, number %1, "
                                       "<a href=\"notes/%1\">more</a>.</p>\n")
                            .arg(n);
            }
            auto metadata = std::make_unique<RSSItemMetadata>();
            metadata->setLink(QStringLiteral("https://publisher.example/episodes/%1").arg(i));
            metadata->setHtmlDescription(std::move(html));
            episode->setRssMetadata(metadata.get());
            library.metadata.push_back(std::move(metadata));
            library.episodes.push_back(std::move(episode));
        }
        // The first document cleans the notes; the ones measured find them cleaned.
        const RSSGenerator generator(*library.storage);
        // Needs the complete set of episodes, so it follows the loop. Being part of the static's
        // initialisation, it runs once and before the timed loop of whichever benchmark comes
        // first.
        generator.writeFeed(feed, kBaseURL);
        return library;
    }();
    return made;
}

void WriteFeedWithLongPublisherNotes(benchmark::State& state)
{
    Library& made = publisherNotesLibrary();
    const RSSGenerator generator(*made.storage);
    // Has to name the very file that writeFeed() produces, or the removal in the loop would have
    // no effect.
    const QString path = QDir(made.storage->rootDirectory()).filePath(made.feed->feedFileName());
    for (auto _ : state) {
        // Written, not found unchanged: as after a change of the feed.
        state.PauseTiming();
        QFile::remove(path);
        // Timing resumes only after the removal, so deleting the old file is not counted.
        state.ResumeTiming();
        generator.writeFeed(*made.feed, kBaseURL);
    }
}
BENCHMARK(WriteFeedWithLongPublisherNotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Measures building the document in memory alone, to set beside WriteFeedWithLongPublisherNotes.
void FeedDocumentWithLongPublisherNotes(benchmark::State& state)
{
    Library& made = publisherNotesLibrary();
    const RSSGenerator generator(*made.storage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.feedXMLData(*made.feed, kBaseURL));
    }
    state.counters["bytes"] = static_cast<double>(generator.feedXMLData(*made.feed, kBaseURL).size());
}
BENCHMARK(FeedDocumentWithLongPublisherNotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void XmllintReadsTheDocumentWithLongPublisherNotes(benchmark::State& state)
{
    Library& made = publisherNotesLibrary();
    const RSSGenerator generator(*made.storage);
    // Written here as well, so the file exists when this benchmark is selected alone.
    generator.writeFeed(*made.feed, kBaseURL);
    const QString path = QDir(made.storage->rootDirectory()).filePath(made.feed->feedFileName());
    for (auto _ : state) {
        // The time of the command itself is handed to the library, in seconds, and UseManualTime
        // makes it the result. Without --huge, libxml2 refuses a single text of more than 10
        // million bytes, and the longest note has 12 million characters before cleaning.
        state.SetIterationTime(BenchSupport::timeCommand(
            QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--huge"), path}, 1));
    }
}
// A fixed number of iterations replaces the library's search for a suitable count, which would
// start the tool many more times.
BENCHMARK(XmllintReadsTheDocumentWithLongPublisherNotes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void XmllintReadsTheDocument(benchmark::State& state)
{
    Library& made = library();
    const RSSGenerator generator(*made.storage);
    generator.writeFeed(*made.feed, kBaseURL);
    const QString path = QDir(made.storage->rootDirectory()).filePath(made.feed->feedFileName());
    for (auto _ : state) {
        // No --huge here: the notes in this document are short, 20 small paragraphs each.
        state.SetIterationTime(
            BenchSupport::timeCommand(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}, 1));
    }
}
BENCHMARK(XmllintReadsTheDocument)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::scratchFolder();
    // The pair is given by name, so renaming either benchmark function means changing the string
    // here too.
    BenchSupport::runAndPrintRatios(argc, argv, {{"WriteFeedOf5000Episodes", "XmllintReadsTheDocument"}});
    return 0;
}
