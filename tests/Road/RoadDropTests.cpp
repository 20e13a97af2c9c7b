// Files dropped on the main window, as a person sees them arrive: at every moment the window
// tells one story, the same count in the sidebar, the header and the list, and one whole episode
// pane showing an episode the list holds. Episodes dropped on a feed row in the sidebar move into
// that feed, while feed rows dragged between rows still reorder the feeds.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Sidebar/FeedListModel.h"
#include "Wavelore/Views/Sidebar/FeedListView.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QDropEvent>
#include <QFormLayout>
#include <QLabel>
#include <QMimeData>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// The leading number of "8 episodes", "1 episode · Online".
int countIn(const QString& text)
{
    return text.section(QLatin1Char(' '), 0, 0).toInt();
}

// What is wrong with the window as it would be drawn now; empty when it tells one story.
QStringList disagreements(MainWindow& main)
{
    QStringList wrong;
    const int header = countIn(main.feedDetail().header().countLabel().text());
    const FeedListModel& feeds = main.sidebar().model();
    const int sidebar = feeds.rowCount() == 1 ? countIn(feeds.index(0).data(FeedListModel::SubtitleRole).toString())
                                              : -feeds.rowCount();
    const EpisodeListModel& rows = main.feedDetail().episodeList().model();
    QList<QUuid> listed;
    for (int row = 0; row < rows.rowCount(); ++row) {
        listed.append(rows.index(row).data(EpisodeListModel::IDRole).toUuid());
    }
    if (sidebar != header || header != listed.size()) {
        wrong << QStringLiteral("sidebar %1, header %2, list %3").arg(sidebar).arg(header).arg(listed.size());
    }
    EpisodeDetailView& pane = main.episodePane();
    if (pane.showsPlaceholder()) {
        return wrong;
    }
    if (const std::optional<QUuid> shown = pane.presenter().state().episodeID; !shown || !listed.contains(*shown)) {
        wrong << QStringLiteral("the pane shows an episode the list does not hold");
    }
    // Every row of the pane's details drawn, none left for a later turn.
    QFormLayout& form = *pane.metadataForm();
    for (int item = 0; item < form.count(); ++item) {
        if (QWidget* widget = form.itemAt(item)->widget(); widget && widget->isHidden()) {
            wrong << QStringLiteral("a detail of the pane is missing");
            break;
        }
    }
    for (QWidget* badge : pane.badgeRow()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (badge->isHidden()) {
            wrong << QStringLiteral("a badge of the pane is missing");
            break;
        }
    }
    return wrong;
}

// Looks at the window each time a part of it is drawn.
class DrawnStories : public QObject {
public:
    explicit DrawnStories(MainWindow& main) : m_main(main) { qApp->installEventFilter(this); }
    ~DrawnStories() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == &m_main) {
            ++paints;
            for (const QString& wrong : disagreements(m_main)) {
                if (!seen.contains(wrong)) {
                    seen.append(wrong);
                }
            }
        }
        return false;
    }

    int paints = 0;
    QStringList seen;

private:
    MainWindow& m_main;
};

// What each frame of the window shows, told apart at the window's update requests: the counts as
// last drawn in the sidebar's row, the header and the list, compared when the next frame begins.
// A part that was not drawn again in a frame still shows what it showed before.
class DrawnFrames : public QObject {
public:
    explicit DrawnFrames(MainWindow& main) : m_main(main) { qApp->installEventFilter(this); }
    ~DrawnFrames() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (watched == &m_main.feedDetail().header().countLabel()) {
                m_header = countIn(m_main.feedDetail().header().countLabel().text());
            } else if (watched == m_main.feedDetail().episodeList().list().viewport()) {
                m_list = m_main.feedDetail().episodeList().model().rowCount();
            }
        } else if (event->type() == QEvent::UpdateRequest && watched == &m_main) {
            noteFrame();
        }
        return false;
    }

    // Compares the frame on screen now; called at each frame's start and once at the end.
    void noteFrame()
    {
        const auto* rows = qobject_cast<const RowDelegate*>(m_main.sidebar().list().itemDelegate());
        const QStringList drawn = rows ? rows->linesAsDrawn(0) : QStringList();
        const int sidebar = drawn.size() >= 2 ? countIn(drawn.last()) : -1;
        if (sidebar < 0 || m_header < 0 || m_list < 0) {
            return;
        }
        ++frames;
        if (sidebar != m_header || m_header != m_list) {
            const QString wrong =
                QStringLiteral("drawn: sidebar %1, header %2, list %3").arg(sidebar).arg(m_header).arg(m_list);
            if (!seen.contains(wrong)) {
                seen.append(wrong);
            }
        }
    }

    int frames = 0;
    QStringList seen;

private:
    MainWindow& m_main;
    int m_header = -1;
    int m_list = -1;
};

// What became of a drag that entered the list at a point, moved there and let go.
struct DragOutcome {
    bool entered = false;
    int litRow = -1; // the row lit while the drag hovered
    bool dropped = false;
};

// Drags the data over the list to the point and lets go there, as a person's drag does: the view
// meets the drag's events, from its entering to its drop.
DragOutcome dragOnto(FeedListView& list, const QMimeData& data, QPoint at, Qt::DropActions actions)
{
    QWidget* viewport = list.viewport();
    DragOutcome outcome;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    outcome.entered = enter.isAccepted();
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    outcome.litRow = list.dropTargetRow();
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

// The middle of the row of that feed, where a person lets an episode go onto it.
QPoint middleOfRow(Sidebar& sidebar, const PodcastFeed* feed)
{
    return sidebar.list().visualRect(sidebar.model().index(sidebar.model().rowOf(feed->id()))).center();
}

QStringList feedOrder(const FeedListModel& model)
{
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row) {
        titles.append(model.index(row).data().toString());
    }
    return titles;
}

} // namespace

