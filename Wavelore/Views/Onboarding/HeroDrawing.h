#pragma once

#include "Wavelore/Views/Onboarding/OnboardingFlowModel.h"

#include <QColor>
#include <QDateTime>
#include <QPointF>

#include <optional>
#include <vector>

class QPainter;

namespace Wavelore {

// The onboarding hero as a pure function of its fields and the time: a breathing core, a ring
// of rays, the source bubbles orbiting with particles streaming into the core, and a capture
// pulse (flare, beams and two rings) after a pick. Everything here is plain geometry so that
// tests can read what a frame draws; HeroView paints it.

struct OnboardingHero {
    std::optional<OnboardingSource> source;
    std::optional<QDateTime> pulseStart;
    double size = 320;
    double baseSize = 320;
    QList<HeroEmitter> emitters;
    double captureDuration = 1.15;
    double orbitFactor = 0.4;
    double coreFactor = 0.13;
};

// Seconds since 1 January 2001 UTC, the clock every phase of the animations follows.
double animationTime(const QDateTime& moment);

// The pulse's progress in [0, 1] at that moment, none outside the pulse.
std::optional<double> captureProgress(const OnboardingHero& hero, const QDateTime& moment);
// sin(π·p) during a pulse, 0 otherwise.
double captureBurst(std::optional<double> progress);

struct EmitterHighlight {
    bool isSelected = false;
    bool isDimmed = false;
    bool operator==(const EmitterHighlight&) const = default;
};
EmitterHighlight emitterHighlight(const HeroEmitter& emitter, std::optional<OnboardingSource> chosen);
// The chosen source's tint, yellow without a choice.
QColor chosenTint(std::optional<OnboardingSource> chosen);

struct HeroDot {
    QPointF center;
    double radius = 0;
    QColor color; // alpha carries the opacity
};
struct HeroStroke {
    QPointF from;
    QPointF to;
    QColor fromColor; // a gradient along the stroke; equal colours for a plain stroke
    QColor toColor;
    double width = 1;
    bool roundCap = true;
};
struct HeroRing {
    QPointF center;
    double radius = 0;
    QColor color;
    double width = 1;
};

// What the drawing canvas holds for one frame, in the order it is drawn.
struct HeroCanvasFrame {
    std::vector<HeroDot> particles; // the orbits' particles, emitter by emitter
    std::vector<HeroStroke> beams;  // selected emitters to the core, during a pulse
    std::vector<HeroStroke> rays;   // the 76 radial rays
    std::vector<HeroRing> rings;    // the pulse's expanding rings
};

// One orbiting bubble as drawn over the canvas.
struct HeroBubble {
    HeroEmitter emitter;
    EmitterHighlight highlight;
    QPointF offset; // from the centre of the base square
    double scale = 1;
    double opacity = 1;
};

struct HeroFrame {
    double time = 0;
    std::optional<double> progress;
    double burst = 0;
    double glowScale = 1;
    double coreScale = 1;
    QColor tint;
    HeroCanvasFrame canvas;
    std::vector<HeroBubble> bubbles;
};

// The canvas layers, for a canvas of w × h with the hero's factors.
void heroOrbits(HeroCanvasFrame& out, const OnboardingHero& hero, double w, double h, double t, double burst,
                std::optional<double> progress, const QColor& accent);
void heroRays(HeroCanvasFrame& out, double w, double h, double t, double burst, const QColor& accent);
void heroRings(HeroCanvasFrame& out, const OnboardingHero& hero, double w, double h, std::optional<double> progress);

// Everything of one frame, laid out in the base square.
HeroFrame heroFrame(const OnboardingHero& hero, const QDateTime& moment, const QColor& accent);

// Paints a frame centred in a square of side hero.size (scaled from the base square).
void paintHero(QPainter& painter, const OnboardingHero& hero, const HeroFrame& frame, const QColor& accent);

} // namespace Wavelore
