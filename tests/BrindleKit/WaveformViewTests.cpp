/*
 * Covers the waveform from geometry to pixels. WaveformDrawing::build turns a state, a size and
 * colours into a list of commands tagged by layer, and the tests compare their numbers without
 * painting; outline joins bars into one path, which is compared by its pixels. The WaveformView
 * tests put a FakePlayer behind a real widget, send it mouse events and look at the player's time,
 * or move the player and look at what the widget paints. Gestures need a measured width, so the
 * view has to be shown before they have an effect.
 */
#include "BrindleTestSupport.h"

#include "BrindleKit/WaveformDrawing.h"
#include "BrindleKit/WaveformView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

using namespace Brindle;
using BrindleTest::FakePlayer;
using Drawing = std::vector<WaveformDrawing::Command>;
using WaveformDrawing::Layer;

namespace {
const WaveformDrawing::Colors kColors{Qt::blue, Qt::gray, Qt::black};

// Keeps the order of the drawing, so the tests can address commands of one layer by index.
Drawing layer(const Drawing& drawing, Layer which)
{
    Drawing found;
    for (const auto& command : drawing) {
        if (command.layer == which) {
            found.push_back(command);
        }
    }
    return found;
}

// One command can hold many bars of the same look, so the bars are added up across commands
// instead of counting the commands.
int barCount(const Drawing& drawing, bool played)
{
    int count = 0;
    for (const auto& command : layer(drawing, Layer::Bars)) {
        count += command.played == played ? int(command.bars.size()) : 0;
    }
    return count;
}

// A release reports no buttons as still held, while the left button remains the one that caused
// the event. sendEvent delivers at once, so the effect can be checked on return.
void mouse(QWidget& widget, QEvent::Type type, double x)
{
    const QPointF local(x, widget.height() / 2.0);
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, widget.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// With from equal to to, the moves cover no distance and the gesture counts as a click. Otherwise
// the halfway move makes the pointer travel in two steps.
void drag(QWidget& widget, double from, double to)
{
    mouse(widget, QEvent::MouseButtonPress, from);
    mouse(widget, QEvent::MouseMove, (from + to) / 2);
    mouse(widget, QEvent::MouseMove, to);
    mouse(widget, QEvent::MouseButtonRelease, to);
}
} // namespace

TEST(WaveformDrawing, WithoutWaveformOrDurationOnlyThePlayheadAtZero)
{
    const Drawing drawing = WaveformDrawing::build({}, 300, 60, kColors);
    ASSERT_EQ(drawing.size(), 1u);
    EXPECT_EQ(drawing[0].layer, Layer::Playhead);
    EXPECT_EQ(*drawing[0].line, QLineF(0, 0, 0, 60));
    EXPECT_EQ(drawing[0].lineWidth, 3);
    EXPECT_EQ(drawing[0].color, QColor(Qt::black));
}

TEST(WaveformDrawing, BarGeometry)
{
    WaveformDrawing::State state;
    state.peaks = {0.0f, 1.0f};
    Drawing drawing = WaveformDrawing::build(state, 100, 40, kColors);
    auto bars = layer(drawing, Layer::Bars);
    ASSERT_EQ(bars.size(), 1u);
    // Two bars over 100 points give slots of 50, less a gap of 0.5. A full peak takes 95 % of the
    // height: 38 of 40 points, centred on 20 and so starting at 1.
    EXPECT_EQ(bars[0].bars[0], QRectF(0, 19, 49.5, 2)) << "a silent bar is 2 points tall on the middle line";
    EXPECT_EQ(bars[0].bars[1], QRectF(50, 1, 49.5, 38));
    EXPECT_EQ(bars[0].color, QColor(Qt::gray));
    EXPECT_EQ(bars[0].opacity, 0.5);

    state.peaks.assign(1000, 0.5f);
    drawing = WaveformDrawing::build(state, 500, 40, kColors);
    bars = layer(drawing, Layer::Bars);
    EXPECT_EQ(bars[0].bars[1].x(), 0.5) << "slots of half a point";
    EXPECT_EQ(bars[0].bars[1].width(), 1) << "bars stay a point wide and overlap";

    // About a bar to a point (788 peaks over 794 points, the episode pane's width): no gap of a
    // point's hundredth between them, which left 788 slivers for the rasterizer (180 ms a paint);
    // they touch and are filled as one outline.
    state.peaks.assign(788, 0.5f);
    drawing = WaveformDrawing::build(state, 794, 40, kColors);
    bars = layer(drawing, Layer::Bars);
    // The slot is about 1.008 points, too narrow to give up half a point for a gap, so the bar
    // takes all of it.
    EXPECT_DOUBLE_EQ(bars[0].bars[0].width(), 794.0 / 788) << "bars too close for a visible gap touch";
    const std::optional<QPainterPath> touching = WaveformDrawing::outline(bars[0].bars);
    ASSERT_TRUE(touching.has_value());
    EXPECT_EQ(touching->toSubpathPolygons().size(), 1) << "one run, one outline";

    state.peaks.assign(800, 0.5f);
    state.progress = 0.5;
    drawing = WaveformDrawing::build(state, 800, 40, kColors);
    // Progress 0.5 splits 800 bars into 400 and 400. The last played one has index 399 and, with
    // slots of one point, starts at x 399.
    EXPECT_EQ(barCount(drawing, true), 400);
    EXPECT_EQ(barCount(drawing, false), 400);
    for (const auto& group : layer(drawing, Layer::Bars)) {
        if (group.played) {
            EXPECT_EQ(group.bars.last().x(), 399);
            EXPECT_EQ(group.opacity, 0.8);
            EXPECT_EQ(group.color, QColor(Qt::blue));
        }
    }
}

TEST(WaveformDrawing, RangesColourTheirBarsAndDrawTheirEdges)
{
    WaveformDrawing::State state;
    // 100 bars, 100 seconds and 200 points: one bar for each second, two points wide, which makes
    // the numbers below easy to follow.
    state.peaks.assign(100, 1.0f);
    state.duration = 100;
    state.currentTime = 25;
    state.progress = 0.25;
    state.ranges = {PlayerRange(QStringLiteral("Active"), Qt::red, 20, 30),
                    PlayerRange(QStringLiteral("Later"), Qt::green, 60, 70),
                    PlayerRange(QStringLiteral("Off"), Qt::magenta, 80, 80.5, false)};
    const Drawing drawing = WaveformDrawing::build(state, 200, 50, kColors);

    struct Expected {
        bool played;
        int range;
        int bars;
        double opacity;
    };
    // Bars are grouped by played state and range, where -1 means no range. Bars 0-19 are played
    // and outside, 20-24 played and 25-29 unplayed in the first range, 30-59 and 70-99 make the 60
    // outside, and 60-69 lie in the second range. The disabled range gets no group of its own: its
    // bar counts as outside. The range that holds the current time, 25, is drawn stronger than the
    // later one.
    const Expected groups[] = {{true, -1, 20, 0.8}, {true, 0, 5, 1.0}, {false, 0, 5, 0.6},
                               {false, -1, 60, 0.5}, {false, 1, 10, 0.45}};
    const Drawing bars = layer(drawing, Layer::Bars);
    ASSERT_EQ(bars.size(), std::size(groups));
    for (size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].played, groups[i].played) << i;
        EXPECT_EQ(bars[i].rangeIndex, groups[i].range) << i;
        EXPECT_EQ(bars[i].bars.size(), groups[i].bars) << i;
        EXPECT_EQ(bars[i].opacity, groups[i].opacity) << i;
    }

    const Drawing edges = layer(drawing, Layer::Ranges);
    // Two edges for each of the two enabled ranges, and a single outline for the disabled one.
    ASSERT_EQ(edges.size(), 5u);
    EXPECT_EQ(*edges[0].line, QLineF(40, 0, 40, 50));
    EXPECT_EQ(*edges[1].line, QLineF(60, 0, 60, 50));
    EXPECT_EQ(edges[0].lineWidth, 2.5);
    EXPECT_EQ(edges[0].opacity, 1.0);
    EXPECT_EQ(edges[2].lineWidth, 1.5);
    EXPECT_EQ(edges[2].opacity, 0.85);
    // At two points a second, 80 to 80.5 s runs from x 160 to 161. The outline is drawn in by 0.75
    // at the top and bottom, which leaves 48.5 of the 50 points.
    const auto& off = edges[4];
    ASSERT_TRUE(off.outline);
    EXPECT_EQ(*off.outline, QRectF(160, 0.75, 1, 48.5)) << "a disabled range under a point is a 1-point outline";
    EXPECT_EQ(off.dashes, (QList<double>{4, 3}));
    EXPECT_EQ(off.opacity, 0.6);
}

