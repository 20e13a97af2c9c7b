#pragma once

#include "Wavelore/Views/Onboarding/HeroDrawing.h"
#include "Wavelore/Views/Onboarding/Soundwave.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace Wavelore {

// A decorative drawing redrawn about sixty times a second from the clock, only while it is on
// screen: the timer stops when the widget is hidden, so a closed step costs nothing.
class AnimationView : public QWidget {
    Q_OBJECT
public:
    explicit AnimationView(QWidget* parent = nullptr);

    bool isAnimating() const { return m_timer.isActive(); }
    // Where the time comes from; the wall clock unless a test or screenshot fixes it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

class HeroView : public AnimationView {
    Q_OBJECT
public:
    explicit HeroView(QWidget* parent = nullptr);

    const OnboardingHero& hero() const { return m_hero; }
    void setHero(const OnboardingHero& hero);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingHero m_hero;
};

class SoundwaveView : public AnimationView {
    Q_OBJECT
public:
    explicit SoundwaveView(QWidget* parent = nullptr);

    const SoundwaveVisualizer& visualizer() const { return m_visualizer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoundwaveVisualizer m_visualizer;
};

} // namespace Wavelore
