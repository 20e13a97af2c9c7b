/*
 * Supplies the fixed content of the onboarding flow and moves one window's state through its
 * steps. The lookup tables are built on first use and handed out by const reference, so views can
 * keep those references. Texts, symbols and tints come from one record per source, which the
 * personalize subtitle and the hero bubbles read too. In the model, navigation goes through
 * setStep(), and a pick stores the source first and the pulse time second, with the signals
 * following the stores.
 */
#include "Wavelore/Views/Onboarding/OnboardingFlowModel.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <numbers>

namespace Wavelore {

std::optional<OnboardingStep> onboardingStepFromRaw(int raw)
{
    // Steps are numbered from 0 without gaps, so this range check is what makes the cast below
    // valid. A new step needs kOnboardingStepCount raised as well, or its raw value is turned away
    // here.
    if (raw < 0 || raw >= kOnboardingStepCount) {
        return std::nullopt;
    }
    return static_cast<OnboardingStep>(raw);
}

const QList<OnboardingStep>& allOnboardingSteps()
{
    static const QList<OnboardingStep> steps{OnboardingStep::intro, OnboardingStep::personalize,
                                             OnboardingStep::howItWorks, OnboardingStep::listenWith,
                                             OnboardingStep::activate};
    return steps;
}

QString sidebarTitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::intro: return QStringLiteral("Welcome");
    case OnboardingStep::personalize: return QStringLiteral("Your pick");
    case OnboardingStep::howItWorks: return QStringLiteral("How it works");
    case OnboardingStep::listenWith: return QStringLiteral("Where you listen");
    case OnboardingStep::activate: return QStringLiteral("Get started");
    }
    return {};
}

QString sidebarSymbol(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::intro: return QStringLiteral("sparkles");
    case OnboardingStep::personalize: return QStringLiteral("slider.horizontal.3");
    case OnboardingStep::howItWorks: return QStringLiteral("list.bullet.rectangle");
    case OnboardingStep::listenWith: return QStringLiteral("headphones");
    case OnboardingStep::activate: return QStringLiteral("checkmark.circle");
    }
    return {};
}

namespace OnboardingColors {
QColor red() { return QColor(235, 64, 52); }
QColor blue() { return QColor(30, 128, 240); }
QColor orange() { return QColor(245, 150, 20); }
QColor yellow() { return QColor(242, 200, 20); }
QColor green() { return QColor(60, 180, 80); }
QColor purple() { return QColor(170, 80, 210); }
QColor indigo() { return QColor(90, 90, 210); }
QColor accent() { return QGuiApplication::palette().color(QPalette::Highlight); }
QColor withOpacity(QColor color, double opacity)
{
    // The colour is a copy, so the caller's own stays as it was. An opacity of 1.4 becomes 1.0,
    // and alpha the colour already had is replaced, not multiplied.
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}
} // namespace OnboardingColors

const QList<OnboardingSource>& allOnboardingSources()
{
    static const QList<OnboardingSource> sources{OnboardingSource::youtube, OnboardingSource::rss,
                                                 OnboardingSource::files, OnboardingSource::everywhere};
    return sources;
}

QString rawValue(OnboardingSource source)
{
    switch (source) {
    case OnboardingSource::youtube: return QStringLiteral("youtube");
    case OnboardingSource::rss: return QStringLiteral("rss");
    case OnboardingSource::files: return QStringLiteral("files");
    case OnboardingSource::everywhere: return QStringLiteral("everywhere");
    }
    return {};
}

