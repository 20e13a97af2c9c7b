/*
 * Builds the real player widgets over a fake platform, operates them through their buttons, slider
 * and menu, and checks that the player and the widgets agree. Control runs both ways: clicks
 * change the player, and ticks, seeks and failures change labels, icons and visibility. Widgets
 * that are not shown are checked with isHidden(), which reads the widget's own flag, since
 * isVisible() would be false without a shown window. Tests about layout, keys or closing do show
 * one. The FakePlayer is declared before the widgets, so it outlives the views that were given a
 * plain pointer to its player.
 */
#include "BrindleTestSupport.h"

#include "BrindleKit/IconButton.h"
#include "BrindleKit/MediaPlayerView.h"
#include "BrindleKit/PlayerControlsView.h"
#include "BrindleKit/PlayerHeaderView.h"
#include "BrindleKit/SymbolLabel.h"
#include "BrindleKit/WaveformView.h"
#include "Platform/Symbols.h"

#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <gtest/gtest.h>

using namespace Brindle;
using BrindleTest::FakePlayer;
using BrindleTest::settle;

namespace {
// Titles are made from the times, such as "At 60", and the order of the list is kept.
QList<PlayerMarker> chapters(std::initializer_list<double> times)
{
    QList<PlayerMarker> markers;
    for (const double time : times) {
        markers.append(PlayerMarker{QStringLiteral("At %1").arg(time), Qt::darkGreen, time});
    }
    return markers;
}
} // namespace

TEST(PlayerControlsView, ChapterButtonsFollowTheThresholds)
{
    FakePlayer p;
    p.loadWithDuration(300);
    PlayerControlsView controls(p.player.get(), chapters({0, 60}));

    // The previous chapter is the latest one at or before the position minus 1.5 s. At 61 the
    // limit is 59.5 and 60 is passed over for 0; at 62 it is 60.5 and 60 itself is chosen, which
    // restarts that chapter.
    p->seek(61);
    ASSERT_TRUE(controls.previousChapterButton()->isEnabled());
    controls.previousChapterButton()->click();
    EXPECT_EQ(p->currentTime(), 0) << "60 is not at or before 59.5";
    p->seek(62);
    controls.previousChapterButton()->click();
    EXPECT_EQ(p->currentTime(), 60);

    // A second view on the same player. Both follow its position, so the first one can be used
    // again further down.
    PlayerControlsView single(p.player.get(), chapters({10}));
    // The next chapter has to lie more than 0.5 s ahead. From 9.5 the limit is exactly 10, so the
    // chapter at 10 no longer counts; from 9.4 it is 9.9 and the chapter does.
    p->seek(9.5);
    EXPECT_FALSE(single.nextChapterButton()->isEnabled());
    p->seek(9.4);
    EXPECT_TRUE(single.nextChapterButton()->isEnabled());
    single.nextChapterButton()->click();
    EXPECT_EQ(p->currentTime(), 10);

    controls.forwardButton()->click();
    EXPECT_EQ(p->currentTime(), 25);
    // Two steps of 15 s from 25: the first lands at 10, the second would reach -5 and is clamped
    // to 0.
    controls.backButton()->click();
    controls.backButton()->click();
    EXPECT_EQ(p->currentTime(), 0);
}

TEST(PlayerControlsView, ShowsThePlayersStateAndDrivesIt)
{
    FakePlayer p;
    // 3700 s is 1:01:40. A file this long makes both labels show hours, so 65 s reads 0:01:05.
    p.loadWithDuration(3700);
    PlayerControlsView controls(p.player.get(), {});
    p.fake->tick(65);
    EXPECT_EQ(controls.currentTimeLabel()->text(), QStringLiteral("0:01:05"));
    EXPECT_EQ(controls.durationLabel()->text(), QStringLiteral("1:01:40"));
    // The slider holds whole numbers and counts milliseconds, so 3700 s becomes 3,700,000 and 65 s
    // becomes 65,000.
    EXPECT_EQ(controls.positionSlider()->maximum(), 3'700'000);
    EXPECT_EQ(controls.positionSlider()->value(), 65'000);

    // The button shows what a click will do and not the present state: the play symbol while
    // paused, the pause symbol while playing.
    EXPECT_EQ(controls.playPauseButton()->systemImage(), QStringLiteral("play.fill"));
    EXPECT_EQ(controls.playPauseButton()->toolTip(), QStringLiteral("Play"));
    controls.playPauseButton()->click();
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(controls.playPauseButton()->systemImage(), QStringLiteral("pause.fill"));
    EXPECT_EQ(controls.playPauseButton()->toolTip(), QStringLiteral("Pause"));

    QStringList items;
    for (QAction* action : controls.speedButton()->menu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("0.5x"), QStringLiteral("0.75x"), QStringLiteral("1x"),
                                  QStringLiteral("1.25x"), QStringLiteral("1.5x"), QStringLiteral("2x")}));
    EXPECT_EQ(controls.speedButton()->text(), QStringLiteral("1x"));
    // Entry 1 is "0.75x" in the order checked above. Its text, the player's rate and the button's
    // label have to change together.
    controls.speedButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(p->playbackRate(), 0.75f);
    EXPECT_EQ(controls.speedButton()->text(), QStringLiteral("0.75x"));

    // Moving the slider scrubs with the tolerance.
    controls.positionSlider()->setSliderPosition(120'000);
    // Emits actionTriggered, as a drag by hand does. 120,000 on the slider is 120 s, and the seek
    // that follows is the loose one, allowing 0.25 s.
    controls.positionSlider()->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(p->currentTime(), 120);
    EXPECT_EQ(p.fake->seeks.back().toleranceBefore, 0.25);
}

