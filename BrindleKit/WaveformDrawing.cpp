/*
 * Turns a player state into an ordered list of plain drawing commands, and works out how little of
 * the picture has to be painted again. build() finds the active range once and lets one helper per
 * layer append to the same vector, whose order is the painting order. outline() merges a group of
 * bars into one path to fill, and changedArea() compares two states to bound a repaint. addBars()
 * and changedArea() must keep the same formulas for slots, bar widths and the played count, or a
 * partial repaint would miss bars.
 */
#include "BrindleKit/WaveformDrawing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace Brindle::WaveformDrawing {

namespace {

// Where ranges overlap, the first in list order wins, as in rangeIndexAt(), so a bar and the
// active range agree on the index.
int activeRangeIndex(const State& state)
{
    for (int i = 0; i < state.ranges.size(); ++i) {
        if (state.ranges[i].contains(state.currentTime)) {
            return i;
        }
    }
    return -1;
}

int rangeIndexAt(const State& state, double time)
{
    for (int i = 0; i < state.ranges.size(); ++i) {
        if (state.ranges[i].contains(time)) {
            return i;
        }
    }
    return -1;
}

// The width of a bar in a slot of `slot` points. A gap between bars shows only from half a
// pixel; below that the bars touch, so that they are filled as one outline instead of hundreds
// of slivers whose every edge the smoothing rasterizer walks.
double barWidthIn(double slot)
{
    // A slot of 4 gives a bar of 3.5 and a gap of 0.5. A slot of 1.2 is filled whole, and one of
    // 0.4 still gets a bar 1 wide, which overlaps its neighbours.
    return slot >= 1.5 ? slot - 0.5 : std::max(slot, 1.0);
}

QLineF verticalLine(double x, double height)
{
    return QLineF(x, 0, x, height);
}

void addBars(const State& state, double width, double height, const Colors& colors, int activeRange,
             std::vector<Command>& commands)
{
    const auto count = qsizetype(state.peaks.size());
    if (count == 0) {
        return;
    }
    // Truncating makes a bar played only once progress has passed its whole slot: of 800 bars,
    // 399.92 slots of progress give 399.
    const auto playedCount = qsizetype(std::trunc(state.progress * double(count)));
    const double mid = height / 2;
    const double slot = width / double(count);
    const double barWidth = barWidthIn(slot);
    const bool rangesApply = state.duration > 0 && !state.ranges.isEmpty();

    // Groups in the order they first appear, so the result does not depend on hashing.
    std::map<std::pair<bool, int>, size_t> groupIndex;
    std::vector<Command> groups;
    for (qsizetype i = 0; i < count; ++i) {
        const bool played = i < playedCount;
        // The middle of the bar's slot decides its range: with 800 bars over 400 seconds, bar 10
        // is looked up at 5.25 seconds.
        const int range = rangesApply ? rangeIndexAt(state, (double(i) + 0.5) * state.duration / double(count)) : -1;
        const auto key = std::make_pair(played, range);
        auto found = groupIndex.find(key);
        if (found == groupIndex.end()) {
            Command group;
            group.layer = Layer::Bars;
            group.played = played;
            group.rangeIndex = range;
            if (range < 0) {
                group.color = played ? colors.accent : colors.secondary;
                group.opacity = played ? 0.8 : 0.5;
            } else {
                const bool active = range == activeRange;
                group.color = state.ranges[range].color();
                group.opacity = played ? (active ? 1.0 : 0.9) : (active ? 0.6 : 0.45);
            }
            // The map keeps an index, not a pointer, because push_back may move the groups. The
            // size before the push is the new group's index.
            found = groupIndex.emplace(key, groups.size()).first;
            groups.push_back(std::move(group));
        }
        // A full peak reaches 95 % of the half height, and silence still leaves a bar 2 high.
        // Every bar straddles the middle line, which is what lets outline() merge neighbours.
        const double halfHeight = std::max(double(state.peaks[size_t(i)]) * mid * 0.95, 1.0);
        groups[found->second].bars.append(QRectF(double(i) * slot, mid - halfHeight, barWidth, 2 * halfHeight));
    }
    // The indices in the map count from the start of the local vector, so the groups join the
    // shared list only once all bars are in.
    for (auto& group : groups) {
        commands.push_back(std::move(group));
    }
}

void addRanges(const State& state, double width, double height, int activeRange, std::vector<Command>& commands)
{
    // Written as a negation so that a NaN duration is turned away along with zero and negative
    // ones, before anything divides by it.
    if (!(state.duration > 0)) {
        return;
    }
    for (int i = 0; i < state.ranges.size(); ++i) {
        const PlayerRange& range = state.ranges[i];
        const double x0 = range.start() / state.duration * width;
        const double x1 = range.end() / state.duration * width;
        if (range.isEnabled) {
            const bool active = i == activeRange;
            for (const double x : {x0, x1}) {
                Command edge;
                edge.layer = Layer::Ranges;
                edge.rangeIndex = i;
                edge.color = range.color();
                edge.opacity = active ? 1.0 : 0.85;
                edge.lineWidth = active ? 2.5 : 1.5;
                edge.line = verticalLine(x, height);
                commands.push_back(std::move(edge));
            }
        } else {
            Command outline;
            outline.layer = Layer::Ranges;
            outline.rangeIndex = i;
            outline.color = range.color();
            outline.opacity = 0.6;
            outline.lineWidth = 1.5;
            outline.dashes = {4, 3};
            // Moved in by half the line width at top and bottom, so that the stroke stays within
            // the height. A range without length still gets a box 1 wide.
            outline.outline = QRectF(x0, 0.75, std::max(x1 - x0, 1.0), height - 1.5);
            commands.push_back(std::move(outline));
        }
    }
}

void addMarkers(const State& state, double width, double height, std::vector<Command>& commands)
{
    if (!(state.duration > 0)) {
        return;
    }
    for (const PlayerMarker& marker : state.markers) {
        // Every marker at the current marker's time is current.
        const bool current = state.currentMarkerTime && marker.time == *state.currentMarkerTime;
        Command line;
        line.layer = Layer::Markers;
        line.color = marker.color;
        line.opacity = current ? 1.0 : 0.85;
        line.lineWidth = current ? 2.5 : 1.0;
        // A marker at 30 of 120 seconds stands at x = 100 in a width of 400.
        line.line = verticalLine(marker.time / state.duration * width, height);
        commands.push_back(std::move(line));
    }
}

} // namespace

