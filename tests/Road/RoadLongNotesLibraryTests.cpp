// A library whose episodes carry notes of megabytes, met where the notes themselves are not on
// screen: copying the link of their feed, whose document is written afresh meanwhile. The window
// keeps answering as it does with short notes.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "support/MainThreadHolds.h"
#include "Platform/Memory.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <malloc.h>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;
constexpr qsizetype kShortNotes = 5 * 1024;

// Notes as one paragraph of plain text without a line break.
QString oneParagraph(qsizetype characters)
{
    const QString sentence = QStringLiteral("Lots of notes about the garden, line after line. ");
    QString notes;
    notes.reserve(characters + sentence.size());
    while (notes.size() < characters) {
        notes += sentence;
    }
    return notes;
}

// The anonymous memory the process holds, in bytes: what its heaps keep resident.
qint64 residentAnonymousBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return -1;
}

} // namespace

class RoadLongNotesLibrary : public RoadTest {
protected:
    // A feed whose episodes carry notes of `length` (12 MB in two shapes and 1 MB with long
    // notes; all of `length` otherwise), each with its sound.
    PodcastFeed* feedWithNotes(const QString& title, bool longNotes)
    {
        PodcastFeed* feed = app().findOrCreateFeed(title);
        const qsizetype lengths[] = {kTwelveMegabytes, kTwelveMegabytes, 1024 * 1024, kShortNotes};
        int order = 0;
        for (const qsizetype length : lengths) {
            const qsizetype notes = longNotes ? length : kShortNotes;
            Episode* episode = addEpisode(feed, QStringLiteral("%1 %2").arg(title).arg(order), order);
            episode->setEpisodeDescription(order % 2 == 0 ? RoadFixture::longShowNotes(notes) : oneParagraph(notes));
            ++order;
        }
        context().save();
        return feed;
    }
};

// Copy Link of a feed whose episodes carry 12 MB and 1 MB of notes writes the feed's document
// (about 26 MB) afresh, and the window answers meanwhile as it does for the same feed with short
// notes: the main thread never waits on a lock held across the document's writing.
TEST_F(RoadLongNotesLibrary, CopyLinkOfAFeedWithLongNotesHoldsTheWindowNoLongerThanWithShortNotes)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* longFeed = feedWithNotes(QStringLiteral("Long Notes"), true);
    PodcastFeed* shortFeed = feedWithNotes(QStringLiteral("Short Notes"), false);
    MainWindow& main = *mainWindow();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    // The longest hold from the click until the document is written and the window has drawn
    // what changed, in the main thread's processor time; what else was measured goes into
    // `seen`, which every failure prints.
    std::string seen;
    const auto copyLink = [&](PodcastFeed* feed) {
        app().setSelectedFeedID(feed->id());
        settle();
        main.grab();
        TestSupport::await(app().feedWritesFinished());
        clipboard.clear();
        TestSupport::MainThreadHolds probe;
        probe.start();
        main.feedDetail().header().copyLinkButton().click();
        bool written = false;
        [](AppController& app, bool& done) -> QCoro::Task<> {
            co_await app.feedWritesFinished();
            done = true;
        }(app(), written);
        const bool done = runUntil([&] { return written && clipboard.text().has_value(); });
        settle();
        // Stopped before anything the test itself does: grabbing the window renders all of it
        // at once, tens of milliseconds on a busy machine, which no turn of the program costs
        // (its window repaints what changed, in the turns measured).
        const double held = probe.stop();
        seen += QStringLiteral("\n  %1: processor %2 ms, wall %3 ms, asleep %4 ms%5")
                    .arg(feed->title())
                    .arg(held, 0, 'f', 2)
                    .arg(probe.longestWallMs(), 0, 'f', 2)
                    .arg(probe.longestAsleepMs(), 0, 'f', 2)
                    .arg(done ? QString()
                              : QStringLiteral(" (not done: written %1, copied %2)")
                                    .arg(written)
                                    .arg(clipboard.text().has_value()))
                    .toStdString();
        EXPECT_TRUE(done) << seen;
        EXPECT_TRUE(clipboard.text().value_or(QString()).endsWith(feed->feedFileName()))
            << clipboard.text().value_or(QString()).toStdString();
        return held;
    };
    // A thread's processor time on a busy machine also counts moments its processor was taken
    // away, so the pair is tried again, up to three times: a wait on a lock held across the
    // document's writing holds the window in every try.
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const double twin = copyLink(shortFeed);
        const double notes = copyLink(longFeed);
        held = notes > 1.2 * twin + 10.0 || notes > 50.0;
    }
    EXPECT_FALSE(held) << "Copy Link held the window longer with long notes, or longer than 50 ms, in every try:"
                       << seen;
}