TEST(PlayerControlsView, EmptyPlayerLeavesControlsInert)
{
    FakePlayer p;
    PlayerControlsView controls(p.player.get(), chapters({0, 10}));
    EXPECT_FALSE(controls.previousChapterButton()->isEnabled());
    EXPECT_FALSE(controls.nextChapterButton()->isEnabled());
    EXPECT_EQ(controls.currentTimeLabel()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(controls.durationLabel()->text(), QStringLiteral("0:00"));
    // Comes from the empty player's slider range of 0 to 0.1, counted in milliseconds. It keeps
    // the slider's span above zero.
    EXPECT_EQ(controls.positionSlider()->maximum(), 100);
    controls.playPauseButton()->click();
    controls.forwardButton()->click();
    EXPECT_FALSE(p->isPlaying());
    // Clicking play and forward without a file must not reach the platform at all, so no seek is
    // recorded.
    EXPECT_TRUE(p.fake->seeks.empty());
}

TEST(PlayerControlsView, SpaceBarTogglesPlayback)
{
    FakePlayer p;
    p.loadWithDuration(30);
    QWidget window;
    auto* controls = new PlayerControlsView(p.player.get(), {}, &window);
    window.show();
    window.activateWindow();
    // show() and activateWindow() only ask the window system. The key is sent after the window has
    // really become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(controls, Qt::Key_Space);
    EXPECT_TRUE(p->isPlaying());
    QTest::keyClick(controls, Qt::Key_Space);
    EXPECT_FALSE(p->isPlaying());
}

TEST(PlayerHeaderView, NamesTheCurrentChapterAndSegment)
{
    FakePlayer p;
    p.loadWithDuration(100);
    const QList<PlayerRange> ranges{PlayerRange(QStringLiteral("Off"), Qt::gray, 0, 20, false),
                                    PlayerRange(QStringLiteral("Sponsor"), Qt::yellow, 40, 50)};
    // No video binding is passed, which matters further down: even a file with video then shows no
    // video button.
    PlayerHeaderView header(p.player.get(), {PlayerMarker{QStringLiteral("Part two"), Qt::darkBlue, 30}}, ranges);
    EXPECT_EQ(header.height(), 30);

    // At 10 the chapter at 30 has not begun and the only range covering the position is disabled,
    // so the placeholder is shown.
    p->seek(10);
    EXPECT_FALSE(header.placeholderLabel()->isHidden()) << "a disabled range is not current";
    EXPECT_EQ(header.placeholderLabel()->text(), QStringLiteral("No current chapter or segment."));
    EXPECT_TRUE(header.markerLabel()->isHidden());
    EXPECT_TRUE(header.rangeLabel()->isHidden());

    // At 45 the chapter from 30 is current and the position lies within the sponsor range of 40 to
    // 50, so both labels replace the placeholder.
    p->seek(45);
    EXPECT_TRUE(header.placeholderLabel()->isHidden());
    EXPECT_FALSE(header.markerLabel()->isHidden());
    EXPECT_EQ(header.markerLabel()->text(), QStringLiteral("Part two"));
    EXPECT_EQ(header.markerLabel()->symbol(), QStringLiteral("bookmark.fill"));
    EXPECT_EQ(header.markerLabel()->color(), QColor(Qt::darkBlue));
    EXPECT_FALSE(header.rangeLabel()->isHidden());
    EXPECT_EQ(header.rangeLabel()->text(), QStringLiteral("Sponsor"));
    EXPECT_EQ(header.rangeLabel()->symbol(), QStringLiteral("rectangle.dashed"));

    p.fake->videoTracks.insert(QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4")), 1);
    p->load(QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4")), std::nullopt, false, 0);
    settle();
    ASSERT_TRUE(p->hasVideo());
    EXPECT_TRUE(header.videoButton()->isHidden()) << "without a binding there is no video button";

    // The failure message takes the place of the usual placeholder text, in the same label.
    p.fake->failItem(QStringLiteral("The file cannot be played."));
    settle();
    EXPECT_FALSE(header.placeholderLabel()->isHidden());
    EXPECT_EQ(header.placeholderLabel()->text(), QStringLiteral("The file cannot be played."));
}

// A reason why the file cannot be played that is longer than the pane is wide wraps over the
// lines it needs, inside the pane, instead of running out of it.
TEST(PlayerHeaderView, ALongReasonWhyTheFileCannotBePlayedWrapsInsideThePane)
{
    FakePlayer p;
    p.loadWithDuration(20, QStringLiteral("/media/audio.mp3"));
    QWidget pane;
    // The fixed width forces the wrap. A pane free to grow could simply widen to fit the text.
    pane.setFixedWidth(320);
    auto* column = new QVBoxLayout(&pane);
    PlayerHeaderView* header = new PlayerHeaderView(p.player.get(), {}, {}, std::nullopt, &pane);
    column->addWidget(header);
    column->addStretch(1);
    pane.show();
    const QString reason =
        QStringLiteral("audio.mp3 cannot be played: Resource error: the file's audio stream uses a codec that no "
                       "installed decoder can read.");
    p.fake->failItem(reason);
    settle();
    // The first settle() delivers the failure and its new text. activate() then applies the layout
    // at once, and the second settle() handles what that posted, so the geometry read below is
    // final.
    pane.layout()->activate();
    settle();
    QLabel* line = header->placeholderLabel();
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), reason);
    const QRect shown = line->geometry();
    EXPECT_LE(header->geometry().right(), pane.contentsRect().right()) << "the header stays inside the pane";
    EXPECT_LE(shown.right(), header->rect().right()) << "the line stays inside the header";
    // Measures the height the text needs when wrapped at the label's actual width. The 10000 only
    // leaves enough room downwards.
    const QRect needed = line->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000),
                                                          Qt::TextWordWrap | Qt::AlignLeft, reason);
    // Guards the test itself: a reason that fitted on one line would make the height check below
    // pass without any wrapping.
    EXPECT_GT(needed.height(), line->fontMetrics().height()) << "the reason takes more than one line here";
    EXPECT_GE(shown.height(), needed.height()) << "every wrapped line of the reason is shown";
    EXPECT_LE(shown.bottom(), header->rect().bottom());
    // The tooltip carries the whole reason as well.
    EXPECT_EQ(line->toolTip(), reason);
}

