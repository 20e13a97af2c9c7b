// What a person reads in the main window at its first size (1280×780): the episode pane, the
// episode list, the search results and the feed column's toolbar show their texts whole.
#include "Road/RoadFixture.h"

#include "Platform/Symbols.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

using namespace Wavelore;

namespace {

class RoadFirstSize : public RoadFixture::RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        // As the program does at start: the symbols take their room, and the player's buttons
        // show symbols rather than their titles.
        Platform::useFallbackIconTheme();
        preferences.setHasCompletedOnboarding(true);
    }

    Episode* addEpisode(PodcastFeed* feed, const QString& title, int daysAgo)
    {
        auto made = std::make_unique<Episode>();
        made->setTitle(title);
        made->setChannelName(QStringLiteral("Interface Days"));
        made->setSourceKindRaw(QStringLiteral("youtube"));
        made->setAudioFileName(QStringLiteral("audio.mp3"));
        made->setDurationSeconds(2714);
        made->setThumbnailAspectRatio(16.0 / 9);
        made->setPublishedAt(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
        Episode* episode = context().insert(std::move(made));
        episode->setFeed(feed);
        return episode;
    }

    // The main window at the size the program opens it with on a screen large enough for it
    // (the test screen is smaller, so the window was fitted to it), laid out.
    MainWindow& shownMainWindow()
    {
        MainWindow* window = mainWindow();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(runUntil([&] { return window->isVisible(); }));
        window->resize(1280, 780);
        EXPECT_TRUE(runUntil([&] { return window->centralWidget()->width() == 1280; }));
        settle();
        return *window;
    }

    // The pane's shown label whose text matches.
    static QLabel* labelShowing(const QWidget& pane, const std::function<bool(const QString&)>& matches)
    {
        for (QLabel* label : pane.findChildren<QLabel*>()) {
            if (label->isVisible() && matches(label->text())) {
                return label;
            }
        }
        return nullptr;
    }
};

// A row's lines, as the list's delegate draws them.
RowDelegate::DrawnText drawnRow(const QListView& list, int row)
{
    const auto* delegate = qobject_cast<const RowDelegate*>(list.itemDelegate());
    EXPECT_NE(delegate, nullptr);
    return delegate ? delegate->drawnText(list, list.model()->index(row, 0)) : RowDelegate::DrawnText{};
}

// The list's row that shows the episode of that title; -1 when none does.
int rowTitled(const QListView& list, const QString& title)
{
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        if (list.model()->index(row, 0).data().toString() == title) {
            return row;
        }
    }
    return -1;
}

// The most colourful colour among a widget's drawn pixels: the colour its text or bar is drawn in
// on a grey or white ground.
QColor strongestColour(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    QColor strongest(Qt::gray);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.hsvSaturation() > strongest.hsvSaturation()) {
                strongest = colour;
            }
        }
    }
    return strongest;
}

std::string joined(const QStringList& lines) { return lines.join(QStringLiteral(" | ")).toStdString(); }

} // namespace

// The low-allowance card at the sidebar's foot draws its bar in the yellow of its "% left": the
// two read as one warning, not as a yellow word over a bar in the desktop's accent colour.
TEST_F(RoadFirstSize, TheLowAllowanceCardDrawsItsBarInTheYellowOfItsShareLeft)
{
    // The chapter service reports 95 of 100 tokens used: 5 % left.
    startProgram();
    MainWindow& main = shownMainWindow();
    ChapterUsageCard& card = main.sidebar().usageCard();
    ASSERT_TRUE(runUntil([&] { return card.isVisible(); })) << "the card did not show";
    settle();
    ASSERT_EQ(card.leftLabel().text(), QStringLiteral("5% left"));
    const QColor word = strongestColour(card.leftLabel());
    const QColor bar = strongestColour(card.bar());
    ASSERT_GT(word.hsvSaturation(), 100) << "the share left is not drawn in a colour: " << word.name().toStdString();
    ASSERT_GT(bar.hsvSaturation(), 100) << "the bar is not drawn in a colour: " << bar.name().toStdString();
    const int apart = std::abs(word.hsvHue() - bar.hsvHue());
    EXPECT_LE(std::min(apart, 360 - apart), 15)
        << "the word is drawn in " << word.name().toStdString() << ", the bar in " << bar.name().toStdString();
}

