#pragma once

#include "Wavelore/Controller/AppController.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Wavelore {

// The onboarding flow's data: its steps, the sources a new user can start with and every text,
// symbol and colour that belongs to them, the cards of the how-it-works step and the bubbles
// that orbit the hero. Plain data without a window system; the views only show it.

enum class OnboardingStep { intro = 0, personalize = 1, howItWorks = 2, listenWith = 3, activate = 4 };

inline constexpr int kOnboardingStepCount = 5;

// No step for a raw value outside 0…4.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw);
const QList<OnboardingStep>& allOnboardingSteps();
QString sidebarTitle(OnboardingStep step);
QString sidebarSymbol(OnboardingStep step);

// The named colours the onboarding draws with (the same in light and dark appearance).
namespace OnboardingColors {
QColor red();
QColor blue();
QColor orange();
QColor yellow();
QColor green();
QColor purple();
QColor indigo();
// The desktop's accent colour (its selection colour).
QColor accent();
// The colour at that opacity (clamped to 0…1).
QColor withOpacity(QColor color, double opacity);
} // namespace OnboardingColors

// Sources, in the order the steps show them; no source for any other raw value (case matters).
const QList<OnboardingSource>& allOnboardingSources();
QString rawValue(OnboardingSource source);
std::optional<OnboardingSource> onboardingSourceFromRaw(const QString& raw);

struct OnboardingStory {
    int id = 0;
    QString symbol;
    QColor tint;
    QString title;
    QString subtitle;
};

struct OnboardingSourceInfo {
    QString symbol;
    QColor tint;
    QString title;
    QString startActionTitle;
    QString personalizeSubtitle;
    QString howItWorksTitle;
    QString howItWorksSubtitle;
    // The source's own cards, then the shared "Listen anywhere" card (except for everywhere).
    QList<OnboardingStory> stories;
};
const OnboardingSourceInfo& sourceInfo(OnboardingSource source);
QString personalizeSubtitle(std::optional<OnboardingSource> source);

struct HeroEmitter {
    QUuid id;
    std::optional<OnboardingSource> source;
    double baseAngle = 0;
    // The source's symbol, "mic.fill" without a source.
    QString symbol() const;
    // The source's tint, green without a source.
    QColor color() const;
};
// The four bubbles (YouTube, RSS, files, none), made once per process so they keep their ids.
const QList<HeroEmitter>& allHeroEmitters();

// The state of one onboarding window. Setters store an equal value silently.
class OnboardingFlowModel : public QObject {
    Q_OBJECT
public:
    explicit OnboardingFlowModel(QObject* parent = nullptr);

    OnboardingStep step() const { return m_step; }
    std::optional<OnboardingSource> source() const { return m_source; }
    std::optional<QDateTime> selectionPulse() const { return m_selectionPulse; }

    std::optional<OnboardingStep> selectedStep() const { return m_step; }
    // A present value different from the step becomes the step; anything else changes nothing.
    void setSelectedStep(std::optional<OnboardingStep> step);

    bool showsNavigation() const { return m_step != OnboardingStep::activate; }
    bool showsHero() const { return m_step == OnboardingStep::intro || m_step == OnboardingStep::personalize; }
    bool canContinue() const { return !(m_step == OnboardingStep::personalize && !m_source); }
    QString progressText() const;

    void goNext();
    void goBack();
    void skip();
    // Picking renews the pulse even when the same source is picked again.
    void pick(OnboardingSource source, const QDateTime& now = QDateTime::currentDateTimeUtc());

Q_SIGNALS:
    void stepChanged();
    void sourceChanged();
    void selectionPulseChanged();

private:
    void setStep(OnboardingStep step);

    OnboardingStep m_step = OnboardingStep::intro;
    std::optional<OnboardingSource> m_source;
    std::optional<QDateTime> m_selectionPulse;
};

} // namespace Wavelore
