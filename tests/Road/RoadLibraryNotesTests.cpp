// A library whose episodes carry long notes: the start-up load leaves the notes in the store, and
// they are read when something shows, serves or searches them.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"

#include <array>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// Seven notes of 1 to 25 MB, about 95 MB in all.
constexpr std::array<qsizetype, 7> kNoteMegabytes{25, 20, 16, 14, 12, 7, 1};

// Notes of about `bytes` characters in lines that differ; the last line names the episode, so
// a note served or searched whole shows it.
QString notesOf(qsizetype bytes, int episode)
{
    const QString line = QStringLiteral("A line of the episode's notes about lathes and chucks, number %1.\n");
    QString notes;
    notes.reserve(bytes + 128);
    for (int i = 0; notes.size() < bytes; ++i) {
        notes += line.arg(i);
    }
    return notes + QStringLiteral("Closing words of episode %1 walnutbowl%1").arg(episode);
}

} // namespace

class RoadLibraryNotes : public RoadTest {
protected:
    // One feed of seven episodes with the notes above.
    void fillLibrary()
    {
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(QStringLiteral("Long Notes"));
        made->setSlug(QStringLiteral("long-notes"));
        PodcastFeed* feed = context().insert(std::move(made));
        for (int e = 0; e < int(kNoteMegabytes.size()); ++e) {
            Episode* episode = addEpisode(feed, QStringLiteral("Episode %1").arg(e), e);
            episode->setEpisodeDescription(notesOf(kNoteMegabytes[size_t(e)] * 1000 * 1000, e));
            EpisodeChapters looked;
            looked.ownChaptersTaken = true;
            episode->setChapterList(looked);
        }
        context().save();
    }
};

// Once started, the notes the load left in the store reach every reader whole: the served feed
// carries each episode's last line, and a search finds a word only the end of the longest note holds.
TEST_F(RoadLibraryNotes, NotesLeftInTheStoreAtStartAreServedAndSearchedWhole)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    restart();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    const QByteArray served =
        servedFeedOnce(*feed, [](const QList<RoadFixture::ServedItem>& items) { return items.size() == int(kNoteMegabytes.size()); });
    for (int e = 0; e < int(kNoteMegabytes.size()); ++e) {
        EXPECT_TRUE(served.contains(QStringLiteral("Closing words of episode %1 walnutbowl%1").arg(e).toUtf8()))
            << "episode " << e;
    }
    const auto found = TestSupport::await(
        app().searchEpisodesInBackground(QStringLiteral("walnutbowl0"), {feed->id()}, Platform::CancellationToken()));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    ASSERT_EQ(found->front().episodes.size(), 1u);
    EXPECT_EQ(found->front().episodes.front().episodeID, feed->episodes().front()->id());
}
