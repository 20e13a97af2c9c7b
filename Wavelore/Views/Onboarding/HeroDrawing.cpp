/*
 * Computes and paints the onboarding hero for one moment: a pulsing core ringed by rays, with
 * emitter bubbles in orbit and particles streaming from them to the core. heroFrame() turns the
 * hero's description and the clock time into geometry and colours, keeping nothing between calls,
 * and paintHero() draws that frame from back to front. While a capture pulse runs, its progress
 * gives a burst value that enlarges and brightens parts of the picture. Geometry is worked out in
 * baseSize units and scaled to the wanted size at painting.
 */
#include "Wavelore/Views/Onboarding/HeroDrawing.h"

#include "Platform/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Wavelore {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double kOrbitSpeed = 0.085; // radians per second, clockwise on screen

// Rounding down keeps the result at 0 or above for negative input too: -0.25 gives 0.75, where
// std::fmod would give -0.25. Moments before the reference date produce such input.
double fractionalPart(double x)
{
    return x - std::floor(x);
}

} // namespace

double animationTime(const QDateTime& moment)
{
    // Built once and fixed in UTC, so a given moment gives the same animation time in any time
    // zone.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(moment) / 1000.0;
}

std::optional<double> captureProgress(const OnboardingHero& hero, const QDateTime& moment)
{
    // This also keeps a zero duration out of the division below.
    if (!hero.pulseStart || hero.captureDuration <= 0) {
        return std::nullopt;
    }
    const double elapsed = hero.pulseStart->msecsTo(moment) / 1000.0;
    // Outside its span the pulse has no progress instead of a clamped one, so it ends by itself
    // without anyone clearing pulseStart. With a duration of 2 seconds, 0.5 seconds in gives 0.25
    // and 2.1 seconds gives nothing.
    if (elapsed < 0 || elapsed > hero.captureDuration) {
        return std::nullopt;
    }
    return elapsed / hero.captureDuration;
}

double captureBurst(std::optional<double> progress)
{
    // Half a sine wave: 0 at the start, 1 halfway and back to 0 at the end, so the burst begins
    // and ends without a jump.
    return progress ? std::sin(pi * *progress) : 0.0;
}

// Without a choice no emitter is selected or dimmed; with everywhere each is selected and none
// dimmed; with a single source its emitter is selected and the others are dimmed.
EmitterHighlight emitterHighlight(const HeroEmitter& emitter, std::optional<OnboardingSource> chosen)
{
    if (!chosen) {
        return {};
    }
    if (*chosen == OnboardingSource::everywhere) {
        return {true, false};
    }
    const bool selected = emitter.source == chosen;
    return {selected, !selected};
}

QColor chosenTint(std::optional<OnboardingSource> chosen)
{
    return chosen ? sourceInfo(*chosen).tint : OnboardingColors::yellow();
}

void heroOrbits(HeroCanvasFrame& out, const OnboardingHero& hero, double w, double h, double t, double burst,
                std::optional<double> progress, const QColor&)
{
    const QPointF c(w / 2, h / 2);
    const double m = std::min(w, h);
    const double R = hero.orbitFactor * m;
    const double rc = hero.coreFactor * m;
    for (const HeroEmitter& emitter : hero.emitters) {
        const EmitterHighlight highlight = emitterHighlight(emitter, hero.source);
        const QColor color = emitter.color();
        // heroFrame() repeats this formula to place the bubbles. Change both together, or the
        // streams no longer start at their bubbles.
        const double theta = emitter.baseAngle + kOrbitSpeed * t;
        const QPointF along(std::cos(theta), std::sin(theta));
        const QPointF sideways(-std::sin(theta), std::cos(theta));
        const bool selected = highlight.isSelected;
        const int n = selected ? 11 : 6;
        const double a0 = highlight.isDimmed ? 0.12 : (selected ? 0.95 : 0.5);
        const double J = selected ? burst : 0.0;
        const double v = selected ? 0.52 + 0.6 * J : 0.3;
        const double s0 = selected ? 3.2 : 2.2;
        const double G = (selected ? 0.09 : 0.06) * m;
        for (int k = 0; k < n; ++k) {
            // M is how far the particle has travelled, 0 at the orbit and 1 at the core's edge. k
            // / n spreads the particles evenly and v * t moves them, wrapping at 1: with n = 6, v
            // = 0.3 and t = 1, particle 3 is at 0.8 and particle 5 has wrapped to about 0.13.
            const double M = fractionalPart(static_cast<double>(k) / n + v * t);
            const double rho = M * rc + (1 - M) * R;
            // N is 0 at both ends and 1 halfway, so a particle is invisible where it appears and
            // where it wraps, and is largest, brightest and bowed furthest sideways in between.
            const double N = std::sin(pi * M);
            out.particles.push_back({c + rho * along + G * N * sideways, (0.55 + 0.45 * N) * s0,
                                     OnboardingColors::withOpacity(color, std::min(1.0, a0 * N * (1 + J)))});
        }
        // The beam is clear at the emitter and strongest at the centre, where the core later
        // covers its end.
        if (selected && progress) {
            out.beams.push_back({c + R * along, c, OnboardingColors::withOpacity(color, 0), OnboardingColors::withOpacity(color, 0.55 * burst),
                                 2 + 3 * burst, true});
        }
    }
}

