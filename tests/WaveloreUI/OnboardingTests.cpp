/*
 * Checks the onboarding from its state up to its windows. A flow model holds the step, the picked
 * source and the time of the last pick; the hero and soundwave are computed as frames from such
 * state plus a clock value, so the tests compare plain numbers without showing anything. The later
 * tests build an app controller and a window registry, open the real onboarding window and drive
 * it with clicks, keys and close events. Most of what a window does after an action is posted to
 * the event loop, so these tests settle the loop before they look at the result. The last tests
 * follow completion into the main window, the autostart entry and a second launch.
 */
#include "Wavelore/Controller/ControllerFixture.h"

#include "Platform/Paths.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Onboarding/AnimationViews.h"
#include "Wavelore/Views/Onboarding/HeroDrawing.h"
#include "Wavelore/App/OnboardingLaunch.h"
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"
#include "Wavelore/Views/Onboarding/Soundwave.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <numbers>

using namespace Wavelore;

namespace {

constexpr double pi = std::numbers::pi;

// Seconds are counted from the start of 2001 in UTC, the same zero as the animation clock: a frame
// at atTime(5) is expected to use t = 5 in its angles. Fractions are rounded to whole
// milliseconds, so 10.5 becomes 10500 ms.
QDateTime atTime(double seconds)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(qRound64(seconds * 1000));
}

// Lets posted work finish. Handling one event can post another, hence several rounds instead of
// one.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    // Outside a running event loop processEvents() leaves deleteLater() requests waiting, so they
    // are delivered explicitly; a null receiver means all objects. Without this, a QPointer to a
    // closed window would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// --- Flow model -------------------------------------------------------------------------------

TEST(OnboardingFlow, NavigationTableOfEveryStep)
{
    using S = OnboardingStep;
    struct Row {
        S step;
        S next, back, skip;
        bool navigation, hero;
        QString progress;
    };
    // The ends hold: back from intro stays on intro and next from activate stays on activate. Skip
    // leads to activate from each step, and activate is outside the count of five.
    const Row rows[] = {
        {S::intro, S::personalize, S::intro, S::activate, true, true, QStringLiteral("Step 1 of 5")},
        {S::personalize, S::howItWorks, S::intro, S::activate, true, true, QStringLiteral("Step 2 of 5")},
        {S::howItWorks, S::listenWith, S::personalize, S::activate, true, false, QStringLiteral("Step 3 of 5")},
        {S::listenWith, S::activate, S::howItWorks, S::activate, true, false, QStringLiteral("Step 4 of 5")},
        {S::activate, S::activate, S::listenWith, S::activate, false, false, QStringLiteral("Almost there")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        // A new model for each action, so that goNext(), goBack() and skip() all start from the
        // row's step and not from where the previous call ended.
        const auto at = [&row] {
            auto model = std::make_unique<OnboardingFlowModel>();
            model->setSelectedStep(row.step);
            return model;
        };
        auto model = at();
        EXPECT_EQ(model->showsNavigation(), row.navigation);
        EXPECT_EQ(model->showsHero(), row.hero);
        EXPECT_EQ(model->progressText(), row.progress);
        // No source has been picked in these models, which blocks personalize alone. goNext() does
        // not look at this: the table expects it to move from personalize to howItWorks all the
        // same. Holding the user back is the work of the button and key handling that call it.
        EXPECT_EQ(model->canContinue(), row.step != S::personalize);
        model->goNext();
        EXPECT_EQ(model->step(), row.next);
        model = at();
        model->goBack();
        EXPECT_EQ(model->step(), row.back);
        model = at();
        model->skip();
        EXPECT_EQ(model->step(), row.skip);
        // Skipping picks nothing on the user's behalf; the source stays empty.
        EXPECT_FALSE(model->source());
    }
}

TEST(OnboardingFlow, StepSelectionAndPicksNotifyOnlyOnChange)
{
    OnboardingFlowModel model;
    QSignalSpy steps(&model, &OnboardingFlowModel::stepChanged);
    QSignalSpy sources(&model, &OnboardingFlowModel::sourceChanged);
    QSignalSpy pulses(&model, &OnboardingFlowModel::selectionPulseChanged);
    // Three calls that must be silent: an empty selection is ignored, intro is already the current
    // step, and there is nothing before intro to go back to.
    model.setSelectedStep(std::nullopt);
    model.setSelectedStep(OnboardingStep::intro);
    model.goBack();
    EXPECT_EQ(steps.count(), 0);
    model.setSelectedStep(OnboardingStep::activate);
    EXPECT_EQ(model.step(), OnboardingStep::activate);
    // A jump over several steps is one change: from intro straight to activate gives one signal,
    // not one for each step passed.
    EXPECT_EQ(steps.count(), 1);

    model.setSelectedStep(OnboardingStep::personalize);
    EXPECT_FALSE(model.canContinue());
    model.pick(OnboardingSource::files, atTime(100));
    EXPECT_TRUE(model.canContinue());
    // Picking the same source again leaves the source as it is but restarts the pulse. Two picks
    // therefore give one source signal and two pulse signals, and the later time, 105, is the one
    // kept.
    model.pick(OnboardingSource::files, atTime(105));
    EXPECT_EQ(sources.count(), 1);
    EXPECT_EQ(pulses.count(), 2);
    EXPECT_EQ(model.selectionPulse(), atTime(105));
}

TEST(OnboardingFlow, SourcesStoriesAndEmitters)
{
    // Raw steps run from 0 to 4. The values just outside that range give an empty result instead
    // of being clamped to the nearest step.
    EXPECT_FALSE(onboardingStepFromRaw(5));
    EXPECT_FALSE(onboardingStepFromRaw(-1));
    EXPECT_EQ(onboardingStepFromRaw(4), OnboardingStep::activate);
    // Spelling counts: the capitalised form gives no source, while the lower-case "everywhere"
    // below is found.
    EXPECT_FALSE(onboardingSourceFromRaw(QStringLiteral("YouTube")));
    EXPECT_EQ(onboardingSourceFromRaw(QStringLiteral("everywhere")), OnboardingSource::everywhere);
    for (OnboardingSource source : allOnboardingSources()) {
        const QList<OnboardingStory>& stories = sourceInfo(source).stories;
        // An ASSERT, since a list of the wrong length would make the id checks below pointless.
        // Ids start at 1 and follow the order of the list, so inserting a story means renumbering
        // those after it.
        ASSERT_EQ(stories.size(), source == OnboardingSource::everywhere ? 3 : 4);
        for (int i = 0; i < stories.size(); ++i) {
            EXPECT_EQ(stories[i].id, i + 1);
        }
    }
    EXPECT_EQ(sourceInfo(OnboardingSource::rss).stories.last().title, QStringLiteral("Listen anywhere"));
    EXPECT_EQ(personalizeSubtitle(std::nullopt),
              QStringLiteral("Choose what you want to listen to first. You can always add everything else later."));

    const QList<HeroEmitter>& emitters = allHeroEmitters();
    ASSERT_EQ(emitters.size(), 4);
    // Ids must be the same from one call to the next, so that a bubble can be recognised across
    // frames.
    EXPECT_EQ(allHeroEmitters()[2].id, emitters[2].id);
    // Y grows downwards on screen, so -pi/2 is the top. The order is top, right, bottom, left,
    // which makes emitter 0 the top bubble and emitter 3, the microphone, the left one.
    const double angles[] = {-pi / 2, 0, pi / 2, pi};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(emitters[i].baseAngle, angles[i], 1e-12);
    }
    EXPECT_EQ(emitters[3].symbol(), QStringLiteral("mic.fill"));
    EXPECT_EQ(emitters[0].symbol(), QStringLiteral("play.rectangle.fill"));
}

