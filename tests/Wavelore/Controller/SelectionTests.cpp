/*
 * Checks how the controller keeps a selection and how it searches episodes. The selection is held
 * as ids, one optional feed and a set of episodes, and is turned into objects only against the
 * list of feeds the caller passes in. The tests therefore cover ids that are unknown, belong to
 * another feed or outlive their object. Searches run both directly, with object pointers as the
 * result, and in the background, with ids as the result, and the two must agree. The background
 * search also keeps a prepared copy of each episode's texts, whose reuse and renewal are tested.
 */
#include "ControllerFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"

#include <map>
#include <optional>

using namespace Wavelore;
using ControllerFixture::ControllerTest;

namespace {

// Two feeds in display order: "Alpha" with an older and a newer episode (stored newer first),
// "Beta" with one episode whose description alone holds "zebra".
class Selection : public ControllerTest {
protected:
    // The second argument of addFeed() gives the display order and the third of addEpisode() the
    // day. Since alphaNew is added first, it is the first stored episode of its feed, which the
    // fallback cases below rely on.
    void SetUp() override
    {
        makeController();
        alpha = addFeed(QStringLiteral("Alpha"), 0);
        beta = addFeed(QStringLiteral("Beta"), 1);
        alphaNew = addEpisode(alpha, QStringLiteral("Alpha new"), 5);
        alphaOld = addEpisode(alpha, QStringLiteral("Alpha old"), 1);
        betaOnly = addEpisode(beta, QStringLiteral("Beta only"), 3);
        betaOnly->setEpisodeDescription(QStringLiteral("A talk about the Zebra crossing"));
        feeds = {alpha, beta};
    }

    PodcastFeed* alpha = nullptr;
    PodcastFeed* beta = nullptr;
    Episode* alphaNew = nullptr;
    Episode* alphaOld = nullptr;
    Episode* betaOnly = nullptr;
    // The list that callers hand to the controller, in display order. It holds plain pointers, so
    // a test that removes a feed passes a shorter list such as {alpha} from then on.
    std::vector<PodcastFeed*> feeds;
};

} // namespace

TEST_F(Selection, SelectedFeedAndEpisodeFallBackSensibly)
{
    struct Case {
        const char* name;
        std::optional<QUuid> feed;
        QList<Episode*> episodes;
        PodcastFeed* expectedFeed;
        Episode* expectedEpisode;
    };
    const QUuid gone = QUuid::createUuid();
    // An absent or unknown feed falls back to the first listed one, and an episode set with
    // nothing from the chosen feed falls back to that feed's first stored episode. With alphaOld
    // selected while beta is the feed, the answer is thus betaOnly. Two selected episodes are the
    // exception: there is no single one to show, so the result is null and not a fallback.
    const std::vector<Case> cases = {
        {"nothing selected", std::nullopt, {}, alpha, alphaNew},
        {"unknown feed", gone, {}, alpha, alphaNew},
        {"second feed", beta->id(), {}, beta, betaOnly},
        {"episode of the feed", alpha->id(), {alphaOld}, alpha, alphaOld},
        {"episode of another feed", beta->id(), {alphaOld}, beta, betaOnly},
        {"two episodes", alpha->id(), {alphaOld, alphaNew}, alpha, nullptr},
    };
    AppController& app = *controller;
    for (const Case& c : cases) {
        app.setSelectedFeedID(c.feed);
        QSet<QUuid> ids;
        for (const Episode* episode : c.episodes) {
            ids.insert(episode->id());
        }
        // Both halves of the selection are set in every case, so none depends on what the case
        // before left behind.
        app.setSelectedEpisodeIDs(ids);
        EXPECT_EQ(app.selectedFeed(feeds), c.expectedFeed) << c.name;
        EXPECT_EQ(app.selectedEpisode(feeds), c.expectedEpisode) << c.name;
    }
    // The ids of the last case are still set here, but an empty list offers nothing to resolve
    // them against or to fall back on.
    EXPECT_EQ(app.selectedFeed({}), nullptr);
    EXPECT_EQ(app.selectedEpisode({}), nullptr);
}

TEST_F(Selection, ValidateSelectionPicksTheFirstFeedAndForgetsDeletedObjects)
{
    AppController& app = *controller;
    // Nothing is selected yet, so the first listed feed is taken.
    app.validateSelection(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());

    // A live feed that is not listed stays selected.
    app.setSelectedFeedID(beta->id());
    // Leaving beta out of the list while it still exists in the context separates being hidden
    // from being deleted; only deletion may move the selection.
    app.validateSelection({alpha});
    EXPECT_EQ(app.selectedFeedID(), beta->id());

    // A deleted one does not: the window shows the first feed, so imports must go there too.
    app.setSelectedEpisodeIDs({betaOnly->id(), alphaOld->id()});
    context().remove(beta);
    // The episode ids are checked one by one: betaOnly went with its feed and is dropped, while
    // alphaOld still exists and stays selected.
    app.validateSelection({alpha});
    EXPECT_EQ(app.selectedFeedID(), alpha->id());
    EXPECT_EQ(app.selectedEpisodeIDs(), (QSet<QUuid>{alphaOld->id()}));

    app.setSelectedFeedID(std::nullopt);
    // With no selection and no feed to pick, the selection stays empty.
    app.validateSelection({});
    EXPECT_FALSE(app.selectedFeedID());
}