void heroRays(HeroCanvasFrame& out, double w, double h, double t, double burst, const QColor& accent)
{
    const QPointF c(w / 2, h / 2);
    const double m = std::min(w, h);
    const double r0 = 0.3 * m;
    const double gain = 1 + 1.3 * burst;
    constexpr int kRays = 76;
    for (int i = 0; i < kRays; ++i) {
        const double theta = 2 * pi * i / kRays;
        const double d = pi * i / kRays;
        // The weights 0.5, 0.3 and 0.2 add up to 1, so q stays between 0 and 1 and the opacity
        // below between 0.28 and 0.83.
        const double q = (1 + 0.5 * std::sin(6 * d + 1.6 * t) + 0.3 * std::sin(10 * d + 2.3 * t)
                          + 0.2 * std::sin(3 * d + 0.9 * t))
                         / 2;
        // The fixed part keeps a ray from shrinking to nothing. With m = 300 and no burst, lengths
        // run from 7.8 to 37.8; at full burst the longest is 76.8.
        const double L = 0.1 * m * q * gain + 0.026 * m;
        const QPointF along(std::cos(theta), std::sin(theta));
        const QColor color = OnboardingColors::withOpacity(accent, 0.28 + 0.55 * q);
        out.rays.push_back({c + r0 * along, c + (r0 + L) * along, color, color, 3, true});
    }
}

void heroRings(HeroCanvasFrame& out, const OnboardingHero& hero, double w, double h, std::optional<double> progress)
{
    if (!progress) {
        return;
    }
    const QPointF c(w / 2, h / 2);
    const double m = std::min(w, h);
    const double rc = hero.coreFactor * m;
    const QColor tint = chosenTint(hero.source);
    // Two rings follow each other: the second has a negative q, and so is skipped, until progress
    // passes 0.16.
    for (const double q : {*progress, *progress - 0.16}) {
        if (q <= 0 || q >= 1) {
            continue;
        }
        // The ring shoots out and then slows down: at q = 0.5 it has covered 1 - 0.125 = 0.875 of
        // its way.
        const double r = rc + 0.42 * m * (1 - std::pow(1 - q, 3));
        out.rings.push_back({c, r, OnboardingColors::withOpacity(tint, 0.8 * (1 - q)), 1 + 3 * (1 - q)});
    }
}

