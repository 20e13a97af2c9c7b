// What a person reads in the main window at the smallest size it allows: with a video episode
// selected, the episode pane's player keeps its header, waveform and transport row whole, one
// under the other, and its times and speed read in full; the feed column's toolbar and import
// bar and the sidebar's cards show every title whole, whatever symbols the desktop has.
#include "Road/RoadFixture.h"

#include "BrindleKit/PlayerControlsView.h"
#include "BrindleKit/PlayerHeaderView.h"
#include "BrindleKit/WaveformView.h"
#include "Platform/Symbols.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/Shared/ToolbarButton.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QIcon>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

using namespace Wavelore;

namespace {

// A three-second video with sound, as a person's own recording might be.
QString shortVideo()
{
    return TestSupport::fixtureMedia(QStringLiteral("road-smallest-window-3s.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=320x180:rate=25:duration=3"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=330:duration=3"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
}

QString describe(const QWidget& widget)
{
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        name += QStringLiteral(" \"%1\"").arg(label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        name += QStringLiteral(" \"%1\"").arg(button->text().isEmpty() ? button->toolTip() : button->text());
    }
    return name;
}

// The shown controls among these that have less room than they need, one line each: a button
// (the speed menu too) smaller than its size hint, a slider smaller than its least size, a label
// whose text does not fit its width and height as its font measures it.
QStringList squeezedAmong(const QList<QWidget*>& widgets)
{
    QStringList squeezed;
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) {
            continue;
        }
        QSize needed;
        QSize has = widget->size();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) {
                continue;
            }
            const QFontMetrics metrics = label->fontMetrics();
            has = label->contentsRect().size();
            needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                                       : QSize(metrics.horizontalAdvance(label->text()), metrics.height());
        } else if (qobject_cast<QAbstractButton*>(widget)) {
            needed = widget->sizeHint();
        } else if (qobject_cast<QAbstractSlider*>(widget)) {
            needed = widget->minimumSizeHint();
        } else {
            continue;
        }
        if (has.width() < needed.width() || has.height() < needed.height()) {
            squeezed.append(QStringLiteral("%1: %2x%3, needs %4x%5")
                                .arg(describe(*widget))
                                .arg(has.width())
                                .arg(has.height())
                                .arg(needed.width())
                                .arg(needed.height()));
        }
    }
    return squeezed;
}

QStringList squeezedIn(QWidget& block) { return squeezedAmong(block.findChildren<QWidget*>()); }

// Asks for that size (the window keeps at least its least size) and lets every layout that the
// change sets off run, until a pass leaves the window's size as it was.
void layOut(QWidget& window, QSize asked)
{
    QSize before;
    do {
        before = window.size();
        window.resize(asked);
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    } while (window.size() != before);
}

// Where the widget lies in the window.
QRect inWindow(const QWidget& widget)
{
    return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

} // namespace

class RoadSmallestWindow : public RoadFixture::RoadTest {};

// Whether the desktop's icon themes have the symbols the windows ask for.
enum class Symbols { drawn, missing };

// A desktop whose icon themes have none of the symbols, for as long as it lives: the windows made
// meanwhile show their buttons' titles alone.
class ThemeWithoutSymbols {
public:
    ThemeWithoutSymbols()
        : m_paths(QIcon::themeSearchPaths())
        , m_theme(QIcon::themeName())
        , m_fallback(QIcon::fallbackThemeName())
    {
        QIcon::setThemeSearchPaths({m_empty.path()});
        QIcon::setThemeName(QStringLiteral("bare"));
        QIcon::setFallbackThemeName(QStringLiteral("bare"));
    }
    ~ThemeWithoutSymbols()
    {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_theme);
        QIcon::setFallbackThemeName(m_fallback);
    }

private:
    QTemporaryDir m_empty;
    QStringList m_paths;
    QString m_theme;
    QString m_fallback;
};

class RoadSmallestMainWindow : public RoadFixture::RoadTest, public ::testing::WithParamInterface<Symbols> {
protected:
    // Starts the program past onboarding on a desktop with the symbols or without them.
    void startWithTheSymbolsOfTheParameter()
    {
        if (GetParam() == Symbols::drawn) {
            Platform::useFallbackIconTheme(); // as the program does at start
        } else {
            bare.emplace();
        }
        preferences.setHasCompletedOnboarding(true);
        startProgram();
    }