// --- Hero -------------------------------------------------------------------------------------

namespace {

// Leaves the size at its default. The expected coordinates in the tests below take that as 320,
// with the centre at (160, 160).
OnboardingHero standardHero(std::optional<OnboardingSource> source = {}, std::optional<QDateTime> pulse = {})
{
    OnboardingHero hero;
    hero.source = source;
    hero.pulseStart = pulse;
    hero.emitters = allHeroEmitters();
    return hero;
}

} // namespace

TEST(OnboardingHeroDrawing, RestingFrameStreamsSixParticlesPerBubbleAndNoPulse)
{
    const QColor accent(0, 100, 255);
    const HeroFrame frame = heroFrame(standardHero(), atTime(0), accent);
    EXPECT_EQ(frame.burst, 0);
    EXPECT_FALSE(frame.progress);
    // Six particles for each of the four bubbles. With no source picked, no bubble gets more than
    // another.
    EXPECT_EQ(frame.canvas.particles.size(), 24u);
    EXPECT_TRUE(frame.canvas.beams.empty());
    EXPECT_TRUE(frame.canvas.rings.empty());
    ASSERT_EQ(frame.canvas.rays.size(), 76u);
    // Both scales swing with the sine of the time, which is zero at t = 0, so the resting frame
    // shows them at exactly 1.
    EXPECT_DOUBLE_EQ(frame.coreScale, 1);
    EXPECT_DOUBLE_EQ(frame.glowScale, 1);
    for (const HeroBubble& bubble : frame.bubbles) {
        EXPECT_EQ(bubble.highlight, EmitterHighlight{});
        EXPECT_EQ(bubble.opacity, 1);
    }
    // At t = 0 the first particle of the top bubble sits on the bubble, invisible; ray 0 points
    // right, from 0.3·m to 0.376·m at half level.
    const HeroDot& first = frame.canvas.particles[0];
    // The bubbles circle the centre at 0.4 of the size: 0.4 · 320 = 128, so the top one is at
    // (160, 32).
    EXPECT_NEAR(first.center.x(), 160, 1e-9);
    EXPECT_NEAR(first.center.y(), 160 - 0.4 * 320, 1e-9);
    EXPECT_NEAR(first.radius, 0.55 * 2.2, 1e-9);
    EXPECT_EQ(first.color.alpha(), 0);
    const HeroStroke& ray = frame.canvas.rays[0];
    // In numbers, the ray runs from x = 256 to x = 280.32. Its alpha is 0.28 + 0.275 = 0.555,
    // compared loosely because colour channels are stored as integers.
    EXPECT_NEAR(ray.from.x(), 160 + 0.3 * 320, 1e-9);
    EXPECT_NEAR(ray.to.x(), 160 + 0.376 * 320, 1e-9);
    EXPECT_NEAR(ray.from.y(), 160, 1e-9);
    EXPECT_NEAR(ray.fromColor.alphaF(), 0.28 + 0.55 * 0.5, 0.01);
    // A quarter of a turn later in the particle's own cycle: halfway in, the bow at its widest.
    const HeroFrame later = heroFrame(standardHero(), atTime(5), accent);
    // The bubble turns by 0.085 radians a second, 0.425 after five seconds, and its particles turn
    // with it.
    const double theta = -pi / 2 + 0.085 * 5;
    // Halfway between the core's edge at 0.13 · 320 = 41.6 and the bubble at 128, which is 84.8
    // from the centre.
    const double rho = 0.5 * 0.13 * 320 + 0.5 * 0.4 * 320;
    const double bow = 0.06 * 320;
    // The bow of 19.2 is added at a right angle to the path: (-sin, cos) is the direction (cos,
    // sin) turned by a quarter. Swapping a sign would bend the path to the other side.
    EXPECT_NEAR(later.canvas.particles[0].center.x(), 160 + rho * std::cos(theta) - bow * std::sin(theta), 1e-6);
    EXPECT_NEAR(later.canvas.particles[0].center.y(), 160 + rho * std::sin(theta) + bow * std::cos(theta), 1e-6);
    EXPECT_NEAR(later.canvas.particles[0].color.alphaF(), 0.5, 0.01);
}

