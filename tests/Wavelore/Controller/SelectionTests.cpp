#include "ControllerFixture.h"

#include "Wavelore/Models/ChannelSubscription.h"

using namespace Wavelore;
using ControllerFixture::ControllerTest;

namespace {

// Two feeds in display order: "Alpha" with an older and a newer episode (stored newer first),
// "Beta" with one episode whose description alone holds "zebra".
class Selection : public ControllerTest {
protected:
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
        app.setSelectedEpisodeIDs(ids);
        EXPECT_EQ(app.selectedFeed(feeds), c.expectedFeed) << c.name;
        EXPECT_EQ(app.selectedEpisode(feeds), c.expectedEpisode) << c.name;
    }
    EXPECT_EQ(app.selectedFeed({}), nullptr);
    EXPECT_EQ(app.selectedEpisode({}), nullptr);
}

TEST_F(Selection, ValidateSelectionPicksTheFirstFeedAndForgetsDeletedObjects)
{
    AppController& app = *controller;
    app.validateSelection(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());

    // A live feed that is not listed stays selected.
    app.setSelectedFeedID(beta->id());
    app.validateSelection({alpha});
    EXPECT_EQ(app.selectedFeedID(), beta->id());

    // A deleted one does not: the window shows the first feed, so imports must go there too.
    app.setSelectedEpisodeIDs({betaOnly->id(), alphaOld->id()});
    context().remove(beta);
    app.validateSelection({alpha});
    EXPECT_EQ(app.selectedFeedID(), alpha->id());
    EXPECT_EQ(app.selectedEpisodeIDs(), (QSet<QUuid>{alphaOld->id()}));

    app.setSelectedFeedID(std::nullopt);
    app.validateSelection({});
    EXPECT_FALSE(app.selectedFeedID());
}

TEST_F(Selection, PickingASearchResultSelectsItsFeedDeterministically)
{
    AppController& app = *controller;
    app.setSelectedFeedID(alpha->id());
    app.setSelectedEpisodeIDs({betaOnly->id()});
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), beta->id());

    // Episodes of both feeds: the first in display order wins, whatever the set's order.
    app.setSelectedEpisodeIDs({betaOnly->id(), alphaOld->id()});
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());

    app.setSelectedEpisodeIDs({QUuid::createUuid()});
    app.selectFeedOfSelectedEpisode(feeds);
    EXPECT_EQ(app.selectedFeedID(), alpha->id());
}

TEST_F(Selection, FeedRowSubtitles)
{
    AppController& app = *controller;
    PodcastFeed* empty = addFeed(QStringLiteral("Empty"));
    auto enabled = std::make_unique<ChannelSubscription>();
    enabled->setIsEnabled(true);
    context().insert(std::move(enabled))->setFeed(alpha);
    auto disabled = std::make_unique<ChannelSubscription>();
    context().insert(std::move(disabled))->setFeed(beta);
    beta->setIsOnline(true);

    EXPECT_EQ(app.feedRowSubtitle(*empty), QStringLiteral("0 episodes"));
    EXPECT_EQ(app.feedRowSubtitle(*alpha), QStringLiteral("2 episodes · Auto-sync"));
    EXPECT_EQ(app.feedRowSubtitle(*beta), QStringLiteral("1 episode · Online"));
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
    const std::vector<Case> cases = {
        {QStringLiteral("zebra"), {{alpha, {alphaOld}}, {beta, {betaOnly}}}},
        {QStringLiteral("crossing"), {{beta, {betaOnly}}}},
        {QStringLiteral("ALPHA"), {{alpha, {alphaNew, alphaOld}}}},
        {QStringLiteral("nowhere"), {}},
    };
    for (const Case& c : cases) {
        const std::vector<FeedSearchResult> results = app.searchEpisodes(c.query, feeds);
        ASSERT_EQ(results.size(), c.expected.size()) << c.query.toStdString();
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].feed, c.expected[i].first);
            EXPECT_EQ(results[i].episodes, c.expected[i].second);
        }
    }
}
