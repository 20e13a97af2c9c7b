#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/Sidebar/FeedListModel.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// Two feeds of two episodes each, shown in the program's main window.
class RoadSelection : public RoadTest {
protected:
    MainWindow& startWithTwoFeeds()
    {
        preferences.setHasCompletedOnboarding(true);
        alpha = addFeed(QStringLiteral("Alpha"), 0);
        beta = addFeed(QStringLiteral("Beta"), 1);
        addEpisode(alpha, QStringLiteral("Alpha new"), 5);
        alphaOld = addEpisode(alpha, QStringLiteral("Alpha old"), 1);
        addEpisode(beta, QStringLiteral("Beta new"), 4);
        betaOld = addEpisode(beta, QStringLiteral("Beta old"), 2);
        context().save();
        startProgram();
        MainWindow& window = *mainWindow();
        window.resize(1280, 780);
        settle();
        return window;
    }

    PodcastFeed* alpha = nullptr;
    PodcastFeed* beta = nullptr;
    Episode* alphaOld = nullptr;
    Episode* betaOld = nullptr;
};

// Clicks the row as a person does, in the middle of its drawn rectangle.
void clickRow(QListView& list, int row)
{
    const QModelIndex index = list.model()->index(row, 0);
    list.scrollTo(index);
    const QRect rect = list.visualRect(index);
    ASSERT_TRUE(rect.isValid()) << "row " << row << " is not drawn";
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
}

// The titles of the episodes the episode list draws highlighted.
QStringList highlightedTitles(const EpisodeListView& view)
{
    QStringList titles;
    for (const QModelIndex& index : view.list().selectionModel()->selectedIndexes()) {
        titles << index.data(Qt::DisplayRole).toString();
    }
    return titles;
}

QString paneTitle(const EpisodeDetailView& pane)
{
    const Episode* shown = pane.presenter().episode();
    return pane.showsPlaceholder() || !shown ? QString() : shown->title();
}

} // namespace

// A person selects an episode of one feed, then clicks another feed: the pane shows only what
// the list highlights, and the pane's trash deletes only that; after a deletion both move on to
// the same episode.
TEST_F(RoadSelection, ThePaneShowsAndDeletesOnlyWhatTheListHighlightsAfterAnotherFeedIsClicked)
{
    MainWindow& window = startWithTwoFeeds();
    Sidebar& sidebar = window.sidebar();
    EpisodeListView& list = window.feedDetail().episodeList();
    EpisodeDetailView& pane = window.episodePane();

    clickRow(sidebar.list(), sidebar.model().rowOf(alpha->id()));
    ASSERT_TRUE(runUntil([&] { return list.model().feedID() == alpha->id(); }));
    clickRow(list.list(), list.model().rowOfEpisode(alphaOld->id()));
    ASSERT_TRUE(runUntil([&] { return paneTitle(pane) == QStringLiteral("Alpha old"); })) << paneTitle(pane).toStdString();
    EXPECT_EQ(highlightedTitles(list), QStringList{QStringLiteral("Alpha old")});

    clickRow(sidebar.list(), sidebar.model().rowOf(beta->id()));
    ASSERT_TRUE(runUntil([&] { return list.model().feedID() == beta->id(); }));
    settle();
    const QString shown = paneTitle(pane);
    const QStringList highlighted = highlightedTitles(list);
    EXPECT_NE(shown, QStringLiteral("Alpha old"));
    if (shown.isEmpty()) {
        EXPECT_TRUE(highlighted.isEmpty()) << highlighted.join(u'|').toStdString();
    } else {
        EXPECT_EQ(highlighted.join(u'|').toStdString(), shown.toStdString());
    }

    // The pane's trash asks about, and deletes, the episode the list highlights, if any.
    QAction* trash = pane.toolbarAction(QStringLiteral("delete"));
    ASSERT_NE(trash, nullptr);
    if (trash->isVisible()) {
        trash->trigger();
        settle();
    }
    const auto betaHolds = [&](const QString& title) {
        return std::any_of(beta->episodes().begin(), beta->episodes().end(),
                           [&](const Episode* episode) { return episode->title() == title; });
    };
    for (const QString& title : highlighted) {
        EXPECT_TRUE(runUntil([&] { return !betaHolds(title); }))
            << title.toStdString() << " was highlighted and confirmed, yet kept";
    }
    EXPECT_NE(context().object<Episode>(alphaOld->id()), nullptr) << "an episode no list highlights was deleted";

    // With the highlighted episode gone, the highlight and the pane move on together.
    ASSERT_TRUE(runUntil([&] { return paneTitle(pane) == QStringLiteral("Beta old"); })) << paneTitle(pane).toStdString();
    EXPECT_EQ(highlightedTitles(list).join(u'|').toStdString(), "Beta old");
}

// "Deselect All Episodes" leaves nothing highlighted, and clicking a search result of another
// feed selects that result and shows its feed: the list's highlight never takes back what the
// person chose.
TEST_F(RoadSelection, DeselectingAllOrClickingASearchResultElsewhereIsNotOverruledByTheList)
{
    MainWindow& window = startWithTwoFeeds();
    Sidebar& sidebar = window.sidebar();
    FeedDetailView& detail = window.feedDetail();
    EpisodeListView& list = detail.episodeList();
    EpisodeDetailView& pane = window.episodePane();
    const auto chooseAlphaOld = [&] {
        clickRow(sidebar.list(), sidebar.model().rowOf(alpha->id()));
        ASSERT_TRUE(runUntil([&] { return list.model().feedID() == alpha->id(); }));
        clickRow(list.list(), list.model().rowOfEpisode(alphaOld->id()));
        ASSERT_TRUE(runUntil([&] { return paneTitle(pane) == QStringLiteral("Alpha old"); }))
            << paneTitle(pane).toStdString();
    };

    chooseAlphaOld();
    QApplication::setActiveWindow(&window);
    list.list().setFocus();
    settle();
    QAction* deselectAll = nullptr;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Deselect All Episodes")) {
            deselectAll = action;
        }
    }
    ASSERT_NE(deselectAll, nullptr);
    ASSERT_TRUE(deselectAll->isEnabled());
    deselectAll->trigger();
    settle();
    EXPECT_EQ(highlightedTitles(list), QStringList{});

    chooseAlphaOld();
    detail.searchField().setText(QStringLiteral("Beta"));
    ASSERT_TRUE(runUntil([&] { return detail.searchResults().model().showsCurrentQuery(); }));
    settle();
    ASSERT_TRUE(detail.showsSearchResults());
    QListView& results = detail.searchResults().list();
    int resultRow = -1;
    for (int row = 0; row < results.model()->rowCount(); ++row) {
        if (results.model()->index(row, 0).data(Qt::DisplayRole).toString() == QStringLiteral("Beta old")) {
            resultRow = row;
        }
    }
    ASSERT_GE(resultRow, 0);
    clickRow(results, resultRow);
    settle();
    EXPECT_EQ(app().selectedEpisodeIDs(), QSet<QUuid>{betaOld->id()});
    EXPECT_EQ(paneTitle(pane), QStringLiteral("Beta old"));
    detail.searchField().clear();
    ASSERT_TRUE(runUntil([&] { return list.model().feedID() == beta->id(); }));
    settle();
    EXPECT_EQ(highlightedTitles(list), QStringList{QStringLiteral("Beta old")});
}
