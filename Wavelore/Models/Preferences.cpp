/*
 * Turns text keys in a settings store into typed settings: the macros below generate a getter and
 * a setter for each key, on top of helpers that supply the default when the store has no usable
 * value. No value is cached here, so a getter asks the store on every call. A write goes to the
 * store, whose change signal comes back through the constructor's connection and leaves as changed
 * if the key is listed in keys(). Retention deadlines build on the clamped getters, while the
 * login item and power queries bypass the store.
 */
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/LibraryDates.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/LoginItem.h"
#include "Platform/Power.h"
#include "Platform/Settings/SettingsStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace Wavelore {

namespace {

namespace Key {
// The setting macros paste one name into both Key::name and the getter, so a constant must be
// spelled exactly like its accessor. The literal is what the store saves under: changing it makes
// values saved earlier read as the default.
const QString autoSyncEnabled = QStringLiteral("autoSyncEnabled");
const QString autoSyncIntervalMinutes = QStringLiteral("autoSyncIntervalMinutes");
const QString syncRequiresPower = QStringLiteral("syncRequiresPower");
const QString defaultAutoDeleteEnabled = QStringLiteral("defaultAutoDeleteEnabled");
const QString autoDeletePolicy = QStringLiteral("autoDeletePolicy");
const QString autoDeleteRetentionDays = QStringLiteral("autoDeleteRetentionDays");
const QString autoDeleteKeepCount = QStringLiteral("autoDeleteKeepCount");
const QString defaultImportFormat = QStringLiteral("defaultImportFormat");
const QString youtubeResolution = QStringLiteral("youtubeResolution");
const QString newEpisodeNotificationsEnabled = QStringLiteral("newEpisodeNotificationsEnabled");
const QString defaultFeedOnline = QStringLiteral("defaultFeedOnline");
const QString preferredPodcastApp = QStringLiteral("preferredPodcastApp");
const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString generateChaptersEnabled = QStringLiteral("generateChaptersEnabled");
const QString removeSponsorBlockSegments = QStringLiteral("removeSponsorBlockSegments");
const QString sponsorRefreshEnabled = QStringLiteral("sponsorRefreshEnabled");
const QString sponsorRefreshWindowHours = QStringLiteral("sponsorRefreshWindowHours");
const QString youtubeRSSDelayMinutes = QStringLiteral("youtubeRSSDelayMinutes");
const QString removeChapterSponsors = QStringLiteral("removeChapterSponsors");
const QString autoDeleteOriginals = QStringLiteral("autoDeleteOriginals");
const QString originalRetentionDays = QStringLiteral("originalRetentionDays");
} // namespace Key

} // namespace

QString rawValue(AutoDeletePolicy value)
{
    // This text is what gets saved, so it has to stay stable; a value other than count is written
    // as "age".
    return value == AutoDeletePolicy::count ? QStringLiteral("count") : QStringLiteral("age");
}

template<>
std::optional<AutoDeletePolicy> fromRawValue<AutoDeletePolicy>(const QString& raw)
{
    // Matching goes through rawValue, so the spellings live in one place. The comparison is
    // case-sensitive: "count" is found, "Count" is not and reads as the default.
    for (AutoDeletePolicy policy : allCases<AutoDeletePolicy>()) {
        if (raw == rawValue(policy)) {
            return policy;
        }
    }
    return std::nullopt;
}

template<>
const QList<AutoDeletePolicy>& allCases<AutoDeletePolicy>()
{
    // A policy left out of this list could be saved but never read back, because fromRawValue
    // searches nothing else.
    static const QList<AutoDeletePolicy> cases{AutoDeletePolicy::age, AutoDeletePolicy::count};
    return cases;
}

Preferences::Preferences(QObject* parent) : Preferences(Platform::SettingsStore::shared(), parent) {}

Preferences::Preferences(Platform::SettingsStore& store, QObject* parent) : QObject(parent), m_store(&store)
{
    // The direct connection runs the filter in the thread where the store emits, so changed is
    // emitted there too and not queued to this object's thread. A receiver living in another
    // thread needs a queued or automatic connection. The store may hold other keys as well; those
    // are dropped here.
    connect(
        &store, &Platform::SettingsStore::valueChanged, this,
        [this](const QString& key) {
            if (keys().contains(key)) {
                Q_EMIT changed(key);
            }
        },
        Qt::DirectConnection);
}

