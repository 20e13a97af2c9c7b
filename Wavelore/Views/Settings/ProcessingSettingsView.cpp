/*
 * Builds the tab for chapter generation, sponsor removal and kept originals, and keeps its
 * controls in step with two stores: Preferences for the switches and pickers, the settings store
 * for the chapter service's address. A change by the user goes straight to a Preferences setter,
 * while Preferences::changed leads back to showStoredValues, which fills the controls again and
 * decides which rows and sections are visible. Signals are blocked during that refresh, so showing
 * a value does not store it again. The address takes its own path through
 * storeChapterServiceAddress, because it is checked before it is kept.
 */
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"

#include "Platform/Async/Detached.h"
#include "SnipwiseKit/SponsorCategory.h"
#include "SnipwiseKit/Views/SponsorCategoryDefaultsSection.h"
#include "TallyloomKit/Views/TallyloomSettingsViews.h"
#include "Wavelore/Models/Preferences.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
// The numbers are hours and are stored as they stand by setSponsorRefreshWindowHours, so a new
// option must use the same unit.
QList<OptionPicker::Option> refreshWindowOptions()
{
    return {{1, QObject::tr("1 hour")},
            {3, QObject::tr("3 hours")},
            {6, QObject::tr("6 hours")},
            {12, QObject::tr("12 hours")},
            {24, QObject::tr("24 hours")}};
}

// These are minutes, unlike the hours above: 180 / 60 gives the "3 hours" label and 1440 / 60 the
// "24 hours" one. 0 stands for no delay.
QList<OptionPicker::Option> releaseDelayOptions()
{
    return {{0, QObject::tr("Immediately")}, {30, QObject::tr("30 minutes")}, {60, QObject::tr("1 hour")},
            {180, QObject::tr("3 hours")},   {360, QObject::tr("6 hours")},   {720, QObject::tr("12 hours")},
            {1440, QObject::tr("24 hours")}};
}

// Counted in days, to match setOriginalRetentionDays.
QList<OptionPicker::Option> originalRetentionOptions()
{
    return {{1, QObject::tr("1 day")},
            {3, QObject::tr("3 days")},
            {7, QObject::tr("7 days")},
            {14, QObject::tr("14 days")},
            {30, QObject::tr("30 days")}};
}
} // namespace

