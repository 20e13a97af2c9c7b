/*
 * Drives the onboarding animations and paints two of them, the hero and the soundwave. The shared
 * base runs a timer between show and hide, and each tick merely asks for a repaint. The paint
 * handlers derive the picture from the clock's current time instead of advancing a stored state,
 * so a late or merged tick causes no drift.
 */
#include "Wavelore/Views/Onboarding/AnimationViews.h"

#include <QPainter>

#include <algorithm>

namespace Wavelore {

AnimationView::AnimationView(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(16);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Decoration only: nothing here for assistive technologies to read.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AnimationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void AnimationView::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

HeroView::HeroView(QWidget* parent) : AnimationView(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void HeroView::setHero(const OnboardingHero& hero)
{
    const bool resized = hero.size != m_hero.size;
    m_hero = hero;
    // Setting a fixed size makes the layout run again, so it is skipped when just the colours or
    // the pulse differ.
    if (resized) {
        setFixedSize(sizeHint());
    }
    update();
}

QSize HeroView::sizeHint() const
{
    const int side = qRound(m_hero.size);
    return {side, side};
}

void HeroView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor accent = OnboardingColors::accent();
    OnboardingHero shown = m_hero;
    // A widget smaller than the hero shrinks it to the shorter side and centres it: size 200 in
    // 160 by 180 is drawn at 160, moved down by 10.
    shown.size = std::min({m_hero.size, double(width()), double(height())});
    const HeroFrame frame = heroFrame(shown, now(), accent);
    painter.translate((width() - shown.size) / 2, (height() - shown.size) / 2);
    paintHero(painter, shown, frame, accent);
}

SoundwaveView::SoundwaveView(QWidget* parent) : AnimationView(parent), m_visualizer(OnboardingColors::accent())
{
    setFixedSize(360, 210);
}

void SoundwaveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_visualizer.paint(painter, rect(), animationTime(now()), palette().color(QPalette::Window).lightnessF() < 0.5);
}

} // namespace Wavelore