TEST(OnboardingHeroDrawing, CapturePulseAtItsStartMiddleAndEnd)
{
    const QColor accent(0, 100, 255);
    const QDateTime start = atTime(1000);
    struct Case {
        const char* name;
        std::optional<OnboardingSource> source;
        double elapsed;
        bool pulse;
        std::size_t particles, beams, rings;
    };
    // The pulse lasts 1.15 s, both ends included. A picked source's bubble has 11 particles
    // instead of 6, so one pick gives 11 + 3 · 6 = 29 and "everywhere" gives 4 · 11 = 44. The
    // extra particles depend on the source alone: they are there before and after the pulse too.
    // The second ring trails the first by 0.16 of the pulse, so at 0.1 s, phase 0.087, it has not
    // begun; at the end the first ring is done and the second, at 0.84, is still drawn.
    const Case cases[] = {
        {"everywhere, middle", OnboardingSource::everywhere, 0.575, true, 44, 4, 2},
        {"youtube, middle", OnboardingSource::youtube, 0.575, true, 11 + 18, 1, 2},
        {"youtube, start", OnboardingSource::youtube, 0, true, 29, 1, 0},
        {"youtube, end", OnboardingSource::youtube, 1.15, true, 29, 1, 1},
        {"youtube, after", OnboardingSource::youtube, 1.2, false, 29, 0, 0},
        {"youtube, before", OnboardingSource::youtube, -0.1, false, 29, 0, 0},
        {"youtube, second ring not yet", OnboardingSource::youtube, 0.1, true, 29, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OnboardingHero hero = standardHero(c.source, start);
        const HeroFrame frame = heroFrame(hero, start.addMSecs(qRound64(c.elapsed * 1000)), accent);
        EXPECT_EQ(frame.progress.has_value(), c.pulse);
        EXPECT_EQ(frame.canvas.particles.size(), c.particles);
        EXPECT_EQ(frame.canvas.beams.size(), c.beams);
        EXPECT_EQ(frame.canvas.rings.size(), c.rings);
    }
    // The middle: full burst, the core 0.14 above its resting scale, rings at phases 0.5 and 0.34.
    const OnboardingHero hero = standardHero(OnboardingSource::youtube, start);
    const QDateTime middle = start.addMSecs(575);
    const HeroFrame frame = heroFrame(hero, middle, accent);
    const double t = animationTime(middle);
    EXPECT_NEAR(frame.burst, 1, 1e-9);
    // Two parts add up: the slow breathing, which depends on the clock, and 0.14 times the burst,
    // which is 1 here. The clock value has to come from the same instant as the frame, or the
    // breathing would not match.
    EXPECT_NEAR(frame.coreScale, 1 + 0.045 * std::sin(2 * t) + 0.14, 1e-9);
    const double m = 320, rc = 0.13 * m;
    // The radius grows fast and then slows: 1 - (1 - phase)³. Phase 0.5 gives 41.6 + 134.4 · 0.875
    // = 159.2, and phase 0.34 gives about 137.4, so the ring that started first is the outer one.
    EXPECT_NEAR(frame.canvas.rings[0].radius, rc + 0.42 * m * (1 - std::pow(0.5, 3)), 1e-6);
    EXPECT_NEAR(frame.canvas.rings[1].radius, rc + 0.42 * m * (1 - std::pow(0.66, 3)), 1e-6);
    EXPECT_NEAR(frame.canvas.rings[0].color.alphaF(), 0.4, 0.01);
    // rgb() leaves the alpha out, so this compares the tint alone; the fading is checked on the
    // line before.
    EXPECT_EQ(frame.canvas.rings[0].color.rgb(), sourceInfo(OnboardingSource::youtube).tint.rgb());
    EXPECT_NEAR(frame.canvas.beams[0].toColor.alphaF(), 0.55, 0.01);
    // A beam is a gradient that starts fully transparent and reaches its strongest alpha at the
    // other end.
    EXPECT_EQ(frame.canvas.beams[0].fromColor.alpha(), 0);
    EXPECT_NEAR(frame.canvas.beams[0].width, 5, 1e-9);
    // The chosen bubble is enlarged, the three others (the microphone's too) dimmed.
    EXPECT_TRUE(frame.bubbles[0].highlight.isSelected);
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(frame.bubbles[i].highlight.isDimmed);
        EXPECT_EQ(frame.bubbles[i].opacity, 0.4);
    }
}

