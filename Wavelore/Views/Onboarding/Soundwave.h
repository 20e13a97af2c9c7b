#pragma once

#include <QColor>
#include <QList>
#include <QRectF>

#include <vector>

class QPainter;

namespace Wavelore {

// The decorative soundwave of the listen-with step: a row of rounded bars rising and falling
// with three sines under a bell-shaped envelope, blue-violet through the accent colour to pink,
// over a soft additive glow. A pure function of its fields and the time.
struct SoundwaveVisualizer {
    struct Bar {
        double fraction = 0; // the bar's centre, as a fraction of the width
        QColor top;          // gradient from the bar's top edge…
        QColor base;         // …to its bottom edge
        QColor glowColor;
        double envelope = 0;
    };

    // 34 bars coloured around the given accent colour.
    explicit SoundwaveVisualizer(const QColor& accent);

    int barCount = 34;
    double minBarHeight = 6;
    double barWidthFraction = 0.64;
    double glowWidthFraction = 0.68;
    QList<Bar> bars;

    // The bars drawn: barCount, but never more than there are bars.
    int drawnBarCount() const;
    // The level of each drawn bar at time t, between 0 and its envelope.
    std::vector<double> barLevels(double t) const;

    struct Shape {
        QRectF rect; // a capsule: its corner radius is half its width
        QColor top;
        QColor bottom;
    };
    struct Frame {
        std::vector<Shape> glows; // drawn first, additively and blurred
        std::vector<Shape> bars;
    };
    Frame frame(double width, double height, double t) const;
    // additiveGlow: the glow adds light (a dark window); otherwise it is laid over the window,
    // since adding light onto a light window only whitens it.
    void paint(QPainter& painter, const QRectF& area, double t, bool additiveGlow = true) const;
};

// Mixes two colours in Oklab, a perceptually uniform space; amount 0 gives `from`, 1 gives `to`.
QColor mixPerceptually(const QColor& from, const QColor& to, double amount);

} // namespace Wavelore
