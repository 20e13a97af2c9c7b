/*
 * Builds the onboarding window, a step list beside a pager, around one flow model that holds the
 * current step and the picked source. Clicks on the buttons and moves in the list change the
 * model, never the pager directly. The model's signals then run refresh(), which derives a plain
 * pager state and writes it to the bars, the hero, the step views and the list. The start actions
 * leave this loop: they go to the controller, which completes onboarding and thereby closes the
 * window.
 */
#include "Wavelore/Views/Onboarding/OnboardingWindow.h"

#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Views/Onboarding/AnimationViews.h"
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace Wavelore {

namespace {

// Hero sizes on the intro and on any other step that shows the hero.
constexpr double kIntroHeroSize = 350;
constexpr double kPersonalizeHeroSize = 188;

// The step list's rows: the current row carries a ring while the list has the keyboard, which
// its selected fill alone does not tell (the window may start with the keyboard there).
class StepRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base painting comes first, so the ring lies over the row's fill instead of under it.
        QStyledItemDelegate::paint(painter, option, index);
        const auto* list = qobject_cast<const QAbstractItemView*>(option.widget);
        if (list && list->hasFocus() && list->currentIndex() == index) {
            // darker(170) divides the colour's brightness by 1.7, which sets the ring apart from a
            // fill in the plain highlight colour.
            OnboardingQuietButton::paintFocusRing(*painter, QRectF(option.rect),
                           option.palette.color(QPalette::Active, QPalette::Highlight).darker(170));
        }
    }
};

} // namespace

// Reads the model and touches no widget, so the rules for titles, visibility and sizes can be
// checked without a window.
OnboardingPagerState onboardingPagerState(const OnboardingFlowModel& model)
{
    OnboardingPagerState state;
    state.progressText = model.progressText();
    state.showsBars = model.showsNavigation();
    const bool intro = model.step() == OnboardingStep::intro;
    state.backVisible = !intro;
    state.backEnabled = !intro;
    state.primaryTitle = intro ? QStringLiteral("Get Started") : QStringLiteral("Continue");
    state.primaryEnabled = model.canContinue();
    state.showsHero = model.showsHero();
    // Gives 350 on the intro, 188 on another step with a hero and 0 without one; refresh() does
    // not use the size while the hero is hidden.
    state.heroSize = !state.showsHero ? 0 : (intro ? kIntroHeroSize : kPersonalizeHeroSize);
    return state;
}

// The list is flat: a valid parent is a row, and rows have no children.
int OnboardingStepListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kOnboardingStepCount;
}

QVariant OnboardingStepListModel::data(const QModelIndex& index, int role) const
{
    // Turns away invalid indexes, those of another model and rows past rowCount(), so the row can
    // be used below as a position without a further check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    // Rows must follow the numeric values of OnboardingStep, because refresh() casts a step to a
    // row and the sidebar turns a row back into a step.
    const OnboardingStep step = allOnboardingSteps()[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return sidebarTitle(step);
    case SymbolRole:
        return sidebarSymbol(step);
    case Qt::DecorationRole:
        return Platform::symbolIcon(sidebarSymbol(step));
    default:
        return {};
    }
}

QHash<int, QByteArray> OnboardingStepListModel::roleNames() const
{
    // Starts from the base names so that the standard roles keep theirs beside the added one.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(SymbolRole, "symbol");
    return roles;
}