TEST(OnboardingHeroDrawing, WithoutEmittersOnlyRaysRingsGlowAndCore)
{
    OnboardingHero hero = standardHero(OnboardingSource::rss, atTime(10));
    // The pulse does not need bubbles. At half a second its phase is 0.5 / 1.15 = 0.43 and the
    // trailing ring is at 0.27, so both rings are drawn although no beam is.
    hero.emitters.clear();
    const HeroFrame frame = heroFrame(hero, atTime(10.5), QColor(Qt::blue));
    EXPECT_TRUE(frame.canvas.particles.empty());
    EXPECT_TRUE(frame.canvas.beams.empty());
    EXPECT_TRUE(frame.bubbles.empty());
    EXPECT_EQ(frame.canvas.rays.size(), 76u);
    EXPECT_EQ(frame.canvas.rings.size(), 2u);

    // Painting the small hero draws within its 188-point square.
    hero.size = 188;
    // Starting from transparent, a non-zero alpha shows that something was painted there. Pixel 94
    // is the middle of the 188-point square and 195 lies past its edge.
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintHero(painter, hero, frame, QColor(Qt::blue));
    // Painting has to be finished before the pixels are read back.
    painter.end();
    EXPECT_NE(image.pixelColor(94, 94).alpha(), 0);
    EXPECT_EQ(image.pixelColor(195, 195).alpha(), 0);
}

// --- Soundwave --------------------------------------------------------------------------------

TEST(OnboardingSoundwave, DefaultBarsGeometryAndColours)
{
    const QColor accent(40, 120, 255);
    const SoundwaveVisualizer wave(accent);
    ASSERT_EQ(wave.bars.size(), 34);
    // The envelope is a sine arch taken at the middle of each bar: bar 0 of 34 is at 0.5/34 of the
    // width, hence pi/68. That gives about 0.116, while bar 16, next to the centre, is almost 1.
    EXPECT_NEAR(wave.bars.first().envelope, std::pow(std::sin(pi / 68), 0.7), 1e-12);
    EXPECT_NEAR(wave.bars.first().envelope, 0.12, 0.01);
    EXPECT_GT(wave.bars[16].envelope, 0.99);
    const SoundwaveVisualizer::Frame frame = wave.frame(360, 210, 123.4);
    ASSERT_EQ(frame.bars.size(), 34u);
    // Each bar has a slot of 360 / 34 = 10.59 and stands in its middle, so the first centre is at
    // 5.29 and the last at 360 - 5.29 = 354.71. Glows are slightly wider than their bars.
    EXPECT_NEAR(frame.bars.front().rect.center().x(), 5.29, 0.01);
    EXPECT_NEAR(frame.bars.back().rect.center().x(), 354.71, 0.01);
    EXPECT_NEAR(frame.bars.front().rect.width(), 6.78, 0.01);
    EXPECT_NEAR(frame.glows.front().rect.width(), 7.2, 0.01);
    const std::vector<double> levels = wave.barLevels(123.4);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_GE(levels[i], 0);
        // The envelope is the ceiling for a level, whatever the time; the tiny allowance is for
        // rounding.
        EXPECT_LE(levels[i], wave.bars[static_cast<int>(i)].envelope + 1e-12);
        // A bar is never lower than 6. At full level it reaches 6 + 198 = 204, which still fits
        // the height of 210, and it grows equally up and down from the middle at 105.
        EXPECT_NEAR(frame.bars[i].rect.height(), 6 + levels[i] * (210 - 12), 1e-9);
        EXPECT_NEAR(frame.bars[i].rect.center().y(), 105, 1e-9);
        // Lighter at the top.
        EXPECT_GT(frame.bars[i].top.lightnessF(), frame.bars[i].bottom.lightnessF());
    }
    // Returns a distance, not a yes or no: the summed difference of the three channels, 0 for
    // equal colours. The limit of 30 leaves room because the bars run gradually from blue through
    // the accent to pink.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(near(wave.bars.first().base, QColor::fromRgbF(0.36f, 0.42f, 1.0f)), 30);
    EXPECT_LT(near(wave.bars.last().base, QColor::fromRgbF(1.0f, 0.32f, 0.74f)), 30);
    EXPECT_LT(near(wave.bars[17].base, accent), 30);
}