HeroFrame heroFrame(const OnboardingHero& hero, const QDateTime& moment, const QColor& accent)
{
    HeroFrame frame;
    frame.time = animationTime(moment);
    const double t = frame.time;
    frame.progress = captureProgress(hero, moment);
    frame.burst = captureBurst(frame.progress);
    frame.glowScale = 1 + 0.06 * std::sin(1.4 * t) + 0.12 * frame.burst;
    frame.coreScale = 1 + 0.045 * std::sin(2 * t) + 0.14 * frame.burst;
    frame.tint = chosenTint(hero.source);
    // baseSize, not size: paintHero() applies the scale, which then covers pen widths and particle
    // radii as well.
    const double side = hero.baseSize;
    heroOrbits(frame.canvas, hero, side, side, t, frame.burst, frame.progress, accent);
    heroRays(frame.canvas, side, side, t, frame.burst, accent);
    heroRings(frame.canvas, hero, side, side, frame.progress);
    const double R = hero.orbitFactor * side;
    for (const HeroEmitter& emitter : hero.emitters) {
        HeroBubble bubble;
        bubble.emitter = emitter;
        bubble.highlight = emitterHighlight(emitter, hero.source);
        const double theta = emitter.baseAngle + kOrbitSpeed * t;
        // Relative to the hero's centre, which paintBubble() adds.
        bubble.offset = QPointF(R * std::cos(theta), R * std::sin(theta));
        // The base angle doubles as a phase, so bubbles at different angles swell at different
        // times.
        bubble.scale = (bubble.highlight.isSelected ? 1.3 : 1.0) * (1 + 0.08 * std::sin(2.4 * t + emitter.baseAngle));
        bubble.opacity = bubble.highlight.isDimmed ? 0.4 : 1.0;
        frame.bubbles.push_back(bubble);
    }
    return frame;
}