std::vector<Command> build(const State& state, double width, double height, const Colors& colors)
{
    std::vector<Command> commands;
    const int activeRange = activeRangeIndex(state);
    addBars(state, width, height, colors, activeRange, commands);
    addRanges(state, width, height, activeRange, commands);
    addMarkers(state, width, height, commands);

    // Added without any condition: with no peaks and no duration the playhead is the only command.
    Command playhead;
    playhead.layer = Layer::Playhead;
    playhead.color = colors.primary;
    playhead.lineWidth = 3;
    playhead.line = verticalLine(state.progress * width, height);
    commands.push_back(std::move(playhead));
    return commands;
}

// Sweeps from left to right over the strips between neighbouring bar edges. No bar starts or ends
// inside a strip, so one top and one bottom describe what its bars cover, and strips that follow
// on each other grow into a run.
std::optional<QPainterPath> outline(const QList<QRectF>& bars)
{
    std::vector<double> edges;
    edges.reserve(size_t(bars.size()) * 2);
    for (const QRectF& bar : bars) {
        edges.push_back(bar.left());
        edges.push_back(bar.right());
    }
    // Bars over 0 to 2 and 1 to 3 give the edges 0, 1, 2 and 3, hence three strips, the middle one
    // covered by both bars.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    QList<QRectF> sorted = bars;
    std::sort(sorted.begin(), sorted.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // The run being outlined: its top edge left to right and its bottom edge likewise.
    QPolygonF top;
    QPolygonF bottom;
    const auto closeRun = [&] {
        if (top.isEmpty()) {
            return;
        }
        // Going back along the bottom edge makes the points circle the shape instead of crossing
        // it.
        QPolygonF shape = top;
        for (auto point = bottom.crbegin(); point != bottom.crend(); ++point) {
            shape << *point;
        }
        path.addPolygon(shape);
        path.closeSubpath();
        top.clear();
        bottom.clear();
    };
    qsizetype first = 0;
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        const double x0 = edges[k];
        const double x1 = edges[k + 1];
        // The strips only move right, so a bar that ends at or before x0 is done with for good.
        // This stops at the first bar reaching further; ended bars behind it are skipped in the
        // loop below.
        while (first < sorted.size() && sorted[first].right() <= x0) {
            ++first;
        }
        // The span the bars over [x0, x1] cover together.
        std::optional<std::pair<double, double>> span;
        for (qsizetype j = first; j < sorted.size() && sorted[j].left() < x1; ++j) {
            const QRectF& bar = sorted[j];
            if (bar.right() <= x0 || bar.isEmpty()) {
                continue;
            }
            if (!span) {
                span = std::pair(bar.top(), bar.bottom());
            } else if (bar.top() > span->second || bar.bottom() < span->first) {
                // Bars over 0 to 2 and 5 to 8 in the same strip would leave a hole that a single
                // top and bottom cannot express. Bars that just touch pass.
                return std::nullopt;
            } else {
                span = std::pair(std::min(span->first, bar.top()), std::max(span->second, bar.bottom()));
            }
        }
        if (!span) {
            // Bars that touch may leave a gap of a rounding error between them.
            if (x1 - x0 > 1e-6) {
                closeRun();
            }
            // After a smaller gap the run stays open and the next strip joins on to it.
            continue;
        }
        // A strip of unchanged height only moves the last two corners, so touching bars of equal
        // height end up as one rectangle.
        if (!top.isEmpty() && top.last().y() == span->first && bottom.last().y() == span->second) {
            top.last().setX(x1);
            bottom.last().setX(x1);
            continue;
        }
        // A new height adds a second pair of points at x0, which draws the vertical step from the
        // old height to the new one.
        top << QPointF(x0, span->first) << QPointF(x1, span->first);
        bottom << QPointF(x0, span->second) << QPointF(x1, span->second);
    }
    // No gap follows the last strip, so its run is still open here.
    closeRun();
    return path;
}