TEST_F(Selection, PickingASearchResultSelectsItsFeedDeterministically)
{
    AppController& app = *controller;
    app.setSelectedFeedID(alpha->id());
    app.setSelectedEpisodeIDs({betaOnly->id()});
    // The search result lies in beta while alpha is the selected feed, so the selection has to
    // move.
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), beta->id());

    // Episodes of both feeds: the first in display order wins, whatever the set's order.
    app.setSelectedEpisodeIDs({betaOnly->id(), alphaOld->id()});
    // Beta is selected from the step before, so ending at alpha shows that the list's order
    // decides and not the current selection.
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());

    app.setSelectedEpisodeIDs({QUuid::createUuid()});
    // An id found in no listed feed leaves the selected feed as it was.
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());
}

TEST_F(Selection, FeedRowSubtitles)
{
    AppController& app = *controller;
    PodcastFeed* empty = addFeed(QStringLiteral("Empty"));
    auto enabled = std::make_unique<ChannelSubscription>();
    enabled->setIsEnabled(true);
    // The context takes over the object and returns the pointer through which the subscription is
    // tied to its feed. The second subscription below is never switched on, and its feed must not
    // show the auto-sync mark.
    context().insert(std::move(enabled))->setFeed(alpha);
    auto disabled = std::make_unique<ChannelSubscription>();
    context().insert(std::move(disabled))->setFeed(beta);
    beta->setIsOnline(true);

    EXPECT_EQ(app.feedRowSubtitle(*empty), QStringLiteral("0 episodes"));
    EXPECT_EQ(app.feedRowSubtitle(*alpha), QStringLiteral("2 episodes · Auto-sync"));
    EXPECT_EQ(app.feedRowSubtitle(*beta), QStringLiteral("1 episode · Online"));
    // While a feed syncs, this text replaces its whole subtitle, count included. The other feed's
    // row must not change.
    app.setSyncingFeedID(alpha->id());
    EXPECT_EQ(app.feedRowSubtitle(*alpha), QStringLiteral("Syncing…"));
    EXPECT_EQ(app.feedRowSubtitle(*beta), QStringLiteral("1 episode · Online"));
}

TEST_F(Selection, SearchGroupsMatchesByFeedInListOrder)
{
    AppController& app = *controller;
    alphaOld->setChannelName(QStringLiteral("The Zebra Channel"));
    struct Case {
        QString query;
        std::vector<std::pair<PodcastFeed*, std::vector<Episode*>>> expected;
    };
    // The query zebra matches alphaOld by its channel name and betaOnly by its description, so it
    // yields both feeds in list order. ALPHA shows that case is ignored, and nowhere that feeds
    // without a match are left out instead of being listed empty.
    const std::vector<Case> cases = {
        {QStringLiteral("zebra"), {{alpha, {alphaOld}}, {beta, {betaOnly}}}},
        {QStringLiteral("crossing"), {{beta, {betaOnly}}}},
        {QStringLiteral("ALPHA"), {{alpha, {alphaNew, alphaOld}}}},
        {QStringLiteral("nowhere"), {}},
    };
    const std::vector<QUuid> feedIDs{alpha->id(), beta->id()};
    for (const Case& c : cases) {
        const std::vector<FeedSearchResult> results = app.searchEpisodes(c.query, feeds);
        // Stops the test on a wrong count, because the loop below indexes the expected list by the
        // position of each result.
        ASSERT_EQ(results.size(), c.expected.size()) << c.query.toStdString();
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].feed, c.expected[i].first);
            EXPECT_EQ(results[i].episodes, c.expected[i].second);
        }
        // The same search run in the background finds the same, by id, with each row's snippet.
        const std::optional<std::vector<FoundFeed>> found =
            TestSupport::await(app.searchEpisodesInBackground(c.query, feedIDs, Platform::CancellationToken()));
        ASSERT_TRUE(found) << c.query.toStdString();
        ASSERT_EQ(found->size(), c.expected.size()) << c.query.toStdString();
        for (size_t i = 0; i < found->size(); ++i) {
            EXPECT_EQ((*found)[i].feedID, c.expected[i].first->id());
            ASSERT_EQ((*found)[i].episodes.size(), c.expected[i].second.size());
            for (size_t j = 0; j < (*found)[i].episodes.size(); ++j) {
                const Episode* expected = c.expected[i].second[j];
                EXPECT_EQ((*found)[i].episodes[j].episodeID, expected->id());
                // The snippet is compared with the one the episode makes for the same query, so
                // both ways of searching show the same text in a row.
                EXPECT_EQ((*found)[i].episodes[j].snippet, expected->searchSnippet(c.query));
            }
        }
    }
}