TEST(OnboardingSoundwave, ABarCountBeyondTheBarsIsClamped)
{
    SoundwaveVisualizer wave{QColor(Qt::blue)};
    // The count and the list can be changed separately, and the smaller one wins: 50 gives 34.
    // Zero or a negative count gives no bars at all.
    wave.barCount = 50;
    EXPECT_EQ(wave.barLevels(1).size(), 34u);
    EXPECT_EQ(wave.frame(360, 210, 1).bars.size(), 34u);
    wave.barCount = 0;
    EXPECT_TRUE(wave.frame(360, 210, 1).bars.empty());
    wave.barCount = -3;
    EXPECT_TRUE(wave.barLevels(1).empty());
    wave.barCount = 34;
    // The other way round: the count still says 34 but the list now has 10, so no more than 10 may
    // be read.
    wave.bars.resize(10);
    EXPECT_EQ(wave.frame(360, 210, 1).glows.size(), 10u);
}

// --- Window, completion and launch -----------------------------------------------------------

namespace {

// Deletes the windows a test opened. A window's sheets are top-level widgets too and go with
// their window, and pop-ups belong to the object that made them: each is guarded, pop-ups skipped.
void deleteOpenWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    // A QPointer turns null when its widget is deleted along with a parent, which keeps a sheet
    // from being deleted a second time.
    QList<QPointer<QWidget>> guarded(windows.begin(), windows.end());
    for (const QPointer<QWidget>& widget : guarded) {
        if (widget && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip) {
            delete widget.data();
        }
    }
}

// Runs the real controller, preferences and window registry over the fixture's fakes. Windows are
// made on demand through the registry, and the hooks count or record calls where the program would
// really act, so quitting does not end the test run.
class OnboardingTest : public ControllerFixture::ControllerTest {
protected:
    OnboardingTest()
    {
        services = std::make_unique<AppServices>(AppServices{container->mainContext(), storage, clock, network, settings,
                                                             preferences, hosting, clipboard, fileDialogs, fileManager,
                                                             urlOpener, registry});
        services->playback = &playback;
        services->hostNameSources = testHost();
        services->serverPort = 0;
        app = std::make_unique<AppController>(*services);
        // The factory runs when a window has to be made, not when an existing one is raised. The
        // counter therefore tells the two apart.
        registry.registerWindow(QStringLiteral("main"), [this](const QVariant&) {
            ++mainWindowsMade;
            return new MainWindow(*app, {}, [](QWidget*, const QString&, const QString&, const QString&) { return false; });
        });
        OnboardingHooks hooks;
        // Notes whether the onboarding window is still registered at the moment of the import,
        // which shows the order of closing and importing afterwards.
        hooks.importOPML = [this] {
            importSawWindow = registry.window(kOnboardingWindowID) != nullptr;
            fileDialogs.openFile({});
        };
        hooks.quit = [this] { ++quits; };
        registerOnboardingWindow(registry, *app, preferences, hooks);
        // Every test starts without an autostart entry (the tests of this program share a home).
        QFile::remove(autostartEntry());
    }
    ~OnboardingTest() override
    {
        // The windows were built on the controller, so they have to go first.
        deleteOpenWindows();
        app.reset();
    }

    // Opens the window through the registry, as the program does, and gives null if none of the
    // right type is registered. The tester watches the step list model from then on and aborts on
    // the first inconsistency. Tests that close the window keep the result in a QPointer, since
    // closing deletes it.
    OnboardingWindow* openOnboarding()
    {
        registry.openWindow(kOnboardingWindowID);
        settle();
        auto* window = qobject_cast<OnboardingWindow*>(registry.window(kOnboardingWindowID));
        if (window) {
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                &window->stepListModel(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        }
        return window;
    }
    QString autostartEntry() const { return Platform::configHome() + QStringLiteral("/autostart/wavelore.desktop"); }

    AppWindowRegistry registry;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppController> app;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    int mainWindowsMade = 0;
    int quits = 0;
    // Empty until the import has run, so "not run yet" differs from "ran, and the window was
    // gone".
    std::optional<bool> importSawWindow;
};

} // namespace

