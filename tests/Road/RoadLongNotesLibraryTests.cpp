// A library whose episodes carry notes of megabytes, met where the notes themselves are not on
// screen: copying the link of their feed, whose document is written afresh meanwhile. The window
// keeps answering as it does with short notes.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "support/MainThreadHolds.h"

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

    // The longest hold from the click until the document is written and the window drawn.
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
        EXPECT_TRUE(runUntil([&] { return written && clipboard.text().has_value(); }));
        settle();
        main.grab();
        const double held = probe.stop();
        EXPECT_TRUE(clipboard.text().value_or(QString()).endsWith(feed->feedFileName()))
            << clipboard.text().value_or(QString()).toStdString();
        return held;
    };
    // A thread's processor time on a busy machine also counts moments its processor was taken
    // away, so the pair is tried again, up to three times: a wait on a lock held across the
    // document's writing holds the window in every try.
    std::string tries;
    bool held = true;
    for (int round = 1; round <= 3 && held; ++round) {
        const double twin = copyLink(shortFeed);
        const double notes = copyLink(longFeed);
        held = notes > 1.2 * twin + 10.0 || notes > 50.0;
        tries += QStringLiteral(" %1 ms against %2;").arg(notes).arg(twin).toStdString();
    }
    EXPECT_FALSE(held) << "Copy Link held the window longer with long notes, or longer than 50 ms, in every try:"
                       << tries;
}