// Whether the user may close the window is read from the preferences once, here; closeEvent() asks
// them again for a completion that happens later. The controller and preferences are held by
// reference and must outlive the window.
OnboardingWindow::OnboardingWindow(AppController& controller, Preferences& preferences, OnboardingHooks hooks,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(controller), m_preferences(preferences), m_hooks(std::move(hooks)),
      m_userMayClose(preferences.hasCompletedOnboarding())
{
    setWindowTitle(QStringLiteral("Welcome to Wavelore"));
    setFixedSize(900, 650);
    if (!m_userMayClose) {
        // A first run ends by completing onboarding: no close or minimise button.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both halves must be built before refresh() runs below, since it writes to widgets of each.
    layout->addWidget(makeSidebar());
    layout->addWidget(makePager(), 1);

    // The program's quit stays at hand even while the window cannot be closed.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] {
        if (m_hooks.quit) {
            m_hooks.quit();
        }
    });

    // A new step or source can alter the whole pager, while a pulse concerns the hero alone and
    // takes the shorter path.
    connect(&m_model, &OnboardingFlowModel::stepChanged, this, &OnboardingWindow::refresh);
    connect(&m_model, &OnboardingFlowModel::sourceChanged, this, &OnboardingWindow::refresh);
    connect(&m_model, &OnboardingFlowModel::selectionPulseChanged, this, &OnboardingWindow::refreshHero);
    // Brings the widgets to the model's starting state; the window is not visible yet, so the hero
    // takes its size without an animation.
    refresh();
    // The window opens with the keyboard on "Get Started", not on the first control of the chain.
    m_primary->setFocus();
}

OnboardingWindow::~OnboardingWindow() = default;

QWidget* OnboardingWindow::makeSidebar()
{
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("onboardingSidebar"));
    column->setFixedWidth(230);
    QColor top = OnboardingColors::accent();
    top.setAlphaF(0.35f);
    QColor bottom = OnboardingColors::accent();
    bottom.setAlphaF(0.05f);
    column->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the gradient off the child widgets, and HexArgb is needed because the
    // default colour name drops the alpha set above.
    column->setStyleSheet(QStringLiteral("#onboardingSidebar { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                         "stop:0 %1, stop:1 %2); }")
                              .arg(top.name(QColor::HexArgb), bottom.name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 20, 12, 12);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(column);
    icon->setPixmap(Platform::symbolIcon(QStringLiteral("waveform")).pixmap(QSize(48, 48)));
    auto* name = new QLabel(QStringLiteral("Wavelore"), column);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(20);
    nameFont.setBold(true);
    name->setFont(nameFont);
    header->addWidget(icon);
    header->addWidget(name, 1);
    layout->addLayout(header);
    layout->addSpacing(12);

    m_sidebar = new QListView(column);
    // Must come before the selectionModel() connection below: setModel() installs a new selection
    // model, and a connection to the earlier one would stay silent.
    m_sidebar->setModel(&m_steps);
    m_sidebar->setAccessibleName(QStringLiteral("Steps"));
    // A view does not own its delegate, so the list is made its parent to have it deleted.
    m_sidebar->setItemDelegate(new StepRowDelegate(m_sidebar));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(20, 20));
    m_sidebar->setSpacing(3);
    m_sidebar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setAttribute(Qt::WA_TranslucentBackground);
    m_sidebar->setStyleSheet(QStringLiteral("QListView { background: transparent; } QListView::item { padding: 8px 4px; }"));
    QFont listFont = m_sidebar->font();
    listFont.setPointSizeF(12);
    m_sidebar->setFont(listFont);
    // Carries mouse and keyboard moves in the list to the model. It also fires when refresh()
    // moves the current row, but then passes the step the model already has, so the two do not
    // chase each other.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    m_model.setSelectedStep(onboardingStepFromRaw(current.row()));
                }
            });
    layout->addWidget(m_sidebar, 1);
    return column;
}

