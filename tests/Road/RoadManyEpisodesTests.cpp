// A library of thousands of episodes met as a person meets it: a whole feed's list selected and
// deleted at once. The window answers as it does for a feed of a few episodes.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"

#include "support/MainThreadHolds.h"

#include <QListView>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadManyEpisodes : public RoadTest {
protected:
    // A feed of that many episodes, each with its folder and sound file on disk as an imported
    // episode has them.
    PodcastFeed* feedOf(const QString& title, int count)
    {
        PodcastFeed* feed = addFeed(title, double(context().fetch<PodcastFeed>().size()));
        for (int i = 0; i < count; ++i) {
            Episode* episode = addEpisode(feed, QStringLiteral("%1, part %2").arg(title).arg(i), i);
            const QString folder = StorageLayout::episodeFolder(library.path(), feed->slug(), episode->id());
            QDir().mkpath(folder);
            TestSupport::writeFile(QDir(folder).filePath(QStringLiteral("audio.mp3")), "ID3");
        }
        return feed;
    }
    QStringList foldersOf(const PodcastFeed& feed) const
    {
        QStringList folders;
        for (const Episode* episode : feed.episodes()) {
            folders.append(StorageLayout::episodeFolder(library.path(), feed.slug(), episode->id()));
        }
        return folders;
    }

    // Selects the feed in the window, selects its whole list with Ctrl+A and deletes it with the
    // Delete key, the question answered yes; the longest hold from the selection until the list
    // is empty and the window drawn.
    double selectAllAndDelete(PodcastFeed& feed)
    {
        MainWindow& main = *mainWindow();
        app().setSelectedFeedID(feed.id());
        settle();
        main.grab();
        QListView& list = main.feedDetail().episodeList().list();
        TestSupport::MainThreadHolds holds;
        holds.start();
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
        settle();
        EXPECT_EQ(app().selectedEpisodeIDs().size(), feed.episodes().size());
        QTest::keyClick(&list, Qt::Key_Delete);
        EXPECT_TRUE(runUntil([&] { return feed.episodes().empty() && main.feedDetail().episodeList().showsPlaceholder(); }));
        settle();
        main.grab();
        return holds.stop();
    }
};

// In a library of 10,000 episodes, Ctrl+A and Delete on a feed of 5,000 hold the window no
// longer than 50 ms, or than the same on a feed of 50 episodes by 25 ms when the machine is busy,
// in one of two tries; every episode goes with its folder and the other feeds keep theirs.
TEST_F(RoadManyEpisodes, DeletingFiveThousandSelectedEpisodesHoldsTheWindowAsDeletingFiftyDoes)
{
    std::vector<PodcastFeed*> big;
    for (const QString& title : {QStringLiteral("Morning Lathe"), QStringLiteral("Evening Lathe")}) {
        big.push_back(feedOf(title, 5000));
    }
    std::vector<PodcastFeed*> small;
    for (const QString& title : {QStringLiteral("Short Talk"), QStringLiteral("Second Short Talk")}) {
        small.push_back(feedOf(title, 50));
    }
    context().save();
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    std::string tries;
    bool held = true;
    QStringList goneFolders;
    size_t rounds = 0;
    for (size_t round = 0; round < big.size() && held; ++round, ++rounds) {
        goneFolders += foldersOf(*small[round]) + foldersOf(*big[round]);
        const double twin = selectAllAndDelete(*small[round]);
        const double deleting = selectAllAndDelete(*big[round]);
        held = deleting > std::max(50.0, twin + 25.0);
        tries += " " + std::to_string(deleting) + " ms (its twin " + std::to_string(twin) + " ms);";
    }
    RecordProperty("tries", tries);
    EXPECT_FALSE(held) << "the window was held longer than 50 ms and its twin's by 25 ms in every try:" << tries;

    TestSupport::await(app().feedWritesFinished());
    for (const QString& folder : goneFolders) {
        ASSERT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
    size_t kept = 0;
    for (const PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        kept += feed->episodes().size();
        for (const QString& folder : foldersOf(*feed)) {
            ASSERT_TRUE(QFileInfo::exists(folder)) << folder.toStdString();
        }
    }
    EXPECT_EQ(kept, episodes().size());
    EXPECT_EQ(episodes().size(), 10100u - 5050u * rounds);
}