// A long title, a long link and "Hidden from RSS until <date> <time>" wrap inside the pane;
// nothing makes the pane scroll sideways, so the release time can be read.
TEST_F(RoadFirstSize, TheEpisodePaneWrapsALongTitleAndTheReleaseTimeWithoutScrollingSideways)
{
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Conference Talks"));
    const QString title = QStringLiteral("Keyboard First: Building Menus, Dialogs and Toolbars Everyone Can Reach "
                                         "Without a Mouse, Told Through Three Redesigns");
    Episode* episode = addEpisode(feed, title, 1);
    episode->setYoutubeURL(
        QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLinterfacedays2025talks&index=12"));
    episode->setExpiresAt(QDateTime::currentDateTimeUtc().addDays(2));
    episode->setIsHiddenFromRSS(true);
    episode->setRssReleaseAt(QDateTime::currentDateTimeUtc().addDays(3));
    context().save();
    app().setSelectedFeedID(feed->id());
    app().setSelectedEpisodeIDs({episode->id()});
    MainWindow& window = shownMainWindow();
    EpisodeDetailView& pane = window.episodePane();

    QLabel* shownTitle = nullptr;
    QLabel* release = nullptr;
    ASSERT_TRUE(runUntil([&] {
        shownTitle = labelShowing(pane, [&](const QString& text) { return text == title; });
        release = labelShowing(pane, [](const QString& text) { return text.startsWith(QLatin1String("Hidden from RSS until ")); });
        return shownTitle && release;
    }));
    QScrollArea* scroll = nullptr;
    for (QWidget* up = shownTitle->parentWidget(); up && !scroll; up = up->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(up);
    }
    ASSERT_NE(scroll, nullptr) << "the details scroll";
    settle();
    QWidget* viewport = scroll->viewport();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "the pane scrolls sideways";

    for (QLabel* label : {shownTitle, release}) {
        const QRect within(label->mapTo(viewport, QPoint(0, 0)), label->size());
        EXPECT_GE(within.left(), 0) << label->text().toStdString();
        EXPECT_LE(within.right(), viewport->width() - 1)
            << label->text().toStdString() << " runs past the pane's edge: " << within.right() << " of "
            << viewport->width();
        // Every wrapped line has room: the label is as tall as its text at its width.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    EXPECT_GE(shownTitle->height(), 2 * shownTitle->fontMetrics().lineSpacing()) << "the long title wraps";
}

// The list's rows are as wide as its viewport, with or without a scroll bar beside them, and
// after the column was wider: the trailing symbol of every row is drawn inside the list.
TEST_F(RoadFirstSize, EpisodeRowsKeepTheirTrailingSymbolInsideTheListAfterTheColumnNarrows)
{
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Conference Talks"));
    for (int day = 1; day <= 16; ++day) {
        addEpisode(feed, QStringLiteral("Talk %1: what we learned").arg(day), day);
    }
    context().save();
    MainWindow& window = shownMainWindow();
    // Laid out while the window is wider (as at an earlier start), then at its first size.
    window.resize(1700, 780);
    settle();
    app().setSelectedFeedID(feed->id());
    QListView& list = window.feedDetail().episodeList().list();
    ASSERT_TRUE(runUntil([&] { return list.model()->rowCount() == 16 && list.visualRect(list.model()->index(0, 0)).isValid(); }));
    settle();
    window.resize(1280, 780);
    ASSERT_TRUE(runUntil([&] { return list.verticalScrollBar()->isVisible(); })) << "sixteen rows need a scroll bar";
    settle();

    EXPECT_FALSE(list.horizontalScrollBar()->isVisible()) << "the list scrolls sideways";
    const int viewportWidth = list.viewport()->width();
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QRect rect = list.visualRect(list.model()->index(row, 0));
        EXPECT_LE(rect.right(), viewportWidth - 1) << "row " << row << " is wider than the list";
        const RowDelegate::DrawnText drawn = drawnRow(list, row);
        EXPECT_LE(drawn.title.right(), viewportWidth - 1) << "row " << row;
    }
}

// In the search results a long title takes two lines and is then cut; a description that
// alone matches shows as a snippet of up to two lines; each row is tall enough for its lines.
TEST_F(RoadFirstSize, SearchResultsShowTitlesAndSnippetsOnUpToTwoLines)
{
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Morning News"));
    const QString longTitle =
        QStringLiteral("Street trees, white roofs and cool corridors: how three cities redesigned their summers after "
                       "the record heat of the last decade, and what the next ten summers will ask of every street, "
                       "square and courtyard in them");
    addEpisode(feed, longTitle, 2);
    addEpisode(feed, QStringLiteral("Designing cities for heat"), 3);
    Episode* transport = addEpisode(feed, QStringLiteral("The week in transport"), 4);
    transport->setEpisodeDescription(
        QStringLiteral("Night buses return to the ring road, a tram line opens two years late, and the station square "
                       "is redesigned around people on foot rather than cars passing through, with benches, shade, "
                       "a market on Saturdays, a new crossing by the school and fewer places to park."));
    context().save();
    MainWindow& window = shownMainWindow();
    window.feedDetail().searchField().setText(QStringLiteral("design"));
    QListView& list = window.feedDetail().searchResults().list();
    ASSERT_TRUE(runUntil([&] { return list.model()->rowCount() == 4 && list.isVisible(); }));
    settle();

    const RowDelegate::DrawnText longRow = drawnRow(list, rowTitled(list, longTitle));
    ASSERT_EQ(longRow.titleLines.size(), 2) << joined(longRow.titleLines);
    EXPECT_TRUE(longRow.titleLines.last().endsWith(QChar(0x2026))) << joined(longRow.titleLines);
    EXPECT_TRUE(longRow.titleLines.first().startsWith(QLatin1String("Street trees"))) << joined(longRow.titleLines);
    EXPECT_EQ(longRow.statusLines.size(), 1) << "the line of facts stays one line";

    const RowDelegate::DrawnText snippetRow = drawnRow(list, rowTitled(list, QStringLiteral("The week in transport")));
    ASSERT_EQ(snippetRow.statusLines.size(), 2) << joined(snippetRow.statusLines);
    EXPECT_TRUE(snippetRow.statusLines.join(QLatin1Char(' ')).contains(QLatin1String("redesigned")))
        << joined(snippetRow.statusLines);

    const RowDelegate::DrawnText shortRow =
        drawnRow(list, rowTitled(list, QStringLiteral("Designing cities for heat")));
    EXPECT_EQ(shortRow.titleLines, QStringList{QStringLiteral("Designing cities for heat")});

    for (const RowDelegate::DrawnText& drawn : {longRow, snippetRow, shortRow}) {
        EXPECT_TRUE(drawn.row.contains(drawn.title)) << "title cut by its row: " << joined(drawn.titleLines);
        EXPECT_TRUE(drawn.row.contains(drawn.status)) << "status cut by its row: " << joined(drawn.statusLines);
        EXPECT_LE(drawn.row.right(), list.viewport()->width() - 1);
    }
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
}

// A row found by its title keeps its line of facts with the orange days badge and the sponsor
// watch symbol; in a row found only by its description, the snippet takes that whole line, so
// neither is drawn after it.
TEST_F(RoadFirstSize, ASearchSnippetTakesTheWholeLineOfFactsBadgeAndMarkIncluded)
{
    startProgram();
    preferences.setRemoveSponsorBlockSegments(true);
    preferences.setSponsorRefreshEnabled(true);
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Morning News"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto expiringAndWatched = [&](const QString& title, int daysAgo) {
        Episode* episode = addEpisode(feed, title, daysAgo);
        episode->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
        episode->setSponsorCheckedAt(now.addSecs(-3600));
        episode->setExpiresAt(now.addSecs(2 * 86400 + 3600));
        return episode;
    };
    expiringAndWatched(QStringLiteral("Designing cities for heat"), 1);
    expiringAndWatched(QStringLiteral("The week in transport"), 2)
        ->setEpisodeDescription(QStringLiteral("The station square is redesigned around people on foot."));
    context().save();
    MainWindow& window = shownMainWindow();
    window.feedDetail().searchField().setText(QStringLiteral("design"));
    QListView& list = window.feedDetail().searchResults().list();
    ASSERT_TRUE(runUntil([&] { return list.model()->rowCount() == 3 && list.isVisible(); }));
    settle();

    const int titleRow = rowTitled(list, QStringLiteral("Designing cities for heat"));
    const int descriptionRow = rowTitled(list, QStringLiteral("The week in transport"));
    ASSERT_GE(titleRow, 0);
    ASSERT_GE(descriptionRow, 0);
    const RowDelegate::DrawnText byTitle = drawnRow(list, titleRow);
    EXPECT_TRUE(byTitle.statusLines.join(QLatin1Char(' ')).contains(QLatin1String("Interface Days")))
        << joined(byTitle.statusLines);
    EXPECT_FALSE(byTitle.badge.isEmpty()) << "the days badge follows the facts";
    EXPECT_FALSE(byTitle.mark.isEmpty()) << "the sponsor watch symbol follows the facts";

    const RowDelegate::DrawnText byDescription = drawnRow(list, descriptionRow);
    EXPECT_TRUE(byDescription.statusLines.join(QLatin1Char(' ')).contains(QLatin1String("redesigned")))
        << joined(byDescription.statusLines);
    EXPECT_TRUE(byDescription.badge.isEmpty()) << "a badge drawn after the snippet";
    EXPECT_TRUE(byDescription.mark.isEmpty()) << "a sponsor symbol drawn after the snippet";
}