Preferences& Preferences::shared()
{
    // The lock covers both the check and the creation, so two threads asking at the same time
    // can't make two instances.
    static std::mutex mutex;
    static Preferences* instance = nullptr;
    std::lock_guard lock(mutex);
    Platform::SettingsStore& store = Platform::SettingsStore::shared();
    // m_store is a QPointer and turns null when its store is destroyed, so that case also fails
    // the comparison and leads to a new instance.
    if (!instance || instance->m_store != &store) {
        // An instance over a store that tests replaced stays alive (unused) so that references
        // handed out earlier never dangle.
        instance = new Preferences(store);
        // The first caller may be a worker thread, and the object would otherwise belong to it.
        // The move has to happen here, in the creating thread, and works because the instance has
        // no parent. Without an application object it stays where it was made.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            instance->moveToThread(application->thread());
        }
    }
    return *instance;
}

const QStringList& Preferences::keys()
{
    // This list is also the filter for changed: a setting missing from it could still be read and
    // written, but its changes would go unannounced.
    static const QStringList all{
        Key::autoSyncEnabled,
        Key::autoSyncIntervalMinutes,
        Key::syncRequiresPower,
        Key::defaultAutoDeleteEnabled,
        Key::autoDeletePolicy,
        Key::autoDeleteRetentionDays,
        Key::autoDeleteKeepCount,
        Key::defaultImportFormat,
        Key::youtubeResolution,
        Key::newEpisodeNotificationsEnabled,
        Key::defaultFeedOnline,
        Key::preferredPodcastApp,
        Key::hasCompletedOnboarding,
        Key::generateChaptersEnabled,
        Key::removeSponsorBlockSegments,
        Key::sponsorRefreshEnabled,
        Key::sponsorRefreshWindowHours,
        Key::youtubeRSSDelayMinutes,
        Key::removeChapterSponsors,
        Key::autoDeleteOriginals,
        Key::originalRetentionDays,
    };
    return all;
}

Platform::SettingsStore& Preferences::store() const
{
    // The store an instance was made over outlives it, except in tests that replace the shared
    // store; an instance left over from before then works on the current shared store.
    return m_store ? *m_store : Platform::SettingsStore::shared();
}

bool Preferences::boolValue(const QString& key, bool defaultValue) const
{
    return store().boolValue(key).value_or(defaultValue);
}

qint64 Preferences::intValue(const QString& key, qint64 defaultValue) const
{
    return store().intValue(key).value_or(defaultValue);
}

// Defined in this source file because the enum macro below, also here, is what instantiates it. E
// needs a fromRawValue specialization.
template<typename E>
E Preferences::enumValue(const QString& key, E defaultValue) const
{
    const std::optional<QString> text = store().stringValue(key);
    if (!text) {
        return defaultValue;
    }
    // The second fallback: the key is present, but its text names no case of E. The stored text is
    // left alone.
    return fromRawValue<E>(*text).value_or(defaultValue);
}

void Preferences::setBool(const QString& key, bool value)
{
    store().setBool(key, value);
}

void Preferences::setInt(const QString& key, qint64 value)
{
    store().setInt(key, value);
}

void Preferences::setText(const QString& key, const QString& value)
{
    store().setString(key, value);
}

namespace {
// A year of minutes (leap years included) for waits and delays; a century of days for
// retention, as no one keeps a podcast episode longer.
constexpr qint64 kMinutesPerYear = 366 * 24 * 60;
// One hundred years of 366 days. Multiplied by 24 it also bounds the sponsor refresh window, at
// 878,400 hours.
constexpr qint64 kLongestDays = 36'600;
constexpr qint64 kLargestKeepCount = 1'000'000;
} // namespace

// Inside the generated members a bare name would mean the getter itself, so the Key:: qualifier is
// what selects the text key.
#define WAVELORE_BOOL_SETTING(name, Setter, defaultValue)                                                              \
    bool Preferences::name() const { return boolValue(Key::name, defaultValue); }                                      \
    void Preferences::Setter(bool value) { setBool(Key::name, value); }

// A number read is held within its bounds, so a hand-edited value can neither take a loop's
// pause away, delete a library at once, nor push a date out of any calendar; the settings
// views offer values well inside them.
#define WAVELORE_INT_SETTING(name, Setter, defaultValue, lowest, highest)                                              \
    qint64 Preferences::name() const { return std::clamp<qint64>(intValue(Key::name, defaultValue), lowest, highest); } \
    void Preferences::Setter(qint64 value) { setInt(Key::name, value); }

// Enums are saved as their raw text and not as numbers, so reordering the enumerators leaves saved
// settings intact. Type needs a rawValue overload besides what enumValue asks for.
#define WAVELORE_ENUM_SETTING(Type, name, Setter, defaultValue)                                                        \
    Type Preferences::name() const { return enumValue<Type>(Key::name, defaultValue); }                                \
    void Preferences::Setter(Type value) { setText(Key::name, rawValue(value)); }