TEST(WaveformDrawing, MarkersAtTheCurrentTimeAreAllDrawnAsCurrent)
{
    WaveformDrawing::State state;
    state.duration = 200;
    state.currentTime = 120;
    state.progress = 0.6;
    // Markers are matched by time and not by index, so A and B, both at 100, are current together.
    // Their line stands at 100 / 200 * 400 = 200.
    state.currentMarkerTime = 100;
    state.markers = {PlayerMarker{QStringLiteral("Intro"), Qt::red, 0}, PlayerMarker{QStringLiteral("A"), Qt::red, 100},
                     PlayerMarker{QStringLiteral("B"), Qt::blue, 100}};
    const Drawing markers = layer(WaveformDrawing::build(state, 400, 30, kColors), Layer::Markers);
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].lineWidth, 1);
    EXPECT_EQ(markers[0].opacity, 0.85);
    for (int i : {1, 2}) {
        EXPECT_EQ(*markers[i].line, QLineF(200, 0, 200, 30));
        EXPECT_EQ(markers[i].lineWidth, 2.5);
        EXPECT_EQ(markers[i].opacity, 1.0);
    }
}

// The outline that the bars are filled as covers exactly the pixels the bars cover one by one:
// bars that overlap (more of them than pixels), bars with gaps between them, bars of one height
// side by side, and runs broken by a gap.
TEST(WaveformDrawing, TheBarsOutlineCoversWhatTheBarsCover)
{
    // Follows the geometry of build for a view 60 points high. 800 bars over 400 points have slots
    // of 0.5 and a width of 1, so they overlap; 100 bars have slots of 4 and a width of 3.5, so
    // they stand apart; 397 bars just touch.
    const auto bars = [](int count, double width, double gapEvery) {
        QList<QRectF> made;
        const double slot = width / count;
        const double barWidth = slot >= 1.5 ? slot - 0.5 : std::max(slot, 1.0);
        for (int i = 0; i < count; ++i) {
            if (gapEvery > 0 && i % int(gapEvery) == 0) {
                continue;
            }
            // The sine gives neighbours different heights, so the outline has steps to follow, and
            // the minimum keeps each bar at least 2 points tall.
            const double half = std::max(std::fabs(std::sin(i * 0.05)) * 28.5, 1.0);
            made.append(QRectF(i * slot, 30 - half, barWidth, 2 * half));
        }
        return made;
    };
    const auto paint = [](const QPainterPath& path) {
        QImage image(410, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillPath(path, QColor(0, 0, 255, 128));
        return image;
    };
    const struct {
        const char* name;
        QList<QRectF> bars;
    } cases[] = {
        {"overlapping", bars(800, 400, 0)},
        {"apart", bars(100, 400, 0)},
        {"one height", QList<QRectF>{{10, 10, 3, 40}, {12, 10, 3, 40}, {14, 10, 3, 40}}},
        {"runs broken by gaps", bars(800, 400, 37)},
        {"touching, about one to a pixel", bars(397, 400, 0)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        QPainterPath one;
        // Winding fill makes overlapping rectangles one filled area. The default odd-even rule
        // would leave holes where two of them overlap.
        one.setFillRule(Qt::WindingFill);
        for (const QRectF& bar : each.bars) {
            one.addRect(bar);
        }
        const std::optional<QPainterPath> outline = WaveformDrawing::outline(each.bars);
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(paint(*outline), paint(one));
        // A rectangle adds five elements to a path, so three bars allow the outline 16. Joining
        // them must not make the path longer than that.
        EXPECT_LE(outline->elementCount(), one.elementCount() + 1);
    }
    // The bars share x from 2 to 4, but one spans y 0 to 10 and the other 20 to 30. The result is
    // then an empty optional, which callers have to check for.
    EXPECT_FALSE(WaveformDrawing::outline({{0, 0, 4, 10}, {2, 20, 4, 10}}).has_value())
        << "bars that meet side by side without a height in common have no single outline";
}

TEST(WaveformView, DrawsThePlayersStateAtTheRightPlaces)
{
    FakePlayer p;
    p.loadWithDuration(100);
    p->seek(50);
    WaveformView view(p.player.get(), {PlayerMarker{QStringLiteral("Chapter"), Qt::red, 25}}, {});
    view.resize(400, 60);
    const Drawing drawing = view.drawing();
    const Drawing markers = layer(drawing, Layer::Markers);
    ASSERT_EQ(markers.size(), 1u);
    // 400 points for 100 s are four points a second: the marker at 25 s stands at x 100 and the
    // playhead at 50 s at x 200.
    EXPECT_EQ(markers[0].line->x1(), 100);
    EXPECT_EQ(markers[0].lineWidth, 2.5) << "the chapter under the playhead is current";
    EXPECT_EQ(layer(drawing, Layer::Playhead)[0].line->x1(), 200);
    view.grab(); // paints without trouble offscreen
}

TEST(WaveformView, ClicksSnapToRangesAndDragsLandWhereReleased)
{
    FakePlayer p;
    p.loadWithDuration(64);
    WaveformView view(p.player.get(), {}, {PlayerRange(QStringLiteral("Sponsor"), Qt::yellow, 16, 32)});
    view.resize(640, 60);
    view.show(); // the width is measured once the view is laid out
    ASSERT_EQ(view.measuredWidth(), 640);

    struct Case {
        const char* what;
        double from;
        double to;
        double expected;
    };
    // 640 points for 64 s are ten points a second, and the range from 16 to 32 s covers x 160 to
    // 320. A click at 280 is 28 s, nearer to 32 than to 16; one at 240 is 24 s, exactly between,
    // and takes the start. Movement under 4 points still counts as a click. A drag to 700 would be
    // 70 s and is clamped to 64.
    const Case cases[] = {
        {"click near the range's end", 280, 280, 32},
        {"click on the middle goes to the start", 240, 240, 16},
        {"click outside every range", 500, 500, 50},
        {"click that moved 3.9 points still snaps", 270, 273.9, 32},
        {"4 points is a drag and does not snap", 270, 274, 27.4},
        {"drag ending inside a range", 50, 200, 20},
        {"drag past the end", 600, 700, 64},
    };
    for (const auto& c : cases) {
        drag(view, c.from, c.to);
        EXPECT_NEAR(p->currentTime(), c.expected, 1e-9) << c.what;
    }

    // While dragging the position follows the pointer with a tolerant seek.
    p.fake->seeks.clear();
    mouse(view, QEvent::MouseButtonPress, 100);
    mouse(view, QEvent::MouseMove, 320);
    EXPECT_EQ(p->currentTime(), 32);
    ASSERT_FALSE(p.fake->seeks.empty());
    EXPECT_EQ(p.fake->seeks.back().toleranceBefore, 0.25);
    mouse(view, QEvent::MouseButtonRelease, 320);
    // The release seeks once more without tolerance, so the final position is exact even though
    // those during the drag were approximate.
    EXPECT_EQ(p.fake->seeks.back().toleranceBefore, 0);
}

TEST(WaveformView, GesturesDoNothingBeforeTheViewIsMeasured)
{
    FakePlayer p;
    p.loadWithDuration(64);
    p->seek(10);
    WaveformView view(p.player.get(), {}, {});
    // The view was never shown, so there is no width to turn x into a time. The click has to leave
    // the player at 10 instead of computing a position from a width of 0.
    ASSERT_EQ(view.measuredWidth(), 0);
    drag(view, 5, 5);
    EXPECT_EQ(p->currentTime(), 10);
}

// Twenty seconds of a steady tone: full-height bars all along.
static QString steadyTone()
{
    return TestSupport::fixtureMedia(QStringLiteral("waveform-steady-tone.mp3"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:duration=20"), QStringLiteral("-c:a"),
                                      QStringLiteral("libmp3lame")});
}

// A steady tone has full-height bars all along. With more buckets than the view has pixels the
// bars overlap, and overlapping bars must still fill what they cover (they once cancelled each
// other out and the waveform looked empty).
TEST(WaveformView, BarsFillTheirPixelsWhereverTheyOverlap)
{
    const QString tone = steadyTone();
    FakePlayer p;
    p->load(QUrl::fromLocalFile(tone), std::nullopt, true, 0);
    p.fake->setItemDuration(20);
    ASSERT_TRUE(BrindleTest::spinUntil([&] { return !p->waveform().empty(); }));
    ASSERT_GT(p->waveform().size(), 400u) << "more buckets than pixels, so the bars overlap";

    // Twenty seconds give about 800 bars. At 400 points there are two bars to a point and they
    // overlap; at 1600 each has two points and there are half-point gaps between them.
    for (const int width : {400, 1600}) {
        SCOPED_TRACE(width);
        WaveformView view(p.player.get(), {}, {});
        view.resize(width, 60);
        const QImage image = view.grab().toImage();
        const QColor background = view.palette().color(QPalette::Window);
        int painted = 0;
        // Row 30 is the middle of the 60 points, which every bar crosses whatever its height. Ten
        // pixels at either end are left out, so at width 400 more than 342 of 380 must differ from
        // the background.
        for (int x = 10; x < width - 10; ++x) {
            painted += image.pixelColor(x, 30) != background ? 1 : 0;
        }
        EXPECT_GT(painted, (width - 20) * 9 / 10) << "of " << width - 20 << " pixels along the middle";
    }
}

// As the playhead moves, the view repaints only the sliver that changed (the played bars
// between the two places and the playhead at both), never the whole waveform; and what it
// repaints covers every pixel that changed. A change of the current chapter redraws it all.
TEST(WaveformView, AMovingPlayheadRepaintsOnlyWhatChanged)
{
    const QString tone = steadyTone();
    FakePlayer p;
    p->load(QUrl::fromLocalFile(tone), std::nullopt, true, 0);
    p.fake->setItemDuration(20);
    ASSERT_TRUE(BrindleTest::spinUntil([&] { return !p->waveform().empty(); }));
    WaveformView view(p.player.get(), {PlayerMarker{QStringLiteral("Middle"), Qt::red, 10}}, {});
    view.resize(800, 60);
    view.show();
    // Adds up the regions of the paint events the view receives, until region is reset. Returning
    // false lets each event go on to the view, which still paints itself.
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                region += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } painted;
    view.installEventFilter(&painted);
    // The first paint covers the whole view and has to be over before the steps begin, or it would
    // be taken for theirs.
    ASSERT_TRUE(BrindleTest::spinUntil([&] { return !painted.region.isEmpty(); })) << "shown and painted once";

    struct Step {
        const char* what;
        double time;
        bool whole;
    };
    // 800 points for 20 s are 40 points a second, so going from 2 to 2.1 s moves the playhead by 4
    // points. The step to 11 s passes the marker at 10 and changes the current chapter, hence the
    // full repaint.
    const Step steps[] = {
        {"a tenth of a second on", 2.1, false},
        {"a few seconds on", 5, false},
        {"back a little", 4.5, false},
        {"into the next chapter", 11, true},
        {"on within it", 11.5, false},
    };
    p->seek(2, false);
    // Lets the repaint for the starting position finish, so it doesn't fall into the first step.
    BrindleTest::settle();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QImage before = view.grab().toImage();
        // Reset after the grab, whose own paint would otherwise be recorded as part of the step.
        painted.region = QRegion();
        p->seek(step.time, false);
        ASSERT_TRUE(BrindleTest::spinUntil([&] { return !painted.region.isEmpty(); }));
        // Taken before grabbing, which paints the whole view once more.
        const QRect repainted = painted.region.boundingRect();
        const QImage after = view.grab().toImage();
        // Starts empty and grows to the smallest rectangle around all pixels that differ.
        QRect changed;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (after.pixel(x, y) != before.pixel(x, y)) {
                    changed |= QRect(x, y, 1, 1);
                }
            }
        }
        // A step that changed nothing visible couldn't show whether the repaint was large enough.
        ASSERT_FALSE(changed.isEmpty());
        // Both directions count: a changed pixel outside the repainted area would stay stale on
        // screen, and the limit below keeps the area from growing towards the whole view.
        EXPECT_TRUE(repainted.contains(changed)) << "changed " << changed.left() << "-" << changed.right()
                                                 << ", repainted " << repainted.left() << "-" << repainted.right();
        if (step.whole) {
            EXPECT_EQ(repainted.width(), view.width());
        } else {
            // The 12 points of slack leave room for a margin around the changed pixels, while a
            // full repaint of 800 points would still fail for these short moves.
            EXPECT_LE(repainted.width(), changed.width() + 12) << "repainted " << repainted.width() << " of "
                                                               << view.width();
        }
    }
}