namespace {

void paintStroke(QPainter& painter, const HeroStroke& stroke)
{
    QPen pen;
    // Rays have one colour along their length and take the plain pen; a beam that fades needs the
    // gradient.
    if (stroke.fromColor == stroke.toColor) {
        pen.setColor(stroke.fromColor);
    } else {
        QLinearGradient gradient(stroke.from, stroke.to);
        gradient.setColorAt(0, stroke.fromColor);
        gradient.setColorAt(1, stroke.toColor);
        pen.setBrush(gradient);
    }
    pen.setWidthF(stroke.width);
    pen.setCapStyle(stroke.roundCap ? Qt::RoundCap : Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(stroke.from, stroke.to);
}

// A soft shadow: a few widening, fading circles behind the shape (no blur filter in QPainter).
void paintSoftShadow(QPainter& painter, const QPointF& centre, double radius, QColor color, double spread)
{
    const double alpha = color.alphaF();
    // Inside the first stop the gradient keeps that stop's colour, so the shadow is at full
    // strength up to the shape's edge and fades over spread. With radius 48 and spread 22 the stop
    // lies at 48/70, about 0.69.
    QRadialGradient gradient(centre, radius + spread);
    gradient.setColorAt(radius / (radius + spread), OnboardingColors::withOpacity(color, alpha));
    gradient.setColorAt(1, OnboardingColors::withOpacity(color, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius + spread, radius + spread);
}

void paintGlow(QPainter& painter, const QPointF& c, double side, const HeroFrame& frame, const QColor& accent)
{
    painter.save();
    painter.translate(c);
    painter.scale(frame.glowScale, frame.glowScale);
    // Strongest within 4 units of the centre, almost gone at 82 and clear at 164, before glowScale
    // is applied.
    QRadialGradient breathing(QPointF(0, 0), 150 + 14);
    breathing.setColorAt(4.0 / 164, OnboardingColors::withOpacity(accent, 0.45));
    breathing.setColorAt(0.5, OnboardingColors::withOpacity(accent, 0.05));
    breathing.setColorAt(1, OnboardingColors::withOpacity(accent, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(breathing);
    painter.drawEllipse(QPointF(0, 0), side / 2, side / 2);
    painter.restore();
    // Drawn after restore(), so the flare does not breathe with glowScale; it takes the chosen
    // source's tint instead of the accent.
    if (frame.burst > 0) {
        QRadialGradient flare(c, 140 + 14);
        flare.setColorAt(4.0 / 154, OnboardingColors::withOpacity(frame.tint, 0.5 * frame.burst));
        flare.setColorAt(1, OnboardingColors::withOpacity(frame.tint, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(flare);
        painter.drawEllipse(c, side / 2, side / 2);
    }
}

void paintCore(QPainter& painter, const QPointF& c, const HeroFrame& frame, const QColor& accent)
{
    painter.save();
    painter.translate(c);
    painter.scale(frame.coreScale, frame.coreScale);
    const double r = 48;
    // The shadow goes first so that the core covers its middle. It leaves its own brush and pen on
    // the painter, so both are set again below.
    paintSoftShadow(painter, QPointF(0, 0), r, OnboardingColors::withOpacity(accent, 0.55 + 0.35 * frame.burst), 22 + 16 * frame.burst);
    QLinearGradient fill(QPointF(0, -r), QPointF(0, r));
    fill.setColorAt(0, accent.lighter(125));
    fill.setColorAt(1, accent.darker(115));
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(0, 0), r, r);
    // The waveform mark: five white capsules whose heights breathe one after another.
    QPen pen(Qt::white);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(5);
    painter.setPen(pen);
    const double heights[] = {10, 22, 32, 22, 10};
    for (int i = 0; i < 5; ++i) {
        // wave stays between 0.5 and 1, so the middle capsule's line runs from 16 to 32 long. The
        // lag of 0.9 radians per capsule makes the movement travel from left to right.
        const double wave = 0.75 + 0.25 * std::sin(3 * frame.time - i * 0.9);
        const double half = heights[i] * wave / 2;
        const double x = (i - 2) * 9.0;
        painter.drawLine(QPointF(x, -half), QPointF(x, half));
    }
    painter.restore();
}

void paintBubble(QPainter& painter, const QPointF& c, const HeroBubble& bubble)
{
    const bool selected = bubble.highlight.isSelected;
    const QColor color = bubble.emitter.color();
    painter.save();
    painter.setOpacity(bubble.opacity);
    // Moved first and scaled second, so the bubble grows about its own centre and its distance
    // from the core stays the same.
    painter.translate(c + bubble.offset);
    painter.scale(bubble.scale, bubble.scale);
    const double r = 23;
    paintSoftShadow(painter, QPointF(0, 0), r, OnboardingColors::withOpacity(color, selected ? 0.6 : 0.3), selected ? 14 : 8);
    painter.setBrush(QColor(255, 255, 255, 60));
    QPen border(OnboardingColors::withOpacity(color, selected ? 0.9 : 0.35));
    const double width = selected ? 2 : 1;
    border.setWidthF(width);
    painter.setPen(border);
    // The pen straddles the outline, so half its width is taken off to keep the outer edge at 23:
    // radius 22 when selected, 22.5 otherwise.
    painter.drawEllipse(QPointF(0, 0), r - width / 2, r - width / 2);
    const QIcon icon = Platform::symbolIcon(bubble.emitter.symbol());
    if (!icon.isNull()) {
        const QPixmap pixmap = icon.pixmap(QSize(20, 20));
        // Symbolic icons are drawn in the emitter's colour.
        QPixmap tinted(pixmap.size());
        // Without the same pixel ratio the copy would be drawn too large on high-density screens.
        tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
        tinted.fill(Qt::transparent);
        QPainter tint(&tinted);
        tint.drawPixmap(0, 0, pixmap);
        // SourceIn keeps the icon's transparency and replaces its colour, so the fill shows only
        // where the icon has pixels.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), color);
        tint.end();
        painter.drawPixmap(QPointF(-10, -10), tinted);
    }
    painter.restore();
}

} // namespace

void paintHero(QPainter& painter, const OnboardingHero& hero, const HeroFrame& frame, const QColor& accent)
{
    // Nothing can be scaled from an empty base, and zero would be divided by below.
    if (hero.baseSize <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = hero.size / hero.baseSize;
    painter.scale(scale, scale);
    const double side = hero.baseSize;
    const QPointF c(side / 2, side / 2);
    paintGlow(painter, c, side, frame, accent);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::NoPen);
    for (const HeroDot& dot : frame.canvas.particles) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot.color);
        painter.drawEllipse(dot.center, dot.radius, dot.radius);
    }
    for (const HeroStroke& beam : frame.canvas.beams) {
        paintStroke(painter, beam);
    }
    for (const HeroStroke& ray : frame.canvas.rays) {
        paintStroke(painter, ray);
    }
    // The particles left their colour as the brush, which would fill the rings.
    painter.setBrush(Qt::NoBrush);
    for (const HeroRing& ring : frame.canvas.rings) {
        QPen pen(ring.color);
        pen.setWidthF(ring.width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawEllipse(ring.center, ring.radius, ring.radius);
    }
    // The core and then the bubbles come last, so they cover the ends of the beams and particle
    // streams.
    paintCore(painter, c, frame, accent);
    for (const HeroBubble& bubble : frame.bubbles) {
        paintBubble(painter, c, bubble);
    }
    painter.restore();
}

} // namespace Wavelore
