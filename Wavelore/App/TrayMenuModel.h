#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace Wavelore {

class ModelContext;

// One entry of the tray menu's "Recently Added" section.
struct TrayEpisodeEntry {
    QUuid id;
    QString title;
    QString subtitle;

    friend bool operator==(const TrayEpisodeEntry&, const TrayEpisodeEntry&) = default;
};

// One entry of the tray menu's "Feeds" section or of its "Others" submenu.
struct TrayFeedEntry {
    QUuid id;
    QString title;

    friend bool operator==(const TrayFeedEntry&, const TrayFeedEntry&) = default;
};

// What the tray menu shows at a moment. The entries hold ids; the menu looks each object up
// again when it is chosen.
struct TrayMenuContent {
    // "Pause Downloads", or "Resume Downloads" while downloads are paused.
    QString pauseTitle;
    bool syncEnabled = true;
    // The five newest episodes by creation date, newest first.
    QList<TrayEpisodeEntry> recentEpisodes;
    // The first five feeds in sidebar order; the rest, from the sixth, go under "Others".
    QList<TrayFeedEntry> feeds;
    QList<TrayFeedEntry> otherFeeds;

    friend bool operator==(const TrayMenuContent&, const TrayMenuContent&) = default;
};

inline constexpr int kTrayRecentEpisodes = 5;
inline constexpr int kTrayFeeds = 5;

// Whether the two differ at most in the recent episodes' subtitles, whose ages move on with the
// clock.
bool onlyAgesDiffer(const TrayMenuContent& one, const TrayMenuContent& other);

// The tray menu's content for the library and the download and sync state.
TrayMenuContent trayMenuContent(const ModelContext& context, bool downloadsPaused, bool syncing);

} // namespace Wavelore
