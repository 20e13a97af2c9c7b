/*
 * Builds the page of general settings and ties its controls to Preferences in both directions. A
 * change by the user goes straight to a setter, and the changed signal of Preferences leads to
 * showStoredValues, which writes the stored values back into the controls. That method also
 * decides which dependent rows are visible, so the layout follows what is stored, not what was
 * clicked. The OPML buttons run commands handed in by the caller.
 */
#include "Wavelore/Views/Settings/GeneralSettingsView.h"

#include "Wavelore/Models/Preferences.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
// The values are minutes, as setAutoSyncIntervalMinutes takes them: 6 hours is 360.
QList<OptionPicker::Option> intervalOptions()
{
    return {{15, QObject::tr("15 minutes")}, {30, QObject::tr("30 minutes")}, {60, QObject::tr("1 hour")},
            {120, QObject::tr("2 hours")},   {360, QObject::tr("6 hours")},   {720, QObject::tr("12 hours")},
            {1440, QObject::tr("24 hours")}};
}

// The values are days, handed unchanged to setAutoDeleteRetentionDays.
QList<OptionPicker::Option> retentionOptions()
{
    return {{7, QObject::tr("7 days")},
            {14, QObject::tr("14 days")},
            {30, QObject::tr("30 days")},
            {60, QObject::tr("60 days")},
            {90, QObject::tr("90 days")}};
}

QList<OptionPicker::Option> keepCountOptions()
{
    return {{2, QObject::tr("2 episodes")},
            {3, QObject::tr("3 episodes")},
            {5, QObject::tr("5 episodes")},
            {10, QObject::tr("10 episodes")},
            {20, QObject::tr("20 episodes")}};
}

// The picker deals in qint64, so the enum is cast here and cast back in the constructor's handler.
// An option added here must be a real AutoDeletePolicy value for that cast to hold.
QList<OptionPicker::Option> policyOptions()
{
    return {{qint64(AutoDeletePolicy::age), QObject::tr("Delete after a set time")},
            {qint64(AutoDeletePolicy::count), QObject::tr("Keep a set number per feed")}};
}

// "(default)" is just label text; choosing 720p as the default is not done here.
QList<OptionPicker::Option> resolutionOptions()
{
    return {{qint64(YouTubeResolution::best), QObject::tr("Best available")},
            {qint64(YouTubeResolution::p1080), QObject::tr("1080p")},
            {qint64(YouTubeResolution::p720), QObject::tr("720p (default)")},
            {qint64(YouTubeResolution::p480), QObject::tr("480p")}};
}

QList<OptionPicker::Option> podcastAppOptions()
{
    return {{qint64(PreferredPodcastApp::applePodcasts), QObject::tr("Apple Podcasts")},
            {qint64(PreferredPodcastApp::overcast), QObject::tr("Overcast")},
            {qint64(PreferredPodcastApp::pocketCasts), QObject::tr("Pocket Casts")},
            {qint64(PreferredPodcastApp::castro), QObject::tr("Castro")},
            {qint64(PreferredPodcastApp::other), QObject::tr("Other")}};
}
} // namespace

