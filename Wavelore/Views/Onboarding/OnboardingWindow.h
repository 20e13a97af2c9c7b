#pragma once

#include "Wavelore/Views/Onboarding/OnboardingFlowModel.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QVariantAnimation;

namespace Wavelore {

class AppController;
class HeroView;
class OnboardingActivateStep;
class OnboardingHowItWorksStep;
class OnboardingListenWithStep;
class OnboardingPersonalizeStep;
class Preferences;

// What the pager shows around the step for a state of the flow.
struct OnboardingPagerState {
    QString progressText;
    bool showsBars = true;  // the top bar (progress, Skip) and the bottom bar (Back, primary)
    bool backVisible = true;
    bool backEnabled = true;
    QString primaryTitle;
    bool primaryEnabled = true;
    bool showsHero = true;
    double heroSize = 0;
    bool operator==(const OnboardingPagerState&) const = default;
};
OnboardingPagerState onboardingPagerState(const OnboardingFlowModel& model);

// The sidebar's list of the five steps.
class OnboardingStepListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SymbolRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// What the onboarding window cannot do itself.
struct OnboardingHooks {
    // Asks for an OPML file and subscribes to its feeds; runs after the window has closed.
    std::function<void()> importOPML;
    // Quits the program (the window has no close button on a first run, yet the user must be
    // able to quit).
    std::function<void()> quit;
};

// The onboarding window: the steps on the left, the pager on the right. On a first run it
// cannot be closed by the user (only by completing it, or by quitting the program).
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    OnboardingWindow(AppController& controller, Preferences& preferences, OnboardingHooks hooks = {},
                     QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    OnboardingFlowModel& model() { return m_model; }
    OnboardingStepListModel& stepListModel() { return m_steps; }
    QListView& sidebar() const { return *m_sidebar; }
    QLabel& progressLabel() const { return *m_progress; }
    QPushButton& skipButton() const { return *m_skip; }
    QPushButton& backButton() const { return *m_back; }
    QPushButton& primaryButton() const { return *m_primary; }
    HeroView& hero() const { return *m_hero; }
    QWidget& currentStepView() const;
    OnboardingPersonalizeStep& personalizeStep() const { return *m_personalize; }
    OnboardingHowItWorksStep& howItWorksStep() const { return *m_howItWorks; }
    OnboardingListenWithStep& listenWithStep() const { return *m_listenWith; }
    OnboardingActivateStep& activateStep() const { return *m_activate; }
    // Whether the user may close the window (onboarding was completed before it opened).
    bool userMayClose() const { return m_userMayClose; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makePager();
    void refresh();
    void refreshHero();
    void complete(std::optional<OnboardingSource> source);
    void completeAndImportOPML();

    AppController& m_controller;
    Preferences& m_preferences;
    OnboardingHooks m_hooks;
    OnboardingFlowModel m_model;
    OnboardingStepListModel m_steps;
    bool m_userMayClose = false;
    QListView* m_sidebar = nullptr;
    QWidget* m_topBar = nullptr;
    QWidget* m_bottomBar = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_primary = nullptr;
    HeroView* m_hero = nullptr;
    QVariantAnimation* m_heroResize = nullptr;
    QList<QWidget*> m_stepViews;
    OnboardingPersonalizeStep* m_personalize = nullptr;
    OnboardingHowItWorksStep* m_howItWorks = nullptr;
    OnboardingListenWithStep* m_listenWith = nullptr;
    OnboardingActivateStep* m_activate = nullptr;
};

} // namespace Wavelore