// The one-line placeholder sits whole inside its row: the row is sized before the pane has its
// width, and the line must not keep the height or place it was given then.
TEST(PlayerHeaderView, TheOneLinePlaceholderIsDrawnWholeInsideItsRow)
{
    FakePlayer p;
    p.loadWithDuration(20, QStringLiteral("/media/audio.mp3"));
    QWidget pane;
    pane.setFixedWidth(420);
    auto* column = new QVBoxLayout(&pane);
    PlayerHeaderView* header = new PlayerHeaderView(p.player.get(), {}, {}, std::nullopt, &pane);
    column->addWidget(header);
    column->addStretch(1);
    pane.show();
    settle();
    // The label is measured only after the pane has its final width. The heights from the first,
    // narrower sizing are what must not remain.
    pane.layout()->activate();
    settle();
    QLabel* line = header->placeholderLabel();
    ASSERT_TRUE(line->isVisible());
    ASSERT_EQ(line->text(), QStringLiteral("No current chapter or segment."));
    const QRect shown = line->geometry();
    const QRect needed = line->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000),
                                                          Qt::TextWordWrap | Qt::AlignLeft, line->text());
    // The opposite guard to the wrapping test: at 420 wide the text has to fit on one line, or the
    // checks below would measure something else.
    EXPECT_EQ(needed.height(), line->fontMetrics().height()) << "one line at this width";
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), header->rect().bottom());
    // Where the label draws its vertically centred text inside its own rectangle.
    const int textTop = shown.top() + (shown.height() - needed.height()) / 2;
    EXPECT_GE(textTop, 0);
    // The last pixel row is top + height - 1, the way QRect counts its bottom. With a 30 high
    // label at 0 and text 16 high, the text starts at 7 and ends at 22, inside rows 0 to 29.
    EXPECT_LE(textTop + needed.height() - 1, header->rect().bottom()) << "the line's foot is inside the row";
    EXPECT_EQ(header->height(), 30) << "one row high";
}

namespace {
// Counts the layout requests a widget receives.
class LayoutRequests : public QObject {
public:
    int count = 0;
    // Only watches: returning false lets the event go on to the pane, which still does its layout.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            ++count;
        }
        return false;
    }
};
} // namespace

