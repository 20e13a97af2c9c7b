#include "EpisodeFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

using namespace Wavelore;
using namespace EpisodeFixture;

namespace {

class RetentionTest : public EpisodeTest {
protected:
    // An episode with a file in its folder, published `day` days after a fixed date.
    Episode* addStoredEpisode(PodcastFeed* feed, const QString& title, int day, bool autoDelete = true)
    {
        Episode* episode = addEpisode(feed, title, day);
        // An episode with auto-delete off is what the tests call protected: neither policy may
        // remove it.
        episode->setAutoDeleteEnabled(autoDelete);
        putFile(*episode, QStringLiteral("audio.mp3"));
        return episode;
    }
    // The titles of the feed's episodes left, in stored order; each left one still has its file.
    QStringList remaining(const PodcastFeed* feed)
    {
        QStringList titles;
        for (const Episode* episode : feed->episodes()) {
            titles.append(episode->title());
            // A missing file fails the test without stopping it, so the list of titles is still
            // completed and compared by the caller.
            EXPECT_TRUE(QFileInfo::exists(pathIn(*episode, QStringLiteral("audio.mp3")))) << episode->title().toStdString();
        }
        return titles;
    }
};

} // namespace

TEST_F(RetentionTest, TheAgePolicyDeletesEpisodesWhoseExpiryHasPassed)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    struct Row {
        const char* title;
        std::optional<qint64> expiresInSeconds;
        bool autoDelete;
        bool processing;
    };
    // All rows share day 0, so only expiry, protection and processing can tell them apart. The
    // boundary is strict: an expiry one second in the past goes, one equal to the present moment
    // stays. The last two rows expired a day ago and are each spared for a single reason.
    const QList<Row> rows{{"expired a second ago", -1, true, false},
                          {"expires now", 0, true, false},
                          {"expires tomorrow", 86400, true, false},
                          {"no expiry", std::nullopt, true, false},
                          {"protected and expired", -86400, false, false},
                          {"expired but processing", -86400, true, true}};
    QList<QString> deletedFolders;
    for (const Row& row : rows) {
        Episode* episode = addStoredEpisode(feed, QString::fromLatin1(row.title), 0, row.autoDelete);
        if (row.expiresInSeconds) {
            episode->setExpiresAt(clock.now().addSecs(*row.expiresInSeconds));
        }
        if (row.processing) {
            processing.running.insert(episode->id());
        }
        // The folder's path is noted while the episode still exists, since the pass deletes the
        // episode it would have to be asked from.
        if (QString::fromLatin1(row.title) == QStringLiteral("expired a second ago")) {
            deletedFolders.append(folderOf(*episode));
        }
    }
    app.applyRetention();
    EXPECT_EQ(remaining(feed), (QStringList{QStringLiteral("expires now"), QStringLiteral("expires tomorrow"),
                                            QStringLiteral("no expiry"), QStringLiteral("protected and expired"),
                                            QStringLiteral("expired but processing")}));
    for (const QString& folder : deletedFolders) {
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    // The originals are pruned under either policy.
    EXPECT_EQ(processing.originalPrunes, 1);

    // The run ends; the next pass deletes it.
    processing.running.clear();
    // The clock has not moved between the passes. Only the emptied set of running work makes the
    // difference, so being spared for processing is a delay and not a lasting exemption.
    app.applyRetention();
    EXPECT_FALSE(remaining(feed).contains(QStringLiteral("expired but processing")));
    finishWrites();
}