ProcessingSettingsView::ProcessingSettingsView(Preferences& preferences, Platform::SettingsStore& settings,
                                               EpisodeProcessor* processor, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_settings(settings)
    , m_processor(processor)
    , m_generateChapters(new QCheckBox(tr("Generate chapters"), this))
    , m_chapterService(new QLineEdit(this))
    , m_chapterNote(new QLabel(this))
    , m_addressProblem(new QLabel(this))
    , m_usage(new ChapterUsagePanel(processor, this))
    , m_removeChapterSponsors(new QCheckBox(tr("Remove sponsor chapters"), this))
    , m_removeSponsorBlock(new QCheckBox(tr("Remove SponsorBlock segments"), this))
    , m_refreshAfterRelease(new QCheckBox(tr("Refresh segments after release"), this))
    , m_refreshWindow(new OptionPicker(refreshWindowOptions(), this))
    , m_releaseDelay(new OptionPicker(releaseDelayOptions(), this))
    , m_deleteOriginals(new QCheckBox(tr("Automatically delete originals"), this))
    , m_originalRetention(new OptionPicker(originalRetentionOptions(), this))
    , m_categories(new Snipwise::SponsorCategoryDefaultsSection(Snipwise::SponsorCategories::defaultCategories(), this))
    , m_prompt(new Tallyloom::ChapterPromptSection(this))
{
    QVBoxLayout* layout = makeScrollingPage(this);
    // The returned layout sits on the page inside the scroll area. Sections take that page as
    // parent so that they scroll; the controls, created with this view as parent, move to their
    // section's box when they are added to its rows.
    QWidget* page = layout->parentWidget();

    // A local is enough here, as the widgets belong to their Qt parents. The sponsor and originals
    // sections are members because showStoredValues and rowShown need their rows later.
    FormSection generation = makeFormSection(tr("Chapter Generation"), page);
    generation.rows->addRow(m_generateChapters);
    m_chapterNote->setWordWrap(true);
    generation.rows->addRow(m_chapterNote);
    m_chapterService->setPlaceholderText(QStringLiteral("https://chapters.example.com"));
    generation.rows->addRow(tr("Chapter service address"), m_chapterService);
    m_addressProblem->setWordWrap(true);
    m_addressProblem->setVisible(false);
    generation.rows->addRow(m_addressProblem);
    setFooter(generation, tr("New episodes without chapters get them generated from an on-device transcript. "
                             "Chapters embedded in the file or the episode description are always kept."));
    layout->addWidget(generation.box);

    FormSection usage = makeFormSection(tr("Chapter usage"), page);
    usage.rows->addRow(m_usage);
    layout->addWidget(usage.box);

    m_sponsors = makeFormSection(tr("Sponsor Removal"), page);
    m_sponsors.rows->addRow(m_removeChapterSponsors);
    m_sponsors.rows->addRow(m_removeSponsorBlock);
    m_sponsors.rows->addRow(m_refreshAfterRelease);
    m_sponsors.rows->addRow(tr("Refresh for"), m_refreshWindow);
    m_sponsors.rows->addRow(tr("Publish synced YouTube episodes after"), m_releaseDelay);
    setFooter(m_sponsors,
              tr("SponsorBlock segments come from the community database for YouTube episodes. Fresh videos often "
                 "have no segments yet, so Wavelore re-checks new episodes on every sync during the window after "
                 "release. Sponsor chapters are chapters whose titles mark them as sponsored; when off, generated "
                 "chapters stay plain, without sponsor detection.\n\nSynced YouTube episodes stay out of RSS for "
                 "the selected time, giving SponsorBlock another chance before podcast players download them."));
    layout->addWidget(m_sponsors.box);

    m_originals = makeFormSection(tr("Originals"), page);
    m_originals.rows->addRow(m_deleteOriginals);
    m_originals.rows->addRow(tr("Delete after"), m_originalRetention);
    setFooter(m_originals, tr("Snipwise keeps the untouched original so you can re-open and adjust the cuts. "
                              "Deleting it reclaims storage but prevents further edits. When off, originals are "
                              "kept forever."));
    layout->addWidget(m_originals.box);
    layout->addWidget(m_categories);
    layout->addWidget(m_prompt);
    layout->addStretch();

    // The lambdas capture this pointer by value, so the Preferences object has to outlive the
    // view. With the view as context object, the connections end when it is destroyed.
    Preferences* stored = &m_preferences;
    connect(m_generateChapters, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setGenerateChaptersEnabled(on); });
    connect(m_removeChapterSponsors, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setRemoveChapterSponsors(on); });
    connect(m_removeSponsorBlock, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setRemoveSponsorBlockSegments(on); });
    connect(m_refreshAfterRelease, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setSponsorRefreshEnabled(on); });
    connect(m_refreshWindow, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setSponsorRefreshWindowHours(value); });
    connect(m_releaseDelay, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setYoutubeRSSDelayMinutes(value); });
    connect(m_deleteOriginals, &QCheckBox::toggled, this, [stored](bool on) { stored->setAutoDeleteOriginals(on); });
    connect(m_originalRetention, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setOriginalRetentionDays(value); });
    // editingFinished also comes when the field merely loses focus, so the slot has to cope with
    // text that has not changed.
    connect(m_chapterService, &QLineEdit::editingFinished, this, &ProcessingSettingsView::storeChapterServiceAddress);
    // The store announces every key through one signal, so other keys are filtered out. A new
    // address changes the field as well as the note and tooltip that depend on whether a service
    // is configured.
    connect(&m_settings, &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == ChapterService::kBaseURLKey) {
            showStoredValues();
        }
    });
    connect(&m_preferences, &Preferences::changed, this, &ProcessingSettingsView::showStoredValues);
    // Has to come after the sections are built: it sets row visibility through m_sponsors.rows and
    // m_originals.rows, which are null until then.
    showStoredValues();
}

void ProcessingSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loading here instead of in the constructor means that building the tab does not start a
    // load.
    loadChapterUsage(m_processor, QStringLiteral("the settings"));
}

QString ProcessingSettingsView::chapterSwitchNote() const
{
    // isVisibleTo asks whether the label would show if this view did, so the answer holds while
    // another tab is in front. The text alone would not do, since showStoredValues sets it even
    // when the label is hidden.
    return m_chapterNote->isVisibleTo(this) ? m_chapterNote->text() : QString();
}