// For the numbers, the arguments after the setter are default, lowest and highest. With
// autoSyncIntervalMinutes an absent key reads 30, a stored 0 reads 1 and a stored 600,000 reads
// 527,040. Setters don't clamp: setAutoDeleteKeepCount(0) stores 0, and the getter then returns 1.
// The release delay alone may be 0. A new setting needs a line here, a Key constant, an entry in
// keys() and its declarations in the header.
WAVELORE_BOOL_SETTING(autoSyncEnabled, setAutoSyncEnabled, true)
WAVELORE_INT_SETTING(autoSyncIntervalMinutes, setAutoSyncIntervalMinutes, 30, 1, kMinutesPerYear)
WAVELORE_BOOL_SETTING(syncRequiresPower, setSyncRequiresPower, false)
WAVELORE_BOOL_SETTING(defaultAutoDeleteEnabled, setDefaultAutoDeleteEnabled, true)
WAVELORE_ENUM_SETTING(AutoDeletePolicy, autoDeletePolicy, setAutoDeletePolicy, AutoDeletePolicy::age)
WAVELORE_INT_SETTING(autoDeleteRetentionDays, setAutoDeleteRetentionDays, 30, 1, kLongestDays)
WAVELORE_INT_SETTING(autoDeleteKeepCount, setAutoDeleteKeepCount, 10, 1, kLargestKeepCount)
WAVELORE_ENUM_SETTING(ImportFormat, defaultImportFormat, setDefaultImportFormat, ImportFormat::audio)
WAVELORE_ENUM_SETTING(YouTubeResolution, youtubeResolution, setYoutubeResolution, YouTubeResolution::p720)
WAVELORE_BOOL_SETTING(newEpisodeNotificationsEnabled, setNewEpisodeNotificationsEnabled, true)
WAVELORE_BOOL_SETTING(defaultFeedOnline, setDefaultFeedOnline, false)
WAVELORE_ENUM_SETTING(PreferredPodcastApp, preferredPodcastApp, setPreferredPodcastApp,
                      PreferredPodcastApp::applePodcasts)
WAVELORE_BOOL_SETTING(hasCompletedOnboarding, setHasCompletedOnboarding, false)
WAVELORE_BOOL_SETTING(generateChaptersEnabled, setGenerateChaptersEnabled, true)
WAVELORE_BOOL_SETTING(removeSponsorBlockSegments, setRemoveSponsorBlockSegments, true)
WAVELORE_BOOL_SETTING(sponsorRefreshEnabled, setSponsorRefreshEnabled, true)
WAVELORE_INT_SETTING(sponsorRefreshWindowHours, setSponsorRefreshWindowHours, 6, 1, kLongestDays * 24)
WAVELORE_INT_SETTING(youtubeRSSDelayMinutes, setYoutubeRSSDelayMinutes, 180, 0, kMinutesPerYear)
WAVELORE_BOOL_SETTING(removeChapterSponsors, setRemoveChapterSponsors, true)
WAVELORE_BOOL_SETTING(autoDeleteOriginals, setAutoDeleteOriginals, true)
WAVELORE_INT_SETTING(originalRetentionDays, setOriginalRetentionDays, 3, 1, kLongestDays)

#undef WAVELORE_BOOL_SETTING
#undef WAVELORE_INT_SETTING
#undef WAVELORE_ENUM_SETTING

std::optional<QDateTime> Preferences::autoDeleteExpiry(const QDateTime& now) const
{
    // The getter has already clamped the days, so even a stored 0 or negative number gives a
    // deadline a day ahead and not one that has passed at once.
    return dateAfterDays(now, autoDeleteRetentionDays());
}

std::optional<QDateTime> Preferences::originalExpiry(const QDateTime& now) const
{
    return dateAfterDays(now, originalRetentionDays());
}

bool Preferences::launchAtLogin()
{
    // This state lives with the platform and has no key, so changed does not report it; a view has
    // to ask again after a toggle.
    return Platform::LoginItem::forThisApplication().isEnabled();
}

void Preferences::setLaunchAtLogin(bool enabled)
{
    // Since a failure isn't returned, a caller that needs the outcome has to read launchAtLogin()
    // afterwards.
    try {
        Platform::LoginItem::forThisApplication().setEnabled(enabled);
    } catch (const std::exception& error) {
        Platform::logLine(QStringLiteral("Wavelore login item toggle failed: ") + Platform::errorText(error));
    }
}

bool Preferences::isOnACPower()
{
    return Platform::isOnACPower();
}

} // namespace Wavelore