TEST_F(RetentionTest, TheCountPolicyKeepsTheNewestUnprotectedEpisodesOfEachFeed)
{
    struct Case {
        const char* name;
        qint64 keepCount;
        QStringList kept;
    };
    // Stored order: a (day 3), b (day 1), c (day 2), d (day 2), p1 and p2 protected (days 0, 9).
    const QList<Case> cases{
        {"keep two: ties keep stored order", 2, {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("p1"),
                                                  QStringLiteral("p2"), QStringLiteral("busy")}},
        {"keep ten: fewer than the count", 10, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                 QStringLiteral("d"), QStringLiteral("p1"), QStringLiteral("p2"),
                                                 QStringLiteral("busy")}},
        {"keep zero: taken as one", 0, {QStringLiteral("a"), QStringLiteral("p1"), QStringLiteral("p2"),
                                        QStringLiteral("busy")}},
        {"keep negative: taken as one", -4, {QStringLiteral("a"), QStringLiteral("p1"), QStringLiteral("p2"),
                                             QStringLiteral("busy")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old controller goes before the feeds are removed and a new one is made after, so no
        // case starts with episodes or a controller of the one before.
        controller.reset();
        for (PodcastFeed* old : context().fetch<PodcastFeed>()) {
            context().remove(old);
        }
        AppController& app = makeEpisodeController();
        preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
        preferences.setAutoDeleteKeepCount(c.keepCount);
        PodcastFeed* feed = addFeed(QStringLiteral("Show"));
        addStoredEpisode(feed, QStringLiteral("a"), 3);
        addStoredEpisode(feed, QStringLiteral("b"), 1);
        addStoredEpisode(feed, QStringLiteral("c"), 2);
        addStoredEpisode(feed, QStringLiteral("d"), 2);
        addStoredEpisode(feed, QStringLiteral("p1"), 0, false);
        addStoredEpisode(feed, QStringLiteral("p2"), 9, false);
        // The oldest, but its processing runs: it is kept for now and still counts.
        processing.running = {addStoredEpisode(feed, QStringLiteral("busy"), -5)->id()};
        // Expiry dates are not the count policy's business.
        feed->episodes().front()->setExpiresAt(clock.now().addSecs(-60));
        // Another feed is counted on its own.
        PodcastFeed* other = addFeed(QStringLiteral("Other"));
        // Were the feeds counted together, x at day 0 would lose its place to a and c when two are
        // kept.
        addStoredEpisode(other, QStringLiteral("x"), 0);

        app.applyRetention();
        EXPECT_EQ(remaining(feed), c.kept);
        EXPECT_EQ(remaining(other), QStringList{QStringLiteral("x")});
        finishWrites();
    }
}

TEST_F(RetentionTest, SwitchingRetentionOnStartsAFreshPeriodUnderTheAgePolicyOnly)
{
    AppController& app = makeEpisodeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("One"));
    episode->setExpiresAt(clock.now().addSecs(-5));
    struct Case {
        const char* name;
        AutoDeletePolicy policy;
        qint64 days;
        bool on;
        std::optional<qint64> expiresInSeconds;
    };
    // The cases run in order on one episode. The first replaces an expiry already past with 30 *
    // 86400 seconds from now, and the third clears what the second set. The last therefore starts
    // with no expiry and shows that the count policy adds none.
    const QList<Case> cases{{"age, on", AutoDeletePolicy::age, 30, true, 30 * 86400},
                            {"age, a day count below one is one", AutoDeletePolicy::age, 0, true, 86400},
                            {"age, off", AutoDeletePolicy::age, 30, false, std::nullopt},
                            {"count, on", AutoDeletePolicy::count, 30, true, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.setAutoDeletePolicy(c.policy);
        preferences.setAutoDeleteRetentionDays(c.days);
        // Moving the clock gives each case its own present moment, so an expiry or update time
        // left from the case before cannot pass for a new one.
        clock.advance(std::chrono::seconds(7));
        app.setAutoDelete(*episode, c.on);
        EXPECT_EQ(episode->autoDeleteEnabled(), c.on);
        EXPECT_EQ(episode->expiresAt(), c.expiresInSeconds ? std::optional<QDateTime>(clock.now().addSecs(*c.expiresInSeconds))
                                                           : std::nullopt);
        EXPECT_EQ(episode->updatedAt(), clock.now());
    }
}