std::optional<OnboardingSource> onboardingSourceFromRaw(const QString& raw)
{
    // Searches through rawValue(), so the two directions can't drift apart, but a source missing
    // from allOnboardingSources() would not be found. "youtube" gives a source and "YouTube" gives
    // none, because the comparison is exact.
    for (OnboardingSource source : allOnboardingSources()) {
        if (rawValue(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

namespace {

// The id 4 continues the numbering after a source's own cards 1 to 3. It is shown as the row's
// number, so giving a source a fourth card of its own means changing it here too.
const OnboardingStory& sharedListenAnywhereStory()
{
    // Function-local statics are initialised once, whichever view asks first.
    static const OnboardingStory story{4, QStringLiteral("globe"), OnboardingColors::yellow(),
                                       QStringLiteral("Listen anywhere"),
                                       QStringLiteral("Publish your feed online to play it in any podcast app.")};
    return story;
}

// Fills the record by position, so the values must follow the member order of
// OnboardingSourceInfo: symbol, tint, title, start action, personalize subtitle, the two
// how-it-works texts, then the stories. Several neighbours are plain strings, and swapping two of
// them would still compile.
OnboardingSourceInfo makeInfo(OnboardingSource source)
{
    using namespace OnboardingColors;
    const QString refresh = QStringLiteral("arrow.trianglehead.2.clockwise.rotate.90");
    OnboardingSourceInfo info;
    switch (source) {
    case OnboardingSource::youtube:
        info = {QStringLiteral("play.rectangle.fill"),
                red(),
                QStringLiteral("YouTube"),
                QStringLiteral("Paste a YouTube link"),
                QStringLiteral("Channels, playlists, and videos become podcasts that stay updated automatically for you."),
                QStringLiteral("From a link to a library"),
                QStringLiteral("Paste a link once. Wavelore pulls it in and keeps new uploads current."),
                {{1, QStringLiteral("link"), red(), QStringLiteral("Paste a YouTube link"),
                  QStringLiteral("A channel, playlist, or single video, whatever you want to follow.")},
                 {2, QStringLiteral("wand.and.stars"), purple(), QStringLiteral("Wavelore does the work"),
                  QStringLiteral("Audio, artwork, and titles are pulled in automatically.")},
                 {3, refresh, green(), QStringLiteral("Stays up to date"),
                  QStringLiteral("New uploads arrive on their own, so you never miss one.")}}};
        break;
    case OnboardingSource::rss:
        info = {QStringLiteral("dot.radiowaves.left.and.right"),
                blue(),
                QStringLiteral("Podcasts & RSS"),
                QStringLiteral("Add a podcast"),
                QStringLiteral("Follow your favorite podcasts in one organized library that stays perfectly in sync."),
                QStringLiteral("Every show, in one place"),
                QStringLiteral("Add a show once. Wavelore keeps the episodes together and up to date."),
                {{1, QStringLiteral("magnifyingglass"), blue(), QStringLiteral("Find or paste a show"),
                  QStringLiteral("Search by name, or drop in any RSS feed URL directly.")},
                 {2, QStringLiteral("tray.full.fill"), indigo(), QStringLiteral("Your whole library, together"),
                  QStringLiteral("Every subscription in one place, no clutter, no accounts.")},
                 {3, refresh, green(), QStringLiteral("Always current"),
                  QStringLiteral("Wavelore checks for new episodes quietly in the background.")}}};
        break;
    case OnboardingSource::files:
        info = {QStringLiteral("folder.fill"),
                orange(),
                QStringLiteral("Your own files"),
                QStringLiteral("Import media"),
                QStringLiteral("Turn audio and video files on your computer into podcasts you can easily follow."),
                QStringLiteral("Your files become a show"),
                QStringLiteral("Drop in your media once. Wavelore turns it into a polished local show."),
                {{1, QStringLiteral("tray.and.arrow.down.fill"), orange(), QStringLiteral("Drop in your files"),
                  QStringLiteral("Audio or video you already have, straight from your computer.")},
                 {2, QStringLiteral("rectangle.stack.fill"), purple(), QStringLiteral("Organized into a feed"),
                  QStringLiteral("Titles and artwork are cleaned up so it plays like a real show.")},
                 {3, QStringLiteral("sparkles"), blue(), QStringLiteral("Keeps itself light"),
                  QStringLiteral("Older episodes can clean themselves up so they never pile up on your computer.")}}};
        break;
    case OnboardingSource::everywhere:
        info = {QStringLiteral("globe"),
                yellow(),
                QStringLiteral("Listen anywhere"),
                QStringLiteral("Create a feed"),
                QStringLiteral("Publish your library as a private feed for any podcast app you already use."),
                QStringLiteral("Yours, everywhere you listen"),
                QStringLiteral("Build a private feed once. Wavelore can publish it for any podcast app."),
                {{1, QStringLiteral("square.and.pencil"), green(), QStringLiteral("Build a feed"),
                  QStringLiteral("Mix in YouTube, RSS, or your own files, whatever you want to follow.")},
                 {2, QStringLiteral("globe"), blue(), QStringLiteral("Publish it online"),
                  QStringLiteral("Wavelore hosts a private feed link just for you.")},
                 {3, QStringLiteral("headphones"), orange(), QStringLiteral("Listen anywhere"),
                  QStringLiteral("Play in Apple Podcasts, Overcast, Pocket Casts, wherever you already are.")}}};
        // Returns before the shared card is appended, because the third card above already has
        // that title. This source ends up with three cards; the others leave the switch with break
        // and get four.
        return info;
    }
    info.stories.append(sharedListenAnywhereStory());
    return info;
}

} // namespace

const OnboardingSourceInfo& sourceInfo(OnboardingSource source)
{
    // The array is indexed by the enum's integer value, so the entries must stand in the enum's
    // order, starting at 0. Keeping the tints for good loses nothing, since they are fixed colours
    // and none comes from accent().
    static const OnboardingSourceInfo infos[] = {makeInfo(OnboardingSource::youtube), makeInfo(OnboardingSource::rss),
                                                 makeInfo(OnboardingSource::files),
                                                 makeInfo(OnboardingSource::everywhere)};
    return infos[static_cast<int>(source)];
}

QString personalizeSubtitle(std::optional<OnboardingSource> source)
{
    return source ? sourceInfo(*source).personalizeSubtitle
                  : QStringLiteral(
                        "Choose what you want to listen to first. You can always add everything else later.");
}

QString HeroEmitter::symbol() const
{
    return source ? sourceInfo(*source).symbol : QStringLiteral("mic.fill");
}

QColor HeroEmitter::color() const
{
    return source ? sourceInfo(*source).tint : OnboardingColors::green();
}

const QList<HeroEmitter>& allHeroEmitters()
{
    static const QList<HeroEmitter> emitters = [] {
        // The last bubble carries no source and falls back to the microphone symbol and green.
        // OnboardingSource::everywhere has no bubble here, so picking it matches no emitter's
        // source.
        const QList<std::optional<OnboardingSource>> sources{OnboardingSource::youtube, OnboardingSource::rss,
                                                             OnboardingSource::files, std::nullopt};
        QList<HeroEmitter> made;
        // A double, so that j / n is not an integer division, which would give 0 for each bubble
        // and put them at one angle. With four entries the angles are -π/2, 0, π/2 and π.
        const double n = static_cast<double>(sources.size());
        for (int j = 0; j < sources.size(); ++j) {
            made.append({QUuid::createUuid(), sources[j], (j / n) * 2 * std::numbers::pi - std::numbers::pi / 2});
        }
        return made;
    }();
    return emitters;
}

OnboardingFlowModel::OnboardingFlowModel(QObject* parent) : QObject(parent) {}

void OnboardingFlowModel::setStep(OnboardingStep step)
{
    // Calling skip() on the last step, for example, ends here without a signal. Otherwise the step
    // is stored before the signal, so slots that read step() see the new one.
    if (step == m_step) {
        return;
    }
    m_step = step;
    Q_EMIT stepChanged();
}

void OnboardingFlowModel::setSelectedStep(std::optional<OnboardingStep> step)
{
    // An empty value is ignored, so the flow can't end up without a step. A present one may jump
    // over several steps; canContinue() is not asked here.
    if (step) {
        setStep(*step);
    }
}

QString OnboardingFlowModel::progressText() const
{
    if (m_step == OnboardingStep::activate) {
        return QStringLiteral("Almost there");
    }
    // Raw values start at 0, so personalize (1) reads "Step 2 of 5". The last step has returned
    // above, so the highest text from this line is "Step 4 of 5".
    return QStringLiteral("Step %1 of %2").arg(static_cast<int>(m_step) + 1).arg(kOnboardingStepCount);
}

void OnboardingFlowModel::goNext()
{
    // At activate the sum is 5, onboardingStepFromRaw() gives none and the step stays.
    // canContinue() is not consulted, so a caller that wants a source picked before leaving
    // personalize has to ask it first.
    if (const auto next = onboardingStepFromRaw(static_cast<int>(m_step) + 1)) {
        setStep(*next);
    }
}

void OnboardingFlowModel::goBack()
{
    // At intro the difference is -1, which gives no step, so going back stops there.
    if (const auto previous = onboardingStepFromRaw(static_cast<int>(m_step) - 1)) {
        setStep(*previous);
    }
}

void OnboardingFlowModel::skip()
{
    setStep(OnboardingStep::activate);
}

void OnboardingFlowModel::pick(OnboardingSource source, const QDateTime& now)
{
    // An empty m_source compares unequal to a present source, so the first pick signals. Slots on
    // sourceChanged still read the previous value from selectionPulse(), while slots on
    // selectionPulseChanged see both new values.
    if (m_source != source) {
        m_source = source;
        Q_EMIT sourceChanged();
    }
    m_selectionPulse = now;
    Q_EMIT selectionPulseChanged();
}

} // namespace Wavelore
