// Files dropped on the main window, as a person sees them arrive: at every moment the window
// tells one story, the same count in the sidebar, the header and the list, and one whole episode
// pane showing an episode the list holds.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Sidebar/FeedListModel.h"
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

} // namespace

using RoadDrop = RoadTest;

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
    ASSERT_TRUE(runUntil([&] {
        return episodes().size() == 8 && app().pendingImports() == 0 &&
               program->processor().activeProcessingCount() == 0;
    }));
    settle();
    main.repaint();
    EXPECT_GT(drawn.paints, 0);
    EXPECT_TRUE(drawn.seen.isEmpty()) << drawn.seen.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(main.feedDetail().header().countLabel().text(), QStringLiteral("8 episodes"));
}