// Checks the typed address, then stores it, removes it or leaves the store alone. An empty field
// is valid and means that no service is wanted.
void ProcessingSettingsView::storeChapterServiceAddress()
{
    const QString address = m_chapterService->text().trimmed();
    // An address the client would refuse is not kept: the one stored stays, and the field keeps
    // what was typed so it can be mended.
    const bool usable = address.isEmpty() || ChapterService::usableBaseURL(address);
    // Updated before the store is written, because showStoredValues refills the field only while
    // no problem is shown.
    m_addressProblem->setText(usable ? QString() : ChapterService::unusableAddressNote());
    m_addressProblem->setVisible(!usable);
    // Both sides are trimmed and a missing setting reads as empty. Adding spaces around the stored
    // address, or leaving an empty field empty, therefore writes nothing and loads no usage.
    if (!usable || address == m_settings.stringValue(ChapterService::kBaseURLKey).value_or(QString()).trimmed()) {
        return;
    }
    if (address.isEmpty()) {
        m_settings.remove(ChapterService::kBaseURLKey);
    } else {
        m_settings.setString(ChapterService::kBaseURLKey, address);
    }
    // The usage shown belongs to the service now named, not to the one the tab opened with.
    loadChapterUsage(m_processor, QStringLiteral("the settings"));
}

QString ProcessingSettingsView::addressProblem() const
{
    return m_addressProblem->isVisibleTo(this) ? m_addressProblem->text() : QString();
}

bool ProcessingSettingsView::rowShown(QWidget& field) const
{
    // Only these two sections have rows that come and go. A field from any other section is found
    // in neither and is reported as shown.
    return formRowShown({m_sponsors.rows, m_originals.rows}, field);
}

bool ProcessingSettingsView::showsCategories() const
{
    return m_categories->isVisibleTo(this);
}

bool ProcessingSettingsView::showsChapterPrompt() const
{
    return m_prompt->isVisibleTo(this);
}

// Copies the stored values into the controls and derives what is visible from them. It runs at
// construction, after a Preferences change and after a change of the service address, so it must
// stay harmless to repeat.
void ProcessingSettingsView::showStoredValues()
{
    // Without this, setChecked would emit toggled and the setters would run during a refresh. The
    // address field is not listed because setText does not emit editingFinished.
    const SignalBlockers blockers{m_generateChapters, m_removeChapterSponsors, m_removeSponsorBlock,
                                   m_refreshAfterRelease, m_refreshWindow, m_releaseDelay, m_deleteOriginals,
                                   m_originalRetention};
    const bool generate = m_preferences.generateChaptersEnabled();
    const bool sponsorBlock = m_preferences.removeSponsorBlockSegments();
    const bool refresh = m_preferences.sponsorRefreshEnabled();
    const bool deleteOriginals = m_preferences.autoDeleteOriginals();
    m_generateChapters->setChecked(generate);
    // Text being typed, or refused text still waiting to be mended, is not overwritten by a
    // refresh that some other setting caused.
    if (!m_chapterService->hasFocus() && addressProblem().isEmpty()) {
        m_chapterService->setText(m_settings.stringValue(ChapterService::kBaseURLKey).value_or(QString()));
    }
    // While no service can be asked, the switch cannot do what it says: the note says why, and
    // runs note on each episode that its chapters were skipped.
    const bool serviceReady = ChapterService::isConfigured(m_settings);
    m_chapterNote->setText(ChapterService::switchUnavailableNote());
    // The note appears only when the switch is on and cannot work, whereas the tooltip below
    // explains the same while the switch is off too.
    m_chapterNote->setVisible(generate && !serviceReady);
    m_generateChapters->setToolTip(serviceReady ? QString() : ChapterService::switchUnavailableNote());
    m_removeChapterSponsors->setChecked(m_preferences.removeChapterSponsors());
    m_removeSponsorBlock->setChecked(sponsorBlock);
    m_refreshAfterRelease->setChecked(refresh);
    // A stored 5 matches none of 1, 3, 6, 12 and 24, so the picker shows no selection and the 5
    // stays stored.
    m_refreshWindow->showValue(m_preferences.sponsorRefreshWindowHours());
    m_releaseDelay->showValue(m_preferences.youtubeRSSDelayMinutes());
    m_deleteOriginals->setChecked(deleteOriginals);
    m_originalRetention->showValue(m_preferences.originalRetentionDays());
    m_sponsors.rows->setRowVisible(m_refreshAfterRelease, sponsorBlock);
    // The window depends on two switches. With SponsorBlock removal off and refresh on, this row,
    // the refresh switch and the categories are all hidden, yet refresh stays on in Preferences
    // and the row returns with the first switch. The release delay row is not touched by either.
    m_sponsors.rows->setRowVisible(m_refreshWindow, sponsorBlock && refresh);
    m_originals.rows->setRowVisible(m_originalRetention, deleteOriginals);
    m_categories->setVisible(sponsorBlock);
    m_prompt->setVisible(generate);
}

} // namespace Wavelore