// The order matters at the end: the controls are placed and connected first, and the stored values
// are filled in last, with signals blocked, so opening the page writes nothing back through these
// handlers.
GeneralSettingsView::GeneralSettingsView(Preferences& preferences, OPMLCommands opml, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_autoSync(new QCheckBox(tr("Auto-sync channels"), this))
    , m_syncInterval(new OptionPicker(intervalOptions(), this))
    , m_syncRequiresPower(new QCheckBox(tr("Only sync while plugged in"), this))
    , m_notifications(new QCheckBox(tr("Notify me about new episodes"), this))
    , m_autoDelete(new QCheckBox(tr("Auto-delete"), this))
    , m_deletePolicy(new OptionPicker(policyOptions(), this))
    , m_retentionDays(new OptionPicker(retentionOptions(), this))
    , m_keepCount(new OptionPicker(keepCountOptions(), this))
    , m_resolution(new OptionPicker(resolutionOptions(), this))
    , m_podcastApp(new OptionPicker(podcastAppOptions(), this))
    , m_feedOnline(new QCheckBox(tr("Host new feeds online by default"), this))
    , m_launchAtLogin(new QCheckBox(tr("Launch at Login"), this))
    , m_export(new QPushButton(tr("Export OPML"), this))
    , m_import(new QPushButton(tr("Import OPML"), this))
{
    QVBoxLayout* layout = makeScrollingPage(this);
    QWidget* page = layout->parentWidget();

    // This section and the next are kept as members because showStoredValues hides and shows their
    // rows later; the sections below stay as built and can be locals.
    m_syncing = makeFormSection(tr("Syncing"), page);
    m_syncing.rows->addRow(m_autoSync);
    m_syncing.rows->addRow(tr("Check for new uploads every"), m_syncInterval);
    m_syncing.rows->addRow(m_syncRequiresPower);
    m_syncing.rows->addRow(m_notifications);
    layout->addWidget(m_syncing.box);

    m_newEpisodes = makeFormSection(tr("New Episodes"), page);
    m_newEpisodes.rows->addRow(m_autoDelete);
    m_newEpisodes.rows->addRow(tr("Keep episodes by"), m_deletePolicy);
    // The rows for age and for count are both added, and showStoredValues leaves at most one of
    // them visible.
    m_newEpisodes.rows->addRow(tr("Delete after"), m_retentionDays);
    m_newEpisodes.rows->addRow(tr("Keep newest"), m_keepCount);
    layout->addWidget(m_newEpisodes.box);

    FormSection youtube = makeFormSection(tr("YouTube"), page);
    youtube.rows->addRow(tr("Video resolution"), m_resolution);
    setFooter(youtube, tr("Audio quality is not affected. Higher resolutions take longer to download and use more "
                          "storage."));
    layout->addWidget(youtube.box);

    FormSection other = makeFormSection(tr("Other"), page);
    other.rows->addRow(m_export);
    other.rows->addRow(tr("Preferred podcast app"), m_podcastApp);
    setFooter(other, tr("Adds a second \"Copy Link\" button that subscribes in your favorite app. Choose Other to "
                        "hide it."));
    layout->addWidget(other.box);

    FormSection opmlSection = makeFormSection(QString(), page);
    opmlSection.rows->addRow(m_import);
    opmlSection.rows->addRow(m_feedOnline);
    layout->addWidget(opmlSection.box);

    FormSection startup = makeFormSection(tr("Startup"), page);
    startup.rows->addRow(m_launchAtLogin);
    layout->addWidget(startup.box);
    // The layout and the startup box are remembered so that addOnlineSection can find its place
    // later.
    m_page = layout;
    m_startup = startup.box;
    // The stretch comes last and takes up spare height, which keeps the sections together at the
    // top.
    layout->addStretch();

    // A command that was not supplied leaves its button visible but disabled.
    m_export->setEnabled(bool(opml.exportOPML));
    m_import->setEnabled(bool(opml.importOPML));
    // The command is copied into the handler, because the opml parameter is gone once the
    // constructor returns.
    connect(m_export, &QPushButton::clicked, this, [run = opml.exportOPML] {
        if (run) {
            run();
        }
    });
    connect(m_import, &QPushButton::clicked, this, [run = opml.importOPML] {
        if (run) {
            run();
        }
    });

    // The handlers capture this pointer by value and use it for as long as the view exists, so the
    // preferences must outlive the view.
    Preferences* stored = &m_preferences;
    connect(m_autoSync, &QCheckBox::toggled, this, [stored](bool on) { stored->setAutoSyncEnabled(on); });
    connect(m_syncInterval, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setAutoSyncIntervalMinutes(value); });
    connect(m_syncRequiresPower, &QCheckBox::toggled, this, [stored](bool on) { stored->setSyncRequiresPower(on); });
    connect(m_notifications, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setNewEpisodeNotificationsEnabled(on); });
    connect(m_autoDelete, &QCheckBox::toggled, this,
            [stored](bool on) { stored->setDefaultAutoDeleteEnabled(on); });
    // The value comes from policyOptions, so casting it back gives one of the enum's own values.
    connect(m_deletePolicy, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setAutoDeletePolicy(AutoDeletePolicy(value)); });
    connect(m_retentionDays, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setAutoDeleteRetentionDays(value); });
    connect(m_keepCount, &OptionPicker::picked, this, [stored](qint64 value) { stored->setAutoDeleteKeepCount(value); });
    connect(m_resolution, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setYoutubeResolution(YouTubeResolution(value)); });
    connect(m_podcastApp, &OptionPicker::picked, this,
            [stored](qint64 value) { stored->setPreferredPodcastApp(PreferredPodcastApp(value)); });
    connect(m_feedOnline, &QCheckBox::toggled, this, [stored](bool on) { stored->setDefaultFeedOnline(on); });
    // Unlike the other settings, this one goes through static functions of Preferences, not the
    // stored object. The refresh inside the handler cannot trigger it again, since
    // showStoredValues blocks the box's signals.
    connect(m_launchAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        Preferences::setLaunchAtLogin(on);
        // A failed toggle is logged by Preferences; the box shows what really holds.
        showStoredValues();
    });
    // Changes made elsewhere (another window, the onboarding) show at once.
    connect(&m_preferences, &Preferences::changed, this, &GeneralSettingsView::showStoredValues);
    showStoredValues();
}