// The header refreshes on every tick of playback; while what it shows stays the same (the
// placeholder, or one chapter), the pane around it is not laid out again.
TEST(PlayerHeaderView, PlaybackTicksLeaveThePaneLayoutAlone)
{
    struct Case {
        const char* name;
        QList<PlayerMarker> markers;
    };
    // In the second case the chapter at 0 is current from the start, so its name stays the same
    // through all the ticks.
    for (const Case& shown : {Case{"the placeholder", {}}, Case{"one chapter", chapters({0})}}) {
        SCOPED_TRACE(shown.name);
        FakePlayer p;
        p.loadWithDuration(300, QStringLiteral("/media/audio.mp3"));
        QWidget pane;
        pane.resize(400, 300);
        auto* column = new QVBoxLayout(&pane);
        column->addWidget(new PlayerHeaderView(p.player.get(), shown.markers, {}, std::nullopt, &pane));
        column->addStretch(1);
        pane.show();
        // Lets the layout requests from building and showing the pane pass before the counter is
        // installed. Otherwise they would be counted as caused by the ticks.
        settle();
        LayoutRequests requests;
        pane.installEventFilter(&requests);
        // Twenty ticks 0.2 s apart end at 4.0 s. Each is followed by settle() because layout
        // requests are posted and reach the filter only when events are delivered.
        for (int tick = 1; tick <= 20; ++tick) {
            p.fake->tick(tick * 0.2);
            settle();
        }
        // Without this a count of 0 could also mean that the ticks never arrived.
        ASSERT_DOUBLE_EQ(p->currentTime(), 4.0) << "every tick reached the player";
        EXPECT_EQ(requests.count, 0);
    }
}

TEST(MediaPlayerView, ShowsVideoOnlyForVideoFilesAndLetsItBeHidden)
{
    FakePlayer p;
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
    p.fake->videoTracks.insert(clip, 1);
    MediaPlayerView view(p.player.get(), {}, {});
    // Building the view hands its video widget to the platform as the output, before any file is
    // loaded.
    EXPECT_EQ(p.fake->videoOutput, view.videoWidget());

    p.loadWithDuration(20, QStringLiteral("/media/talk.mp3"));
    // An audio file hides the picture and also the button, since there is nothing to switch on or
    // off.
    EXPECT_TRUE(view.videoWidget()->isHidden());
    EXPECT_TRUE(view.header()->videoButton()->isHidden());

    // The video area appears only after settle(), once the track detection has reported back.
    p->load(clip, std::nullopt, false, 0);
    settle();
    EXPECT_FALSE(view.videoWidget()->isHidden());
    EXPECT_EQ(view.videoWidget()->width(), 300);
    QToolButton* button = view.header()->videoButton();
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->text(), QStringLiteral("Hide video"));
    EXPECT_EQ(view.header()->videoButtonSymbol(), QStringLiteral("video.fill"));

    p->play();
    button->click();
    // The click changes the view's own setting. The button stays, now offers the way back, and the
    // player is not touched.
    EXPECT_FALSE(view.videoVisible());
    EXPECT_TRUE(view.videoWidget()->isHidden());
    EXPECT_EQ(button->text(), QStringLiteral("Show video"));
    EXPECT_EQ(view.header()->videoButtonSymbol(), QStringLiteral("video.slash.fill"));
    EXPECT_TRUE(p->isPlaying()) << "hiding the video keeps playing";
    button->click();
    EXPECT_FALSE(view.videoWidget()->isHidden());
}

TEST(MediaPlayerView, ClosingTheWindowUnloadsThePlayer)
{
    FakePlayer p;
    p.loadWithDuration(20);
    p->play();
    MediaPlayerView view(p.player.get(), {}, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Closing unloads the file but leaves the player and the view alive, so both can still be read
    // afterwards.
    view.close();
    EXPECT_FALSE(p.fake->hasItem());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->duration(), 0);
}

TEST(Symbols, EveryPlayerSymbolHasAThemeName)
{
    // Covers the symbols the tests above expect on the buttons and labels. An unknown name gives
    // an empty theme name and a null icon, so a missing entry would leave a control without its
    // picture.
    for (const char* symbol : {"play.fill", "pause.fill", "backward.end.fill", "forward.end.fill", "gobackward.15",
                               "goforward.15", "bookmark.fill", "rectangle.dashed", "video.fill", "video.slash.fill"}) {
        EXPECT_FALSE(Platform::freedesktopIconName(QString::fromUtf8(symbol)).isEmpty()) << symbol;
    }
    EXPECT_TRUE(Platform::freedesktopIconName(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(Platform::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}
