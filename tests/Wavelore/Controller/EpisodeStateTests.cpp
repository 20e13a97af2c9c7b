/*
 * Checks how the controller changes two states of an episode: being hidden from RSS, and having a
 * date on which it is deleted automatically. The fixture's clock moves only when a test advances
 * it, so dates are compared exactly. The hiding test also reads the feed document back from disk,
 * and both tests expect the controller to have saved its changes by the time a call returns.
 */
#include "Wavelore/Controller/ControllerFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

class EpisodeStateTest : public ControllerFixture::ControllerTest {
protected:
    // Titles as they stand in the written document, not in memory. Pending writes are finished
    // first, since a read before that could still find the previous document.
    QStringList feedTitles(const PodcastFeed& feed)
    {
        finishWrites();
        QStringList titles;
        for (const QJsonValue& entry : TestSupport::feedparserEntries(libraryPath(feed.feedFileName()))) {
            titles.append(entry[QStringLiteral("title")].toString());
        }
        return titles;
    }
};

TEST_F(EpisodeStateTest, HidingTakesEpisodesOutOfTheirFeedAndDropsTheReleaseDate)
{
    makeController();
    int releases = 0;
    PodcastFeed* feed = addFeed(QStringLiteral("Talks"));
    Episode* first = addEpisode(feed, QStringLiteral("First"));
    Episode* second = addEpisode(feed, QStringLiteral("Second"), 1);
    second->setIsHiddenFromRSS(true);
    second->setRssReleaseAt(clock.now().addDays(1));
    // Services are handed over at construction, so counting the reschedules takes a second
    // controller. The feed and episodes live in the context and outlast the swap.
    controller.reset();
    auto made = services();
    made.scheduleRSSRelease = [&releases] { ++releases; };
    controller = std::make_unique<AppController>(made);
    controller->saveContext();
    // Without this step a timestamp set during setup would equal one set by the call, and the
    // checks on updatedAt could not tell them apart.
    clock.advance(std::chrono::hours(1));

    // One episode changes and one already has the wanted state; the whole call reschedules once,
    // not once per episode.
    controller->setHiddenFromRSS({first, second}, true);
    EXPECT_TRUE(first->isHiddenFromRSS());
    EXPECT_EQ(first->updatedAt(), clock.now());
    EXPECT_EQ(feed->updatedAt(), clock.now());
    // Already hidden: its pending release stays as it was.
    EXPECT_TRUE(second->rssReleaseAt());
    EXPECT_NE(second->updatedAt(), clock.now());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(feedTitles(*feed), QStringList());

    // Showing an episode again clears its pending release and reschedules, which brings the count
    // to the 2 still found at the end.
    controller->setHiddenFromRSS({second}, false);
    EXPECT_FALSE(second->rssReleaseAt());
    EXPECT_EQ(feedTitles(*feed), QStringList{QStringLiteral("Second")});

    // Nothing differs: nothing is written, nothing rescheduled.
    const QDateTime before = feed->updatedAt();
    clock.advance(std::chrono::hours(1));
    controller->setHiddenFromRSS({first}, true);
    EXPECT_EQ(feed->updatedAt(), before);
    EXPECT_EQ(releases, 2);
}

TEST_F(EpisodeStateTest, AutoDeleteFollowsThePolicyAndKeepsADateUnlessReset)
{
    makeController();
    Episode* episode = addEpisode(addFeed(QStringLiteral("Talks")), QStringLiteral("Talk"));
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    preferences.setAutoDeleteRetentionDays(7);
    const QDateTime kept = clock.now().addDays(2);
    episode->setExpiresAt(kept);

    // The last argument asks for a reset: with false the date 2 days ahead stays, with true it
    // becomes 7 days from now.
    controller->setAutoDelete(*episode, true, false);
    EXPECT_EQ(episode->expiresAt(), kept);
    controller->setAutoDelete(*episode, true, true);
    EXPECT_EQ(episode->expiresAt(), clock.now().addDays(7));
    controller->setAutoDelete(*episode, false, false);
    EXPECT_FALSE(episode->autoDeleteEnabled());
    EXPECT_FALSE(episode->expiresAt());
    // Switching off cleared the date, so there is none to keep and even a call without reset sets
    // a new one.
    controller->setAutoDelete(*episode, true, false);
    EXPECT_EQ(episode->expiresAt(), clock.now().addDays(7));

    // A hand-edited retention of 0 days must not make the episode due at once.
    preferences.setAutoDeleteRetentionDays(0);
    controller->setAutoDelete(*episode, true, true);
    EXPECT_EQ(episode->expiresAt(), clock.now().addDays(1));

    // Under the count policy age does not matter: auto-delete stays on, but the date left by the
    // step above is cleared.
    preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
    controller->setAutoDelete(*episode, true, true);
    EXPECT_TRUE(episode->autoDeleteEnabled());
    EXPECT_FALSE(episode->expiresAt());
    EXPECT_FALSE(context().hasChanges());
}

} // namespace
