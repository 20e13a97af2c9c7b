#pragma once

#include "BrindleKit/PlayerMarker.h"
#include "BrindleKit/PlayerRange.h"

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QVector>

#include <optional>
#include <vector>

namespace Brindle {

// What the timeline draws, as plain data: the widget paints it, tests read it.
namespace WaveformDrawing {

struct Colors {
    QColor accent;    // played bars outside every range
    QColor secondary; // bars not yet played outside every range
    QColor primary;   // the playhead
};

// The player's state the drawing depends on.
struct State {
    std::vector<float> peaks;
    double progress = 0;
    double duration = 0;
    double currentTime = 0;
    std::optional<double> currentMarkerTime;
    QList<PlayerMarker> markers;
    QList<PlayerRange> ranges;
};

enum class Layer { Bars, Ranges, Markers, Playhead };

struct Command {
    Layer layer = Layer::Bars;
    QColor color;
    double opacity = 1;

    // Bars: one group of bars filled together (played or not, and the range they fall in).
    QVector<QRectF> bars;
    bool played = false;
    int rangeIndex = -1; // index into State::ranges; -1 outside every range

    // Ranges, markers and the playhead: a vertical line, or a dashed outline.
    std::optional<QLineF> line;
    std::optional<QRectF> outline;
    double lineWidth = 0;
    QList<double> dashes; // in points, drawn and left out in turn
};

// Bars, then ranges, then markers, then the playhead, each layer over the earlier ones.
std::vector<Command> build(const State& state, double width, double height, const Colors& colors);

// Where the drawing of `after` differs from that of `before` when only the current time moved:
// the bars whose played state changed and the playhead at both places (with room for its
// width and its smoothed edges). None when anything else that is drawn differs as well (the
// peaks, the duration, the markers or ranges, the active range, the current marker): then the
// whole drawing is to be drawn again.
std::optional<QRectF> changedArea(const State& before, const State& after, double width, double height);

// The area the bars cover, as one outline per run of touching bars, for one fill. Filling
// hundreds of overlapping bars as they are makes the smoothing rasterizer walk every hidden
// edge (tens of milliseconds for one waveform); their outline has only the visible ones. None
// when two bars that meet share no height, which bars about a middle line never do.
std::optional<QPainterPath> outline(const QList<QRectF>& bars);

} // namespace WaveformDrawing

} // namespace Brindle