    void TearDown() override
    {
        bare.reset(); // the desktop's own themes again, as when the test's body ends
        RoadFixture::RoadTest::TearDown();
    }

    std::optional<ThemeWithoutSymbols> bare;
};

// At the window's smallest size, and at its smallest width with room to spare in height, the
// player's transport row has every button at its size, the times and the speed whole, and the
// header, the waveform and the row lie one under the other, inside the window.
TEST_F(RoadSmallestWindow, ThePlayerKeepsItsControlsWholeAtTheSmallestWindow)
{
    Platform::useFallbackIconTheme(); // as the program does at start; the buttons show symbols
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({shortVideo()});
    Episode* episode = episodes().front();
    ASSERT_TRUE(episode->videoFileName().has_value()) << "the file was taken as a video";
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({episode->id()});
    MainWindow& window = *mainWindow();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_DOUBLE_EQ(window.devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble())
            << "the road runs at the scale it was asked for";
    }
    EpisodePlayer* player = window.episodePane().player();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(runUntil([&] { return player->isVisible() && player->mediaKind() == QStringLiteral("video"); }));
    auto* header = player->findChild<Brindle::PlayerHeaderView*>();
    auto* waveform = player->findChild<Brindle::WaveformView*>();
    auto* transport = player->findChild<Brindle::PlayerControlsView*>();
    ASSERT_TRUE(header && waveform && transport);
    // The player without sound reports the length it is told: a talk of twenty minutes, and one
    // of over an hour, whose times need the most room.
    auto* platform = dynamic_cast<Brindle::FakePlatformPlayer*>(&program->player().player());
    ASSERT_NE(platform, nullptr);

    struct Case {
        double duration;
        const char* durationText;
        QSize asked;
    };
    const Case cases[] = {
        {1200, "20:00", QSize(1, 1)},
        {1200, "20:00", QSize(1, 900)},
        {4000, "1:06:40", QSize(1, 1)},
        {4000, "1:06:40", QSize(1, 900)},
    };
    for (const Case& one : cases) {
        platform->setItemDuration(one.duration);
        ASSERT_TRUE(runUntil([&] { return transport->durationLabel()->text() == QLatin1String(one.durationText); }))
            << transport->durationLabel()->text().toStdString();
        layOut(window, one.asked);
        const QSize smallest = window.size();
        SCOPED_TRACE(QStringLiteral("%1 long, window %2x%3")
                         .arg(QLatin1String(one.durationText))
                         .arg(smallest.width())
                         .arg(smallest.height())
                         .toStdString());
        if (one.asked.height() == 1) {
            const QSize least = window.minimumSize().expandedTo(window.minimumSizeHint());
            EXPECT_TRUE(smallest == least)
                << "the window went below what it holds needs, " << least.width() << "x" << least.height();
        }

        const QStringList squeezed = squeezedIn(*transport) + squeezedIn(*header);
        EXPECT_TRUE(squeezed.isEmpty()) << squeezed.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(waveform->height(), 75);
        EXPECT_GE(header->height(), 30);
        const QRect top = inWindow(*header);
        const QRect middle = inWindow(*waveform);
        const QRect bottom = inWindow(*transport);
        EXPECT_LT(top.bottom(), middle.top()) << "the waveform is drawn over the header";
        EXPECT_LT(middle.bottom(), bottom.top()) << "the waveform is drawn over the transport row";
        EXPECT_TRUE(window.rect().contains(bottom)) << "the transport row runs out of the window";
    }
}