using RoadDrop = RoadTest;

// An episode dragged onto another feed's row, from the episode list or from another program as
// its id in text, moves into that feed, which is shown then; the row is lit while the drag
// hovers over it. Text that names no episode is refused and moves nothing. Feed rows dragged
// in the same list still land between rows and reorder the feeds.
TEST_F(RoadDrop, AnEpisodeDroppedOnAFeedRowMovesIntoThatFeedWhileFeedRowsStillReorder)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(3), RoadFixture::toneMp3(3, 660)});
    ASSERT_EQ(episodes().size(), 2u);
    PodcastFeed* home = episodes().front()->feed();
    ASSERT_NE(home, nullptr);
    PodcastFeed* garden = app().findOrCreateFeed(QStringLiteral("Garden Hours"));
    context().save();
    app().setSelectedFeedID(home->id());
    settle();
    MainWindow& main = *mainWindow();
    Sidebar& sidebar = main.sidebar();
    ASSERT_EQ(sidebar.model().rowCount(), 2);
    const EpisodeListModel& listed = main.feedDetail().episodeList().model();
    ASSERT_TRUE(runUntil([&] { return listed.rowCount() == 2; }));

    Episode* listedFirst = context().object<Episode>(listed.index(0).data(EpisodeListModel::IDRole).toUuid());
    ASSERT_NE(listedFirst, nullptr);
    Episode* other = episodes().front() == listedFirst ? episodes().back() : episodes().front();
    struct Case {
        const char* from;
        Episode* episode;
        std::function<QMimeData*(const Episode&)> dragged;
        Qt::DropActions actions;
    };
    const Case cases[] = {
        // A row of the episode list, as the list makes its drag.
        {"the episode list", listedFirst,
         [&](const Episode& episode) { return listed.mimeData({listed.index(listed.rowOfEpisode(episode.id()))}); },
         Qt::MoveAction | Qt::CopyAction},
        // Another program's drag of the id as plain text, in its own spelling.
        {"another program", other,
         [](const Episode& episode) {
             auto* data = new QMimeData;
             data->setText(episode.id().toString(QUuid::WithBraces));
             return data;
         },
         Qt::CopyAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        app().setSelectedFeedID(home->id());
        settle();
        const std::unique_ptr<QMimeData> data(c.dragged(*c.episode));
        ASSERT_NE(data, nullptr);
        const DragOutcome outcome = dragOnto(sidebar.list(), *data, middleOfRow(sidebar, garden), c.actions);
        EXPECT_TRUE(outcome.entered);
        EXPECT_EQ(outcome.litRow, sidebar.model().rowOf(garden->id())) << "the row was not lit under the drag";
        EXPECT_TRUE(outcome.dropped) << "the drop was refused";
        EXPECT_TRUE(runUntil([&] { return c.episode->feed() == garden; })) << "the episode stayed where it was";
        EXPECT_EQ(app().selectedFeedID(), std::optional<QUuid>(garden->id()));
        EXPECT_EQ(sidebar.list().dropTargetRow(), -1) << "the row stayed lit after the drop";
    }
    settle();
    EXPECT_EQ(garden->episodes().size(), 2u);
    EXPECT_EQ(main.feedDetail().header().titleLabel().text(), QStringLiteral("Garden Hours"));

    // Text that names no episode: lit while it hovers, refused, nothing moves.
    QMimeData junk;
    junk.setText(QStringLiteral("not an episode\n%1").arg(QUuid::createUuid().toString()));
    const DragOutcome refused = dragOnto(sidebar.list(), junk, middleOfRow(sidebar, home), Qt::CopyAction);
    EXPECT_FALSE(refused.dropped);
    settle();
    EXPECT_EQ(garden->episodes().size(), 2u);
    EXPECT_EQ(sidebar.list().dropTargetRow(), -1);

    // The first feed row dragged into the lower half of the second lands after it.
    const QStringList before = feedOrder(sidebar.model());
    const std::unique_ptr<QMimeData> row(sidebar.model().mimeData({sidebar.model().index(0)}));
    const QRect second = sidebar.list().visualRect(sidebar.model().index(1));
    const DragOutcome reordered =
        dragOnto(sidebar.list(), *row, QPoint(second.center().x(), second.bottom() - second.height() / 4),
                 Qt::MoveAction);
    EXPECT_EQ(reordered.litRow, -1) << "a feed row lit another as if it went into it";
    settle();
    EXPECT_EQ(feedOrder(sidebar.model()), (QStringList{before.value(1), before.value(0)}));
}

TEST_F(RoadDrop, EightDroppedFilesArriveWithOneCountAndOneWholePaneAtEveryMoment)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths.append(RoadFixture::toneMp3(3, 300 + 40 * i));
    }
    MainWindow& main = *mainWindow();
    settle();
    ASSERT_TRUE(RoadFixture::dropFiles(main, paths));

    // Checked whenever a part of the window is drawn: what it shows then is what a person sees.
    DrawnStories drawn(main);
    DrawnFrames frames(main);
    ASSERT_TRUE(runUntil([&] {
        return episodes().size() == 8 && app().pendingImports() == 0 &&
               program->processor().activeProcessingCount() == 0;
    }));
    settle();
    main.repaint();
    frames.noteFrame();
    EXPECT_GT(drawn.paints, 0);
    EXPECT_TRUE(drawn.seen.isEmpty()) << drawn.seen.join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(frames.frames, 0);
    EXPECT_TRUE(frames.seen.isEmpty()) << frames.seen.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(main.feedDetail().header().countLabel().text(), QStringLiteral("8 episodes"));
}
