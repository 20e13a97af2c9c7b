#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <set>
#include <vector>

namespace Wavelore {

class Episode;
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

// The library's episodes, newest first by creation date, kept in that order from the changes the
// library reports: the whole library is read once, when this is made, and each change then costs
// what changed, so a large library is never sorted again for the menu.
class RecentEpisodes {
public:
    explicit RecentEpisodes(const ModelContext& context);

    // Takes in the objects the library reported changed, by id: episodes added, deleted or given
    // another creation date take their place; the ids of other objects are passed over.
    void takeChanges(const QSet<QUuid>& changedIDs);
    // The `count` newest live episodes, newest first; episodes created at the same moment in the
    // order the library first held them.
    std::vector<const Episode*> newest(qsizetype count);

private:
    struct Place {
        qint64 created; // milliseconds since the epoch; the earliest possible when unknown
        quint64 order;  // when it was first seen
        QUuid id;
        // Newest first, then in the order seen.
        bool operator<(const Place& other) const
        {
            return created != other.created ? created > other.created : order < other.order;
        }
    };
    static qint64 createdMilliseconds(const Episode& episode);
    void place(const Episode& episode);
    void forget(const QUuid& id);

    const ModelContext& m_context;
    std::set<Place> m_order;
    QHash<QUuid, Place> m_places;
    quint64 m_nextOrder = 0;
};

// The tray menu's content for the library and the download and sync state.
TrayMenuContent trayMenuContent(const ModelContext& context, RecentEpisodes& recent, bool downloadsPaused,
                                bool syncing);

} // namespace Wavelore