// The feed column at its first width is too narrow for the toolbar's titles beside their
// symbols, so they go under them: every title is shown whole, and neither the count of the
// work in flight (a badge on the button) nor "Resume" moves a button or hides a title.
TEST_F(RoadFirstSize, TheToolbarShowsItsTitlesUnderTheSymbolsAndACountAsABadge)
{
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Conference Talks"));
    context().save();
    MainWindow& window = shownMainWindow();
    FeedDetailView& detail = window.feedDetail();
    ASSERT_FALSE(detail.pauseButton().icon().isNull()) << "the symbols are drawn";

    auto places = [&] {
        return QList<QRect>{detail.searchField().geometry(), detail.pauseButton().geometry(),
                            detail.downloadsButton().geometry(), detail.syncButton().geometry()};
    };
    auto expectTitlesWhole = [&](const char* when) {
        EXPECT_EQ(detail.toolbarStyle(), Qt::ToolButtonTextUnderIcon) << when;
        for (ToolbarButton* button : {&detail.pauseButton(), &detail.downloadsButton(), &detail.syncButton()}) {
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << when;
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->text().toStdString() << " is cut " << when;
            EXPECT_LE(button->geometry().right(), detail.width() - 1) << button->text().toStdString() << " " << when;
        }
        const QList<QRect> placed = places();
        for (int i = 1; i < placed.size(); ++i) {
            EXPECT_LT(placed[i - 1].right(), placed[i].left()) << "overlap " << when;
        }
    };
    expectTitlesWhole("with nothing going on");
    const QList<QRect> before = places();

    detail.pauseButton().click();
    auto job = std::make_shared<DownloadJob>();
    job->setFeedID(feed->id());
    app().downloads().downloadQueue().appendJob(job);
    ASSERT_TRUE(runUntil([&] {
        detail.downloadsButton().grab();
        return detail.downloadsButton().drawnBadge() == QStringLiteral("1");
    })) << "the count is drawn on the button";
    EXPECT_EQ(detail.pauseButton().text(), QStringLiteral("Resume"));
    expectTitlesWhole("with a count and \"Resume\"");
    EXPECT_EQ(places(), before);
}

