#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {
class SettingsStore;
}

namespace Wavelore {

// The retention rule: by age (an episode expires a set time after it was added) or by count
// (a set number of auto-deletable episodes is kept per feed).
enum class AutoDeletePolicy { age, count };

QString rawValue(AutoDeletePolicy value);
template<>
std::optional<AutoDeletePolicy> fromRawValue<AutoDeletePolicy>(const QString& raw);
template<>
const QList<AutoDeletePolicy>& allCases<AutoDeletePolicy>();

// The user's settings: 21 typed values under fixed keys in the settings store. A key that is
// absent, holds a value of another type, or (for enum settings) a text that is none of the raw
// values reads as the setting's default; nothing is written back. Numbers read are held within
// bounds at both ends (days, counts and intervals at least 1, the release delay at least 0, and
// none beyond a century of days or a year of minutes). Every write goes to the store
// at once, also when the value is unchanged.
//
// Reads and writes are safe from any thread. A view keeps its own instance (or listens to
// shared()) and redraws on `changed`.
class Preferences : public QObject {
    Q_OBJECT
public:
    // Over the shared settings store.
    explicit Preferences(QObject* parent = nullptr);
    explicit Preferences(Platform::SettingsStore& store, QObject* parent = nullptr);

    // The process-wide instance over the shared settings store (a new one when tests install
    // another shared store).
    static Preferences& shared();

    // The 21 keys, in declaration order.
    static const QStringList& keys();

    bool autoSyncEnabled() const;
    void setAutoSyncEnabled(bool value);
    qint64 autoSyncIntervalMinutes() const;
    void setAutoSyncIntervalMinutes(qint64 value);
    bool syncRequiresPower() const;
    void setSyncRequiresPower(bool value);
    bool defaultAutoDeleteEnabled() const;
    void setDefaultAutoDeleteEnabled(bool value);
    AutoDeletePolicy autoDeletePolicy() const;
    void setAutoDeletePolicy(AutoDeletePolicy value);
    qint64 autoDeleteRetentionDays() const;
    void setAutoDeleteRetentionDays(qint64 value);
    qint64 autoDeleteKeepCount() const;
    void setAutoDeleteKeepCount(qint64 value);
    ImportFormat defaultImportFormat() const;
    void setDefaultImportFormat(ImportFormat value);
    YouTubeResolution youtubeResolution() const;
    void setYoutubeResolution(YouTubeResolution value);
    bool newEpisodeNotificationsEnabled() const;
    void setNewEpisodeNotificationsEnabled(bool value);
    bool defaultFeedOnline() const;
    void setDefaultFeedOnline(bool value);
    PreferredPodcastApp preferredPodcastApp() const;
    void setPreferredPodcastApp(PreferredPodcastApp value);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool value);
    bool generateChaptersEnabled() const;
    void setGenerateChaptersEnabled(bool value);
    bool removeSponsorBlockSegments() const;
    void setRemoveSponsorBlockSegments(bool value);
    bool sponsorRefreshEnabled() const;
    void setSponsorRefreshEnabled(bool value);
    qint64 sponsorRefreshWindowHours() const;
    void setSponsorRefreshWindowHours(qint64 value);
    qint64 youtubeRSSDelayMinutes() const;
    void setYoutubeRSSDelayMinutes(qint64 value);
    bool removeChapterSponsors() const;
    void setRemoveChapterSponsors(bool value);
    bool autoDeleteOriginals() const;
    void setAutoDeleteOriginals(bool value);
    qint64 originalRetentionDays() const;
    void setOriginalRetentionDays(qint64 value);

    // The deadlines the retention rules give something made at `now`: now plus
    // autoDeleteRetentionDays (or originalRetentionDays) whole days. None when that would be no
    // date the library can keep, so an unusable deadline is never stored.
    std::optional<QDateTime> autoDeleteExpiry(const QDateTime& now) const;
    std::optional<QDateTime> originalExpiry(const QDateTime& now) const;

    // Whether the program starts at login (its autostart entry is present and switched on).
    // Main thread only.
    static bool launchAtLogin();
    // Adds or removes the autostart entry. Never throws: a failure is logged as
    // "Wavelore login item toggle failed: <error>" and otherwise ignored.
    static void setLaunchAtLogin(bool enabled);

    // Whether the machine runs on mains power (true when that cannot be told). Any thread.
    static bool isOnACPower();

Q_SIGNALS:
    // One of the 21 keys was written (through any instance over the same store).
    void changed(const QString& key);

private:
    Platform::SettingsStore& store() const;
    bool boolValue(const QString& key, bool defaultValue) const;
    qint64 intValue(const QString& key, qint64 defaultValue) const;
    template<typename E>
    E enumValue(const QString& key, E defaultValue) const;
    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setText(const QString& key, const QString& value);

    QPointer<Platform::SettingsStore> m_store;
};

} // namespace Wavelore
