/*
 * Computes and paints an animated row of bars whose colours are blended in Oklab. The constructor
 * settles the position, colours and envelope of the bars once; after that, paint asks frame for
 * rectangles and colours, and frame asks barLevels for the heights at time t. Nothing is kept
 * between paints, so the caller drives the animation by passing a new t.
 */
#include "Wavelore/Views/Onboarding/Soundwave.h"

#include "Wavelore/Views/Onboarding/OnboardingFlowModel.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace Wavelore {

namespace {

using Vec3 = std::array<double, 3>;

// Decodes an sRGB channel to linear light, which the Oklab matrices expect: 0.5 becomes about
// 0.214. Near black the curve is a straight line, hence the two cases.
double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double toGamma(double c)
{
    // A colour mixed in Oklab can fall slightly outside what sRGB can show, so the channel is cut
    // back to 0…1 before encoding.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// The weights of l, m and s each add up to 1, so a grey gives three equal roots and its second and
// third results come out at practically 0.
Vec3 toOklab(const QColor& color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Undoes toOklab step by step: cubing reverses the cube roots. Alpha takes no part in the colour
// conversion.
QColor fromOklab(const Vec3& lab, double alpha)
{
    const double l = std::pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3);
    const double m = std::pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3);
    const double s = std::pow(lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2], 3);
    return QColor::fromRgbF(static_cast<float>(toGamma(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s)),
                            static_cast<float>(toGamma(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s)),
                            static_cast<float>(toGamma(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)),
                            static_cast<float>(alpha));
}

} // namespace

QColor mixPerceptually(const QColor& from, const QColor& to, double amount)
{
    const Vec3 a = toOklab(from);
    const Vec3 b = toOklab(to);
    Vec3 mixed;
    for (int i = 0; i < 3; ++i) {
        mixed[i] = a[i] + (b[i] - a[i]) * amount;
    }
    return fromOklab(mixed, from.alphaF() + (to.alphaF() - from.alphaF()) * amount);
}

SoundwaveVisualizer::SoundwaveVisualizer(const QColor& accent)
{
    const QColor colorA = QColor::fromRgbF(0.36f, 0.42f, 1.0f);
    const QColor colorB = QColor::fromRgbF(1.0f, 0.32f, 0.74f);
    for (int i = 0; i < barCount; ++i) {
        const double f = (i + 0.5) / barCount;
        // Two blends meet at the accent in the middle: f = 0.25 is halfway from colorA to the
        // accent, f = 0.75 halfway from the accent to colorB.
        const QColor base = f < 0.5 ? mixPerceptually(colorA, accent, 2 * f)
                                    : mixPerceptually(accent, colorB, 2 * (f - 0.5));
        const QColor top = mixPerceptually(base, Qt::white, 0.12);
        // f stays strictly between 0 and 1, so the sine is positive and the power is defined. The
        // envelope is about 0.12 at the outermost bars and nearly 1 in the middle.
        bars.append({f, top, base, base, std::pow(std::sin(std::numbers::pi * f), 0.7)});
    }
}

int SoundwaveVisualizer::drawnBarCount() const
{
    return std::clamp(barCount, 0, static_cast<int>(bars.size()));
}

std::vector<double> SoundwaveVisualizer::barLevels(double t) const
{
    std::vector<double> levels;
    const int count = drawnBarCount();
    levels.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Bar& bar = bars[i];
        const double d = std::numbers::pi * bar.fraction;
        // The sine weights add up to 1, so the bracket lies in 0…2 and halving it keeps the level
        // within the envelope. The negative factor makes the second wave travel against the other
        // two.
        levels.push_back(bar.envelope
                         * (1 + 0.5 * std::sin(5 * d + 2.1 * t) + 0.3 * std::sin(-9 * d + 3.3 * t)
                            + 0.2 * std::sin(2 * d + 1.2 * t))
                         / 2);
    }
    return levels;
}

SoundwaveVisualizer::Frame SoundwaveVisualizer::frame(double width, double height, double t) const
{
    Frame out;
    const int count = drawnBarCount();
    if (count == 0 || barCount <= 0) {
        return out;
    }
    const std::vector<double> levels = barLevels(t);
    const double slot = width / barCount;
    const double glowWidth = slot * glowWidthFraction;
    const double barWidth = slot * barWidthFraction;
    for (int i = 0; i < count; ++i) {
        const Bar& bar = bars[i];
        // Level 0 gives minBarHeight and level 1 gives the height less minBarHeight. With a height
        // of 100, level 0.5 gives 6 + 0.5 * 88 = 50, centred at y = 25.
        const double H = minBarHeight + levels[i] * (height - 2 * minBarHeight);
        const double y = height / 2 - H / 2;
        const double x = bar.fraction * width;
        const QColor glow = OnboardingColors::withOpacity(bar.glowColor, 0.28 + 0.3 * levels[i]);
        out.glows.push_back({QRectF(x - glowWidth / 2, y, glowWidth, H), glow, glow});
        out.bars.push_back({QRectF(x - barWidth / 2, y, barWidth, H), bar.top, bar.base});
    }
    return out;
}

void SoundwaveVisualizer::paint(QPainter& painter, const QRectF& area, double t, bool additiveGlow) const
{
    const Frame shapes = frame(area.width(), area.height(), t);
    const auto capsule = [](QPainter& p, const Shape& shape) {
        const double radius = shape.rect.width() / 2;
        p.drawRoundedRect(shape.rect, radius, radius);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.topLeft());
    // The glow: a widened, faded copy of every bar, added onto what is below it.
    painter.setCompositionMode(additiveGlow ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    for (const Shape& glow : shapes.glows) {
        // The wide copy and the narrow one overlap near the bar, so the glow fades outwards in two
        // steps without a real blur.
        for (const double spread : {7.0, 3.5}) {
            QColor faded = glow.top;
            faded.setAlphaF(faded.alphaF() * 0.35f);
            painter.setBrush(faded);
            capsule(painter, {glow.rect.adjusted(-spread, -spread, spread, spread), faded, faded});
        }
    }
    // The bars must cover the glow, not add to it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const Shape& bar : shapes.bars) {
        QLinearGradient gradient(bar.rect.topLeft(), bar.rect.bottomLeft());
        gradient.setColorAt(0, bar.top);
        gradient.setColorAt(1, bar.bottom);
        painter.setBrush(gradient);
        capsule(painter, bar);
    }
    painter.restore();
}

} // namespace Wavelore