// The link field of the YouTube import bar draws its placeholder whole beside the format,
// destination and Add controls: pixel for pixel as a field wide enough for it draws it.
TEST_F(RoadFirstSize, TheYouTubeLinkFieldShowsItsWholePlaceholder)
{
    settings.setString(QString::fromLatin1(ImportBar::kSettingKey), rawValue(ImportSource::youtube));
    startProgram();
    for (const QString& title : {QStringLiteral("Conference Talks"), QStringLiteral("Morning News")}) {
        app().findOrCreateFeed(title);
    }
    MainWindow& window = shownMainWindow();
    QLineEdit& field = window.feedDetail().importBar().linkField();
    ASSERT_TRUE(field.isVisible());
    ASSERT_EQ(field.placeholderText(), QStringLiteral("YouTube video or channel URL"));
    ASSERT_TRUE(field.text().isEmpty());
    window.feedDetail().setFocus();
    settle();
    ASSERT_FALSE(field.hasFocus());

    // A twin of the field with room to spare, drawn beside it.
    QLineEdit roomy;
    roomy.setFont(field.font());
    roomy.setFrame(field.hasFrame());
    roomy.setClearButtonEnabled(true);
    roomy.setPlaceholderText(field.placeholderText());
    roomy.resize(field.width() + 400, field.height());
    const QImage drawn = field.grab().toImage();
    const QImage whole = roomy.grab().toImage().copy(0, 0, drawn.width(), drawn.height());
    ASSERT_EQ(drawn.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            differing += drawn.pixel(x, y) != whole.pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "the placeholder is cut in a " << field.width() << " px field needing "
                            << field.fontMetrics().horizontalAdvance(field.placeholderText()) << " px of text";
}
