#pragma once

#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Views/Onboarding/OnboardingFlowModel.h"

#include <QPushButton>
#include <QWidget>

#include <optional>

class QLabel;
class QPainter;
class QRectF;
class QVBoxLayout;
class QVariantAnimation;

namespace Wavelore {

class Preferences;
class SoundwaveView;

// A large choice button: a symbol over a title, tinted while chosen.
// A borderless text button (Skip, Back, "I'll explore on my own"): the style draws no focus mark
// on a flat button, so it draws its own ring while the keyboard is on it. Reached by Tab; a click
// leaves the focus where it was.
class OnboardingQuietButton : public QPushButton {
public:
    OnboardingQuietButton(const QString& title, QWidget* parent);

    // The onboarding's mark of the keyboard focus: a rounded ring just inside `rect`.
    static void paintFocusRing(QPainter& painter, const QRectF& rect, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OnboardingChoiceButton : public QPushButton {
    Q_OBJECT
public:
    OnboardingChoiceButton(const QString& symbol, const QColor& tint, const QString& title, int symbolSize,
                           QWidget* parent = nullptr);
    void setChosen(bool chosen);
    // A picture in place of a symbol.
    void setPicture(const QPixmap& picture);
    bool isChosen() const { return m_chosen; }
    QString symbol() const { return m_symbol; }

private:
    void restyle();

    QString m_symbol;
    QColor m_tint;
    bool m_chosen = false;
    QLabel* m_icon;
    int m_symbolSize;
};

class OnboardingIntroStep : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingIntroStep(QWidget* parent = nullptr);
};

class OnboardingPersonalizeStep : public QWidget {
    Q_OBJECT
public:
    OnboardingPersonalizeStep(OnboardingFlowModel& model, QWidget* parent = nullptr);
    QString subtitle() const;
    OnboardingChoiceButton& button(OnboardingSource source) const { return *m_buttons[static_cast<int>(source)]; }

private:
    void refresh();

    OnboardingFlowModel& m_model;
    QLabel* m_subtitle;
    QList<OnboardingChoiceButton*> m_buttons;
};

class OnboardingHowItWorksStep : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingHowItWorksStep(QWidget* parent = nullptr);
    void setSource(OnboardingSource source);
    OnboardingSource source() const { return m_source; }
    QString title() const;
    // The story rows' titles, in order.
    QStringList storyTitles() const;

private:
    OnboardingSource m_source = OnboardingSource::rss;
    QLabel* m_title;
    QLabel* m_subtitle;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
};

class OnboardingListenWithStep : public QWidget {
    Q_OBJECT
public:
    OnboardingListenWithStep(Preferences& preferences, QWidget* parent = nullptr);
    OnboardingChoiceButton& button(PreferredPodcastApp app) const { return *m_buttons[static_cast<int>(app)]; }
    SoundwaveView& soundwave() const { return *m_soundwave; }

private:
    void refresh();

    Preferences& m_preferences;
    SoundwaveView* m_soundwave;
    QList<OnboardingChoiceButton*> m_buttons;
};

// The last step: a seal that springs to full size each time the step is shown, and the start
// actions, each of which ends onboarding.
class OnboardingActivateStep : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingActivateStep(QWidget* parent = nullptr);
    double sealScale() const { return m_sealScale; }
    QPushButton* startButton(const QString& title) const;

Q_SIGNALS:
    // A source's start action, or the plain exit (no source).
    void startRequested(std::optional<Wavelore::OnboardingSource> source);
    void importOPMLRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_seal;
    double m_sealScale = 0.5;
    QVariantAnimation* m_sealAnimation;
    QList<QPushButton*> m_startButtons;
};

// A neutral picture for a podcast application: a rounded tile in the app's own colour with its
// initial ("…" for Other). Our own drawing, not the application's icon.
QPixmap podcastAppPicture(PreferredPodcastApp app, int side);

} // namespace Wavelore