QWidget* OnboardingWindow::makePager()
{
    auto* pager = new QWidget(this);
    auto* layout = new QVBoxLayout(pager);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_topBar = new QWidget(pager);
    auto* top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(25, 25, 25, 0);
    m_progress = new QLabel(m_topBar);
    m_progress->setTextFormat(Qt::PlainText);
    QPalette secondary = m_progress->palette();
    // One muted palette serves both kinds of widget: the label draws with WindowText, the quiet
    // buttons take ButtonText.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    secondary.setColor(QPalette::ButtonText, secondary.color(QPalette::PlaceholderText));
    m_progress->setPalette(secondary);
    m_skip = new OnboardingQuietButton(QStringLiteral("Skip"), m_topBar);
    m_skip->setPalette(secondary);
    m_skip->setAutoDefault(false);
    connect(m_skip, &QPushButton::clicked, &m_model, &OnboardingFlowModel::skip);
    top->addWidget(m_progress);
    top->addStretch(1);
    top->addWidget(m_skip);
    layout->addWidget(m_topBar);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(20);
    // This stretch and its twin after the step views share the spare height, which keeps the
    // content vertically centred.
    middle->addStretch(1);
    m_hero = new HeroView(pager);
    middle->addWidget(m_hero, 0, Qt::AlignHCenter);
    // The steps sit in the middle one at a time; a hidden step takes no room.
    m_personalize = new OnboardingPersonalizeStep(m_model, pager);
    m_howItWorks = new OnboardingHowItWorksStep(pager);
    m_listenWith = new OnboardingListenWithStep(m_preferences, pager);
    m_activate = new OnboardingActivateStep(pager);
    // The order must match the values of OnboardingStep, which refresh() and currentStepView() use
    // as positions in this list.
    m_stepViews = {new OnboardingIntroStep(pager), m_personalize, m_howItWorks, m_listenWith, m_activate};
    connect(m_activate, &OnboardingActivateStep::startRequested, this, &OnboardingWindow::complete);
    connect(m_activate, &OnboardingActivateStep::importOPMLRequested, this, &OnboardingWindow::completeAndImportOPML);
    for (QWidget* view : m_stepViews) {
        view->hide();
        middle->addWidget(view);
    }
    middle->addStretch(1);
    layout->addLayout(middle, 1);

    m_bottomBar = new QWidget(pager);
    auto* bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(25, 25, 25, 25);
    m_back = new OnboardingQuietButton(QStringLiteral("Back"), m_bottomBar);
    m_back->setPalette(secondary);
    m_back->setAutoDefault(false);
    // Kept in the layout when hidden, so the primary button stays at the right edge.
    QSizePolicy keepPlace = m_back->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_back->setSizePolicy(keepPlace);
    connect(m_back, &QPushButton::clicked, &m_model, &OnboardingFlowModel::goBack);
    m_primary = new QPushButton(m_bottomBar);
    m_primary->setDefault(true);
    m_primary->setMinimumSize(140, 36);
    connect(m_primary, &QPushButton::clicked, &m_model, &OnboardingFlowModel::goNext);
    bottom->addWidget(m_back);
    bottom->addStretch(1);
    bottom->addWidget(m_primary);
    layout->addWidget(m_bottomBar);

    // The hero changes size with a slightly damped spring when the step changes.
    m_heroResize = new QVariantAnimation(this);
    m_heroResize->setDuration(500);
    // OutBack runs about a tenth past its target before settling: from 350 to 188 the hero dips to
    // roughly 172 and comes back.
    m_heroResize->setEasingCurve(QEasingCurve::OutBack);
    connect(m_heroResize, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Changes the size in a copy of the current hero, so a source or pulse set during the
        // animation is kept.
        OnboardingHero hero = m_hero->hero();
        hero.size = value.toDouble();
        m_hero->setHero(hero);
    });
    // The emitters are set here once; later updates copy the hero and so carry them along.
    OnboardingHero hero;
    hero.emitters = allHeroEmitters();
    hero.size = kIntroHeroSize;
    m_hero->setHero(hero);
    return pager;
}

QWidget& OnboardingWindow::currentStepView() const
{
    return *m_stepViews[static_cast<int>(m_model.step())];
}

// Leaves the size alone, which may be in the middle of an animation.
void OnboardingWindow::refreshHero()
{
    OnboardingHero hero = m_hero->hero();
    hero.source = m_model.source();
    hero.pulseStart = m_model.selectionPulse();
    m_hero->setHero(hero);
}