// Building the document of a feed with 12 MB notes on the thread pool frees tens of megabytes
// there; they are given back to the system soon after, so the program stays the size it is with
// short notes (each wake-up of the window costs more, on some machines, the more it holds).
TEST_F(RoadLongNotesLibrary, CopyLinkOfAFeedWithLongNotesGivesBackWhatItsDocumentWasBuiltFrom)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = feedWithNotes(QStringLiteral("Long Notes"), true);
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    // What is resident before the document is built, without what earlier work left free.
    malloc_trim(0);
    const qint64 before = residentAnonymousBytes();
    ASSERT_GT(before, 0);
    // Changed notes make the next Copy Link build the document again.
    feed->episodes().front()->setEpisodeDescription(RoadFixture::longShowNotes(kTwelveMegabytes) + QLatin1Char('.'));
    context().save();
    const int releases = Platform::finishedMemoryReleases();
    mainWindow()->feedDetail().header().copyLinkButton().click();
    TestSupport::await(app().feedWritesFinished());
    ASSERT_TRUE(clipboard.text().value_or(QString()).endsWith(feed->feedFileName()));
    // The release waits for a few quiet seconds; the bound only ends a test that would wait forever.
    const bool released = runUntil([&] { return Platform::finishedMemoryReleases() > releases; });
    const qint64 grown = residentAnonymousBytes() - before;
    EXPECT_TRUE(released) << "no memory was given back after the document was built";
    // The changed notes themselves (24 MB as text) stay with their episode.
    EXPECT_LT(grown, 40 * 1024 * 1024) << "grown by " << grown / 1024 / 1024 << " MiB";
}

// A publisher's long HTML notes in a feed's document follow every change: two episodes whose
// notes are the same text each resolve its relative link against their own page, and notes
// changed to text of the same length are served as changed, as podcast apps read the document.
TEST_F(RoadLongNotesLibrary, LongPublisherNotesAreServedAsTheyAreNowAndResolvedForEachEpisode)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Publisher Notes"));
    const auto paragraphs = [](QChar mark) {
        QString html = QStringLiteral("<p>Show notes, <a href=\"more/notes\">read on</a>.</p>\n");
        while (html.size() < 300 * 1024) {
            html += QStringLiteral("<p>We talk about <b>lathes</b> and turning %1 green wood.</p>\n").arg(mark);
        }
        return html;
    };
    const QString notes = paragraphs(QLatin1Char('a'));
    for (const char* page : {"https://one.example/episodes/1", "https://two.example/shows/2"}) {
        Episode* episode = addEpisode(feed, QString::fromLatin1(page), feed->episodes().size());
        RSSItemMetadata* metadata = context().insert(std::make_unique<RSSItemMetadata>());
        metadata->setGuid(QString::fromLatin1(page));
        metadata->setLink(QString::fromLatin1(page));
        metadata->setHtmlDescription(notes);
        metadata->setEpisode(episode);
    }
    context().save();
    const QString path = QDir(app().storage().rootDirectory()).filePath(feed->feedFileName());
    // The notes of each item as feedparser reads the served document, newest item first.
    const auto served = [&] {
        app().feedDidChange(feed);
        TestSupport::await(app().feedWritesFinished());
        const TestSupport::ProcessResult read = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, feedparser
d = feedparser.parse(sys.argv[1])
print(json.dumps({'bozo': bool(d.bozo), 'notes': [e.content[0].value for e in d.entries]}))
)"), path});
        EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        const QJsonObject document = QJsonDocument::fromJson(read.standardOutput).object();
        EXPECT_FALSE(document[QStringLiteral("bozo")].toBool());
        QStringList items;
        for (const QJsonValue item : document[QStringLiteral("notes")].toArray()) {
            items.append(item.toString());
        }
        return items;
    };
    QStringList items = served();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].startsWith(QStringLiteral("<p>Show notes, <a href=\"https://two.example/shows/more/notes\">")))
        << items[0].left(200).toStdString();
    EXPECT_TRUE(items[1].startsWith(QStringLiteral("<p>Show notes, <a href=\"https://one.example/episodes/more/notes\">")))
        << items[1].left(200).toStdString();

    // The older episode's notes become other words of the same length.
    const QString changed = paragraphs(QLatin1Char('b'));
    ASSERT_EQ(changed.size(), notes.size());
    Episode* older = context().fetch<Episode>([](const Episode& episode) {
        return episode.title() == QStringLiteral("https://one.example/episodes/1");
    }).front();
    older->rssMetadata()->setHtmlDescription(changed);
    context().save();
    items = served();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[1].contains(QStringLiteral("turning b green wood"))) << items[1].left(300).toStdString();
    EXPECT_FALSE(items[1].contains(QStringLiteral("turning a green wood")));
    EXPECT_TRUE(items[0].contains(QStringLiteral("turning a green wood")));
}