TEST_F(OnboardingTest, PagerButtonsFollowTheFlow)
{
    OnboardingWindow* window = openOnboarding();
    ASSERT_TRUE(window);
    OnboardingFlowModel& model = window->model();
    struct Row {
        OnboardingStep step;
        QString progress;
        bool bars, back;
        QString primary;
        bool primaryEnabled, hero;
        double heroSize;
    };
    // The rows are visited with no source picked, which is why personalize has its primary button
    // off. A hero size of 0 goes with the steps that show no hero.
    const Row rows[] = {
        {OnboardingStep::intro, QStringLiteral("Step 1 of 5"), true, false, QStringLiteral("Get Started"), true, true, 350},
        {OnboardingStep::personalize, QStringLiteral("Step 2 of 5"), true, true, QStringLiteral("Continue"), false, true, 188},
        {OnboardingStep::howItWorks, QStringLiteral("Step 3 of 5"), true, true, QStringLiteral("Continue"), true, false, 0},
        {OnboardingStep::listenWith, QStringLiteral("Step 4 of 5"), true, true, QStringLiteral("Continue"), true, false, 0},
        {OnboardingStep::activate, QStringLiteral("Almost there"), false, true, QStringLiteral("Continue"), true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        model.setSelectedStep(row.step);
        settle();
        // The back value fills two fields, since the button is visible exactly where it can be
        // used.
        const OnboardingPagerState expected{row.progress, row.bars, row.back, row.back, row.primary,
                                            row.primaryEnabled, row.hero, row.heroSize};
        EXPECT_EQ(onboardingPagerState(model), expected);
        EXPECT_EQ(window->progressLabel().text(), row.progress);
        EXPECT_EQ(window->progressLabel().isVisible(), row.bars);
        EXPECT_EQ(window->skipButton().isVisible(), row.bars);
        EXPECT_EQ(window->primaryButton().isVisible(), row.bars);
        // On the last step the state still says "Continue" and offers back, but the pager is
        // hidden there, so the buttons' details are compared just for the steps that show it.
        if (row.bars) {
            EXPECT_EQ(window->backButton().isVisible(), row.back);
            EXPECT_EQ(window->backButton().isEnabled(), row.back);
            EXPECT_EQ(window->primaryButton().text(), row.primary);
            EXPECT_EQ(window->primaryButton().isEnabled(), row.primaryEnabled);
        }
        EXPECT_EQ(window->hero().isVisible(), row.hero);
        // The drawing's clock runs only while it is on screen.
        EXPECT_EQ(window->hero().isAnimating(), row.hero);
        EXPECT_EQ(window->listenWithStep().soundwave().isAnimating(), row.step == OnboardingStep::listenWith);
        // The list follows the model too: its rows are in the order of the raw step values.
        EXPECT_EQ(window->sidebar().currentIndex().row(), static_cast<int>(row.step));
    }

    // Return on personalize without a pick does nothing; after a pick it continues.
    model.setSelectedStep(OnboardingStep::personalize);
    settle();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(model.step(), OnboardingStep::personalize);
    QTest::mouseClick(&window->personalizeStep().button(OnboardingSource::files), Qt::LeftButton);
    EXPECT_TRUE(window->personalizeStep().button(OnboardingSource::files).isChosen());
    EXPECT_EQ(window->personalizeStep().subtitle(),
              QStringLiteral("Turn audio and video files on your computer into podcasts you can easily follow."));
    EXPECT_EQ(window->hero().hero().source, OnboardingSource::files);
    EXPECT_TRUE(window->hero().hero().pulseStart);
    // click() does nothing on a disabled button, so reaching the next step also proves that the
    // pick has enabled it.
    window->primaryButton().click();
    EXPECT_EQ(model.step(), OnboardingStep::howItWorks);
    EXPECT_EQ(window->howItWorksStep().title(), QStringLiteral("Your files become a show"));
    window->skipButton().click();
    EXPECT_EQ(model.step(), OnboardingStep::activate);
}

TEST_F(OnboardingTest, ReturnPressesGetStartedAndContinueWhereNoFocusedControlTakesIt)
{
    OnboardingWindow* window = openOnboarding();
    ASSERT_NE(window, nullptr);
    OnboardingFlowModel& model = window->model();
    ASSERT_EQ(model.step(), OnboardingStep::intro);
    // From the step list, which leaves Return to its window.
    QTest::keyClick(&window->sidebar(), Qt::Key_Return);
    EXPECT_EQ(model.step(), OnboardingStep::personalize);
    // "Continue" is off until a source is picked.
    QTest::keyClick(&window->sidebar(), Qt::Key_Enter);
    // The keypad's Enter was sent this time. It takes the same path as Return and is held back in
    // the same way while nothing is picked.
    EXPECT_EQ(model.step(), OnboardingStep::personalize);
    model.pick(OnboardingSource::rss);
    settle();
    // The page does not use the key itself, so it travels up through the parents to the window,
    // which presses the button.
    QTest::keyClick(&window->personalizeStep(), Qt::Key_Return);
    EXPECT_EQ(model.step(), OnboardingStep::howItWorks);
    // The last step has no pager buttons: Return changes nothing there.
    model.setSelectedStep(OnboardingStep::activate);
    settle();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(model.step(), OnboardingStep::activate);
}

TEST_F(OnboardingTest, SidebarReachesHowItWorksWithoutAPickAsRSS)
{
    OnboardingWindow* window = openOnboarding();
    ASSERT_TRUE(window);
    const QModelIndex row = window->stepListModel().index(2);
    EXPECT_EQ(row.data().toString(), QStringLiteral("How it works"));
    EXPECT_EQ(row.data(OnboardingStepListModel::SymbolRole).toString(), QStringLiteral("list.bullet.rectangle"));
    // Selecting in the list drives the model, the reverse of the pager test. The list is not held
    // back by the missing pick, so the user can reach a page that depends on a source while there
    // is none.
    window->sidebar().setCurrentIndex(row);
    settle();
    EXPECT_EQ(window->model().step(), OnboardingStep::howItWorks);
    // With no source the page falls back to the RSS stories rather than staying empty.
    EXPECT_EQ(window->howItWorksStep().title(), QStringLiteral("Every show, in one place"));
    EXPECT_EQ(window->howItWorksStep().storyTitles(),
              (QStringList{QStringLiteral("Find or paste a show"), QStringLiteral("Your whole library, together"),
                           QStringLiteral("Always current"), QStringLiteral("Listen anywhere")}));
}

TEST_F(OnboardingTest, PodcastAppPickIsStoredAtOnce)
{
    OnboardingWindow* window = openOnboarding();
    ASSERT_TRUE(window);
    window->model().setSelectedStep(OnboardingStep::listenWith);
    settle();
    OnboardingListenWithStep& step = window->listenWithStep();
    EXPECT_TRUE(step.button(PreferredPodcastApp::applePodcasts).isChosen());
    QTest::mouseClick(&step.button(PreferredPodcastApp::other), Qt::LeftButton);
    // The click alone writes the preference, without "Continue"; the step stays the same and the
    // earlier choice is released.
    EXPECT_EQ(preferences.preferredPodcastApp(), PreferredPodcastApp::other);
    EXPECT_TRUE(step.button(PreferredPodcastApp::other).isChosen());
    EXPECT_FALSE(step.button(PreferredPodcastApp::applePodcasts).isChosen());
    EXPECT_EQ(window->model().step(), OnboardingStep::listenWith);
}

TEST_F(OnboardingTest, StartActionsCompleteOnboardingAndPrepareTheMainWindow)
{
    struct Case {
        QString button;
        QString importSource;
        bool fileImporter;
        bool newFeed;
    };
    bool newFeedRequested = false;
    // Latches the request. The flag goes back to false when the main window handles it, so reading
    // it after the click would miss that it had ever been set.
    QObject::connect(app.get(), &AppController::showingNewFeedChanged, app.get(), [&] {
        newFeedRequested = newFeedRequested || app->showingNewFeed();
    });
    const Case cases[] = {
        {QStringLiteral("Paste a YouTube link"), QStringLiteral("youtube"), false, false},
        {QStringLiteral("Add a podcast"), QStringLiteral("rss"), false, false},
        {QStringLiteral("Import media"), QString(), true, false},
        {QStringLiteral("Create a feed"), QString(), false, true},
        {QStringLiteral("I'll explore on my own"), QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        // Each round starts clean. Otherwise completion, the import source or a file request left
        // by the previous button would let the next one pass without doing anything.
        preferences.setHasCompletedOnboarding(false);
        settings.remove(QStringLiteral("importSource"));
        newFeedRequested = false;
        fileDialogs.requests.clear();
        QPointer<OnboardingWindow> window = openOnboarding();
        ASSERT_TRUE(window);
        window->model().skip();
        settle();
        QPushButton* button = window->activateStep().startButton(c.button);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // The click posts the closing of the window; its deletion and the main window's appearance
        // are complete after this.
        settle();
        EXPECT_TRUE(preferences.hasCompletedOnboarding());
        EXPECT_FALSE(window) << "the onboarding window is gone";
        ASSERT_TRUE(registry.window(QStringLiteral("main")));
        EXPECT_TRUE(registry.window(QStringLiteral("main"))->isVisible());
        // A missing setting counts as an empty one, which is what the three buttons without an
        // import source must leave behind.
        EXPECT_EQ(settings.stringValue(QStringLiteral("importSource")).value_or(QString()), c.importSource);
        // (The main window clears the request until its new-feed sheet exists.)
        EXPECT_EQ(newFeedRequested, c.newFeed);
        // The main window's file chooser (the fake) was asked for media files.
        EXPECT_EQ(fileDialogs.requests.size(), c.fileImporter ? 1 : 0);
    }
    EXPECT_EQ(mainWindowsMade, 1) << "later completions raise the one main window";
}

TEST_F(OnboardingTest, ImportFromOPMLRunsAfterTheWindowHasClosed)
{
    QPointer<OnboardingWindow> window = openOnboarding();
    ASSERT_TRUE(window);
    window->model().skip();
    settle();
    QTest::mouseClick(window->activateStep().startButton(QStringLiteral("Import from OPML")), Qt::LeftButton);
    EXPECT_FALSE(importSawWindow) << "not run from inside the click";
    settle();
    // The click queued the import behind the closing of the window: the hook has run by now, and
    // it found the window already unregistered. A file dialog opened from inside the click would
    // have had a parent about to disappear.
    ASSERT_TRUE(importSawWindow);
    EXPECT_FALSE(*importSawWindow);
    EXPECT_EQ(fileDialogs.requests.size(), 1);
    EXPECT_FALSE(window);
    EXPECT_TRUE(preferences.hasCompletedOnboarding());
    EXPECT_TRUE(registry.window(QStringLiteral("main")));
}

TEST_F(OnboardingTest, LaunchAtLoginOnlyOnTheFirstCompletion)
{
    ASSERT_TRUE(autostartEntry().startsWith(QDir::homePath())) << "tests run in their own home";
    ASSERT_FALSE(QFile::exists(autostartEntry()));
    // Completes without a window and without an import source. Being the first completion, this
    // writes the autostart entry.
    app->completeOnboarding(std::nullopt);
    settle();
    ASSERT_TRUE(QFile::exists(autostartEntry()));
    const auto validation = TestSupport::runProcess(QStringLiteral("desktop-file-validate"), {autostartEntry()});
    EXPECT_EQ(validation.exitCode, 0) << validation.standardOutput.toStdString();

    // The user switches it off; redoing onboarding leaves it off.
    Preferences::setLaunchAtLogin(false);
    ASSERT_FALSE(QFile::exists(autostartEntry()));
    QWidget* main = registry.window(QStringLiteral("main"));
    QPointer<OnboardingWindow> redo = openOnboarding();
    ASSERT_TRUE(redo);
    // Onboarding has been completed once, so this time the user may close it.
    EXPECT_TRUE(redo->userMayClose());
    redo->model().skip();
    settle();
    QTest::mouseClick(redo->activateStep().startButton(QStringLiteral("Create a feed")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    // The same pointer as before: completing again raises the existing main window and makes no
    // second one.
    EXPECT_EQ(registry.window(QStringLiteral("main")), main);
    EXPECT_EQ(mainWindowsMade, 1);
}

TEST_F(OnboardingTest, FirstRunRefusesTheUsersCloseButNotAQuit)
{
    QPointer<OnboardingWindow> window = openOnboarding();
    ASSERT_TRUE(window);
    // Nothing is completed yet, so the user cannot close the window, and its frame offers neither
    // close nor minimise.
    EXPECT_FALSE(window->userMayClose());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // The close a window manager sends when the user asks for it.
    QCloseEvent byUser;
    // Qt marks events from the window system as spontaneous, and a close() from the program is
    // not. The window uses this difference to refuse the user but obey the program, so the test
    // has to set the mark itself.
    QSpontaneKeyEvent::setSpontaneous(&byUser);
    // notify() rather than sendEvent(), which would mark the event as the program's own.
    QCoreApplication::instance()->notify(window, &byUser);
    EXPECT_FALSE(byUser.isAccepted());
    EXPECT_TRUE(window->isVisible());
    // The same close as it really arrives: at the native window, which Qt turns into the
    // widget's close (the path Alt+F4 and the title bar take).
    ASSERT_TRUE(window->windowHandle());
    QCloseEvent atWindow;
    QSpontaneKeyEvent::setSpontaneous(&atWindow);
    QCoreApplication::instance()->notify(window->windowHandle(), &atWindow);
    EXPECT_FALSE(atWindow.isAccepted());
    settle();
    // Looked at again after settling, because a deletion that was merely postponed would show up
    // now.
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());

    // Ctrl+Q reaches the program's quit.
    window->activateWindow();
    // Shortcuts work in the active window, and activation comes back from the window system with a
    // delay. Pressing the keys too early would lose them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    // Quitting closes every window, this one included.
    EXPECT_TRUE(AppDelegate::closeAllWindows());
    settle();
    EXPECT_FALSE(window);
}

TEST_F(OnboardingTest, FreshHomeShowsOnboardingAndARelaunchAfterCompletionTheMainWindow)
{
    {
        // The block ends the first delegate's life before the second launch is played.
        AppDelegateHooks hooks;
        AppDelegate delegate(*app, registry, preferences, hooks);
        delegate.bringForward();
        settle();
        EXPECT_TRUE(registry.window(kOnboardingWindowID));
        EXPECT_FALSE(registry.window(QStringLiteral("main")));
        // Completion itself swaps the windows, with no click involved: onboarding closes and the
        // main window opens.
        app->completeOnboarding(OnboardingSource::rss);
        settle();
        EXPECT_FALSE(registry.window(kOnboardingWindowID));
        EXPECT_TRUE(registry.window(QStringLiteral("main")));
    }
    deleteOpenWindows();
    // The next launch reads the same settings.
    Preferences relaunched(settings);
    // A registry of its own with plain widgets is enough here: what matters is which window gets
    // requested. The counter also catches an onboarding window that was made and closed again at
    // once.
    AppWindowRegistry windows;
    int onboardingMade = 0;
    windows.registerWindow(QStringLiteral("main"), [](const QVariant&) { return new QWidget; });
    windows.registerWindow(kOnboardingWindowID, [&onboardingMade](const QVariant&) {
        ++onboardingMade;
        return new QWidget;
    });
    AppDelegate delegate(*app, windows, relaunched, AppDelegateHooks{});
    delegate.bringForward();
    settle();
    EXPECT_TRUE(windows.window(QStringLiteral("main")));
    EXPECT_EQ(onboardingMade, 0);
}