// Can be run at any time and repeatedly: it sets everything from the model and keeps no record of
// the previous step.
void OnboardingWindow::refresh()
{
    const OnboardingPagerState state = onboardingPagerState(m_model);
    m_topBar->setVisible(state.showsBars);
    m_bottomBar->setVisible(state.showsBars);
    m_progress->setText(state.progressText);
    m_back->setVisible(state.backVisible);
    m_back->setEnabled(state.backEnabled);
    m_primary->setText(state.primaryTitle);
    m_primary->setEnabled(state.primaryEnabled);
    m_hero->setVisible(state.showsHero);
    refreshHero();
    // qFuzzyCompare is relative and unfit for comparing with zero; the showsHero test keeps the
    // zero size out of it.
    if (state.showsHero && !qFuzzyCompare(m_hero->hero().size, state.heroSize)) {
        if (isVisible()) {
            // Restarts from the size now on screen, so a step change during a running animation
            // bends its course without a jump.
            m_heroResize->stop();
            m_heroResize->setStartValue(m_hero->hero().size);
            m_heroResize->setEndValue(state.heroSize);
            m_heroResize->start();
        } else {
            OnboardingHero hero = m_hero->hero();
            hero.size = state.heroSize;
            m_hero->setHero(hero);
        }
    }
    const OnboardingStep step = m_model.step();
    if (step == OnboardingStep::howItWorks) {
        // Reached without a pick (through the sidebar), the step explains RSS.
        m_howItWorks->setSource(m_model.source().value_or(OnboardingSource::rss));
    }
    for (int i = 0; i < m_stepViews.size(); ++i) {
        // A view that is already visible gets no new show event, so a mere source change does not
        // replay the seal animation of the last step.
        m_stepViews[i]->setVisible(i == static_cast<int>(step));
    }
    const QModelIndex row = m_steps.index(static_cast<int>(step));
    // When the change came from the list, its current row already matches and is left alone; after
    // Back or Continue it has to follow.
    if (m_sidebar->currentIndex() != row) {
        m_sidebar->setCurrentIndex(row);
    }
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event)
{
    // A default button reacts to Return only inside a dialog; this window is none, so Return
    // that no focused control took presses "Get Started" or "Continue" here.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return with a modifier goes on to the base class. A plain Return is consumed even when the
    // primary button is hidden or disabled, and then does nothing.
    if (returnKey && event->modifiers() == Qt::NoModifier) {
        if (m_bottomBar->isVisible() && m_primary->isEnabled()) {
            m_primary->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The preference is read afresh because m_userMayClose keeps its value from construction: on a
// first run it stays false even once onboarding is completed.
void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    // On a first run only the user's own close (title bar, window manager) is refused; the
    // program closing its windows to quit, or completion closing this one, goes through.
    if (!m_userMayClose && event->spontaneous() && !m_preferences.hasCompletedOnboarding()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// An empty source is the plain exit. Completion may delete this window, so no member may be used
// after the call.
void OnboardingWindow::complete(std::optional<OnboardingSource> source)
{
    m_controller.completeOnboarding(source);
}

void OnboardingWindow::completeAndImportOPML()
{
    // Completion closes (and deletes) this window, so the import is queued on the controller
    // with nothing of the window in it.
    QPointer<AppController> controller(&m_controller);
    // Copied out beforehand, because m_hooks goes away with the window.
    const std::function<void()> importOPML = m_hooks.importOPML;
    m_controller.completeOnboarding(std::nullopt);
    QMetaObject::invokeMethod(
        controller.data(),
        [controller, importOPML] {
            // Runs from the event loop, after the completion has returned; a hook that was not set
            // makes this a plain exit.
            if (controller && importOPML) {
                importOPML();
            }
        },
        Qt::QueuedConnection);
}

} // namespace Wavelore