// A keystroke's search reads the searchable copy of each text kept with its episode: made on the
// thread pool by the first search, the same copy serves every later one until the text changes,
// and only that episode's copy is made again.
TEST_F(Selection, BackgroundSearchesReadTheTextsKeptWithEachEpisode)
{
    AppController& app = *controller;
    const std::vector<QUuid> feedIDs{alpha->id(), beta->id()};
    for (const Episode* episode : {alphaNew, alphaOld, betaOnly}) {
        // Neither creating an episode nor setting its description makes the copy; that waits for
        // the first search.
        EXPECT_EQ(episode->keptSearchTexts(), nullptr);
    }
    ASSERT_TRUE(TestSupport::await(
        app.searchEpisodesInBackground(QStringLiteral("zebra"), feedIDs, Platform::CancellationToken())));
    // Holding the shared pointers keeps the first copies alive for the whole test. A later copy
    // can therefore never land at the same address, which makes the pointer comparisons below a
    // sound test of whether a copy was made again.
    std::map<const Episode*, std::shared_ptr<const Episode::SearchTexts>> kept;
    for (const Episode* episode : {alphaNew, alphaOld, betaOnly}) {
        kept[episode] = episode->keptSearchTexts();
        ASSERT_NE(kept[episode], nullptr) << "kept after the first search";
        // A copy answers for one exact title, description, channel name and locale.
        EXPECT_TRUE(kept[episode]->isFor(episode->title(), episode->episodeDescription(), episode->channelName(),
                                         QLocale()));
    }

    // Runs a background search and flattens its groups into titles. A search without a result and
    // one without matches both come out as an empty list.
    const auto found = [&](const QString& query) {
        const std::optional<std::vector<FoundFeed>> groups =
            TestSupport::await(app.searchEpisodesInBackground(query, feedIDs, Platform::CancellationToken()));
        QStringList titles;
        for (const FoundFeed& group : groups.value_or(std::vector<FoundFeed>{})) {
            for (const FoundFeed::Found& episode : group.episodes) {
                titles.append(context().object<Episode>(episode.episodeID)->title());
            }
        }
        return titles;
    };
    EXPECT_EQ(found(QStringLiteral("crossing")), QStringList{QStringLiteral("Beta only")});
    for (const Episode* episode : {alphaNew, alphaOld, betaOnly}) {
        EXPECT_EQ(episode->keptSearchTexts(), kept[episode]) << "read again, not made again";
    }

    betaOnly->setEpisodeDescription(QStringLiteral("A talk about the pelican crossing"));
    // A copy left from the old description would still hold zebra, so finding nothing shows that
    // the change reached the search.
    EXPECT_EQ(found(QStringLiteral("zebra")), QStringList{});
    EXPECT_EQ(found(QStringLiteral("PELICAN")), QStringList{QStringLiteral("Beta only")});
    EXPECT_NE(betaOnly->keptSearchTexts(), kept[betaOnly]) << "made again for the new description";
    EXPECT_EQ(alphaNew->keptSearchTexts(), kept[alphaNew]);
    EXPECT_EQ(alphaOld->keptSearchTexts(), kept[alphaOld]);
}

// A cancelled search gives nothing; a feed deleted while a search runs drops out of its result.
TEST_F(Selection, BackgroundSearchesStopWhenCancelledAndLeaveDeletedFeedsOut)
{
    AppController& app = *controller;
    Platform::CancellationToken cancelled;
    cancelled.cancel();
    // A cancelled search gives no value at all, unlike a search without matches, which gives a
    // value holding an empty list.
    EXPECT_FALSE(TestSupport::await(
        app.searchEpisodesInBackground(QStringLiteral("alpha"), {alpha->id(), beta->id()}, cancelled)));

    // The pool is held so the feed goes while the search has been handed over and not yet answered.
    std::optional<TestSupport::ThreadPoolHold> busy(std::in_place);
    QCoro::Task<std::optional<std::vector<FoundFeed>>> running =
        app.searchEpisodesInBackground(QStringLiteral("a"), {alpha->id(), beta->id()}, Platform::CancellationToken());
    // The order matters: the search starts first, then the feed goes, and only then may the pool
    // work.
    context().remove(alpha);
    busy.reset();
    const std::optional<std::vector<FoundFeed>> found = TestSupport::await(std::move(running));
    ASSERT_TRUE(found);
    // The letter a occurs in the titles of both feeds, so a single group means that alpha was
    // dropped and not merely unmatched.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().feedID, beta->id());
}