// Reads the values again on showing, so the page does not depend on a changed signal having
// arrived while it was hidden.
void GeneralSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showStoredValues();
}

// Gives the text last set by showStoredValues, which depends on whether auto-delete is on.
QString GeneralSettingsView::newEpisodesFooter() const
{
    return m_newEpisodes.footer->text();
}

// Looks in the two forms whose rows can be hidden; the forms of the other sections are not passed
// on.
bool GeneralSettingsView::rowShown(QWidget& field) const
{
    return formRowShown({m_syncing.rows, m_newEpisodes.rows}, field);
}

// The section must not be null. It takes the startup box's index and pushes that box down by one,
// so after several calls the sections stand in the order they were added, with startup below them.
// The page becomes the section's parent and so deletes it.
void GeneralSettingsView::addOnlineSection(QWidget* section)
{
    section->setParent(m_startup->parentWidget());
    m_page->insertWidget(m_page->indexOf(m_startup), section);
}

void GeneralSettingsView::showStoredValues()
{
    // Without the blockers, setChecked would emit toggled, the handler would store the value
    // again, and a resulting changed signal could lead back here. They last until the method
    // returns. A control added to this page and filled in here belongs in this list too.
    const SignalBlockers blockers{m_autoSync,  m_syncInterval,  m_syncRequiresPower, m_notifications, m_autoDelete,
                                   m_deletePolicy, m_retentionDays, m_keepCount,      m_resolution,    m_podcastApp,
                                   m_feedOnline, m_launchAtLogin};
    const bool autoSync = m_preferences.autoSyncEnabled();
    m_autoSync->setChecked(autoSync);
    m_syncInterval->showValue(m_preferences.autoSyncIntervalMinutes());
    m_syncRequiresPower->setChecked(m_preferences.syncRequiresPower());
    // The interval and the power condition matter only with auto-sync on, so their rows go with
    // it; the notifications row stays.
    m_syncing.rows->setRowVisible(m_syncInterval, autoSync);
    m_syncing.rows->setRowVisible(m_syncRequiresPower, autoSync);
    m_notifications->setChecked(m_preferences.newEpisodeNotificationsEnabled());

    const bool autoDelete = m_preferences.defaultAutoDeleteEnabled();
    const bool byAge = m_preferences.autoDeletePolicy() == AutoDeletePolicy::age;
    m_autoDelete->setChecked(autoDelete);
    m_deletePolicy->showValue(qint64(m_preferences.autoDeletePolicy()));
    m_retentionDays->showValue(m_preferences.autoDeleteRetentionDays());
    m_keepCount->showValue(m_preferences.autoDeleteKeepCount());
    // With auto-delete on and the policy set to age, the policy and "Delete after" rows show and
    // "Keep newest" is hidden; by count, the last two swap. With auto-delete off, none of the
    // three shows. The hidden pickers were still given their stored values above, so they are
    // right when they reappear.
    m_newEpisodes.rows->setRowVisible(m_deletePolicy, autoDelete);
    m_newEpisodes.rows->setRowVisible(m_retentionDays, autoDelete && byAge);
    m_newEpisodes.rows->setRowVisible(m_keepCount, autoDelete && !byAge);
    setFooter(m_newEpisodes, autoDelete ? tr("Newly added episodes are removed automatically. You can keep any "
                                             "specific episode by turning off auto-delete for it.")
                                        : tr("Episodes are kept until you delete them manually."));

    m_resolution->showValue(qint64(m_preferences.youtubeResolution()));
    m_podcastApp->showValue(qint64(m_preferences.preferredPodcastApp()));
    m_feedOnline->setChecked(m_preferences.defaultFeedOnline());
    // Asks for the state that really holds, which is how the box falls back after a toggle that
    // did not take effect.
    m_launchAtLogin->setChecked(Preferences::launchAtLogin());
}

} // namespace Wavelore