// At the window's smallest size the feed column's toolbar (the import sources, the search field,
// Pause, Downloads & Processing and Sync, the count of work in flight included), the import bar of
// each source and the sidebar's low-allowance card give every button and title the room it
// needs: with the desktop's symbols, and on a desktop whose icon themes lack them, where the
// buttons show their titles alone.
TEST_P(RoadSmallestMainWindow, TheToolbarImportBarAndSidebarShowEveryTitleWholeAtTheSmallestWindow)
{
    startWithTheSymbolsOfTheParameter();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Conference Talks"));
    context().save();
    app().setSelectedFeedID(feed->id());
    MainWindow& window = *mainWindow();
    FeedDetailView& detail = window.feedDetail();
    ChapterUsageCard& card = window.sidebar().usageCard();
    // The chapter service reports 95 of 100 tokens used: the card warns of 5 % left.
    ASSERT_TRUE(runUntil([&] { return card.isVisible(); })) << "the card did not show";
    auto job = std::make_shared<DownloadJob>();
    job->setFeedID(feed->id());
    app().downloads().downloadQueue().appendJob(job);
    ASSERT_TRUE(runUntil([&] { return detail.downloadsButton().badge() == 1; }));
    ASSERT_EQ(detail.pauseButton().icon().isNull(), GetParam() == Symbols::missing);

    for (const ImportSource source : {ImportSource::local, ImportSource::youtube, ImportSource::rss}) {
        settings.setString(QString::fromLatin1(ImportBar::kSettingKey), rawValue(source));
        layOut(window, QSize(1, 1));
        SCOPED_TRACE(QStringLiteral("import source %1, window %2x%3, feed column %4 wide")
                         .arg(rawValue(source))
                         .arg(window.width())
                         .arg(window.height())
                         .arg(detail.width())
                         .toStdString());
        // The toolbar's controls are the column's own; the import bar's and the card's lie within them.
        const QStringList squeezed = squeezedAmong(detail.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) +
                                     squeezedIn(detail.importBar()) + squeezedIn(card);
        EXPECT_TRUE(squeezed.isEmpty()) << squeezed.join(QLatin1Char('\n')).toStdString();
        for (QWidget* button : {static_cast<QWidget*>(&detail.pauseButton()), static_cast<QWidget*>(&detail.downloadsButton()),
                                static_cast<QWidget*>(&detail.syncButton())}) {
            EXPECT_TRUE(detail.rect().contains(QRect(button->mapTo(&detail, QPoint(0, 0)), button->size())))
                << describe(*button).toStdString() << " runs out of the feed column";
        }
    }
}

// With a video episode selected the main window's least width fits a screen 1366 pixels wide,
// whatever symbols the desktop has, and at that width the player's transport row and header
// keep every control whole.
TEST_P(RoadSmallestMainWindow, TheWindowWithAnEpisodeSelectedFitsAScreen1366PixelsWideWithThePlayerWhole)
{
    startWithTheSymbolsOfTheParameter();
    importThroughFileChooser({shortVideo()});
    Episode* episode = episodes().front();
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({episode->id()});
    MainWindow& window = *mainWindow();
    EpisodePlayer* player = window.episodePane().player();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(runUntil([&] { return player->isVisible() && player->mediaKind() == QStringLiteral("video"); }));
    auto* header = player->findChild<Brindle::PlayerHeaderView*>();
    auto* transport = player->findChild<Brindle::PlayerControlsView*>();
    ASSERT_TRUE(header && transport);

    layOut(window, QSize(1, 768));
    EXPECT_LE(window.width(), 1366) << "the episode pane is " << window.episodePane().width() << " wide";
    const QStringList squeezed = squeezedIn(*transport) + squeezedIn(*header);
    EXPECT_TRUE(squeezed.isEmpty()) << squeezed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(window.rect().contains(inWindow(*transport))) << "the transport row runs out of the window";
}

INSTANTIATE_TEST_SUITE_P(Desktop, RoadSmallestMainWindow, ::testing::Values(Symbols::drawn, Symbols::missing),
                         [](const ::testing::TestParamInfo<Symbols>& info) {
                             return info.param == Symbols::drawn ? std::string("WithSymbols")
                                                                 : std::string("WithoutSymbols");
                         });

// The same on a dense screen, at scale 1.5, where sizes and fonts round otherwise. The scale is
// chosen before the application starts, so the road runs again as a program of its own.
TEST(RoadSmallestWindowAtScale, ThePlayerKeepsItsControlsWholeAtScaleOneAndAHalf)
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        GTEST_SKIP() << "runs the road at a scale of its own";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    QProcess road;
    road.setProcessEnvironment(environment);
    road.setProcessChannelMode(QProcess::MergedChannels);
    road.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=RoadSmallestWindow.ThePlayerKeepsItsControlsWholeAtTheSmallestWindow")});
    ASSERT_TRUE(road.waitForStarted());
    ASSERT_TRUE(road.waitForFinished(-1));
    const QString output = QString::fromUtf8(road.readAll());
    EXPECT_EQ(road.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