// Size and colours are not part of State: both states are measured with the same width and height,
// and a caller must repaint everything itself when the size or the palette changes.
std::optional<QRectF> changedArea(const State& before, const State& after, double width, double height)
{
    const auto sameMarkers = [](const QList<PlayerMarker>& a, const QList<PlayerMarker>& b) {
        // Given both ends, std::equal also finds lists of different lengths unequal.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PlayerMarker& x, const PlayerMarker& y) {
            return x.time == y.time && x.color == y.color && x.title == y.title;
        });
    };
    const auto sameRanges = [](const QList<PlayerRange>& a, const QList<PlayerRange>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PlayerRange& x, const PlayerRange& y) {
            return x.start() == y.start() && x.end() == y.end() && x.isEnabled == y.isEnabled &&
                   x.color() == y.color();
        });
    };
    // The current time is not compared itself, only the range it falls in, since build() uses it
    // for nothing else.
    if (before.peaks != after.peaks || before.duration != after.duration ||
        before.currentMarkerTime != after.currentMarkerTime || activeRangeIndex(before) != activeRangeIndex(after) ||
        !sameMarkers(before.markers, after.markers) || !sameRanges(before.ranges, after.ranges)) {
        return std::nullopt;
    }
    // The playhead is 3 wide and drawn with smoothed edges: 2.5 on each side covers it.
    constexpr double kPlayheadReach = 2.5;
    QRectF area;
    for (const double progress : {before.progress, after.progress}) {
        // The union also takes in everything between the two places. At a width of 400, progress
        // 0.25 alone covers 97.5 to 102.5.
        area |= QRectF(progress * width - kPlayheadReach, 0, 2 * kPlayheadReach, height);
    }
    const auto count = qsizetype(after.peaks.size());
    if (count > 0) {
        const auto played = [count](double progress) { return qsizetype(std::trunc(progress * double(count))); };
        const qsizetype first = std::min(played(before.progress), played(after.progress));
        const qsizetype last = std::max(played(before.progress), played(after.progress));
        if (first < last) {
            const double slot = width / double(count);
            const double barWidth = barWidthIn(slot);
            // The bars from first to last - 1 changed their colour. With slots of 2 and bars of
            // 1.5, a played count going from 400 to 404 gives 800 to 807.5.
            area |= QRectF(double(first) * slot, 0, double(last - 1 - first) * slot + barWidth, height);
        }
    }
    // A pixel more on each side for the smoothed edges of the bars.
    return area.adjusted(-1, 0, 1, 0);
}

} // namespace Brindle::WaveformDrawing
