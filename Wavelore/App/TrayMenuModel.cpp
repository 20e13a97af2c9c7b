#include "Wavelore/App/TrayMenuModel.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QCoreApplication>

namespace Wavelore {

bool onlyAgesDiffer(const TrayMenuContent& one, const TrayMenuContent& other)
{
    TrayMenuContent aged = other;
    if (aged.recentEpisodes.size() != one.recentEpisodes.size()) {
        return false;
    }
    for (qsizetype i = 0; i < aged.recentEpisodes.size(); ++i) {
        aged.recentEpisodes[i].subtitle = one.recentEpisodes[i].subtitle;
    }
    return aged == one;
}

TrayMenuContent trayMenuContent(const ModelContext& context, bool downloadsPaused, bool syncing)
{
    TrayMenuContent content;
    content.pauseTitle = downloadsPaused ? QCoreApplication::translate("TrayMenu", "Resume Downloads")
                                         : QCoreApplication::translate("TrayMenu", "Pause Downloads");
    content.syncEnabled = !syncing;

    const std::vector<Episode*> episodes =
        context.fetch<Episode>({}, [](const Episode& a, const Episode& b) { return a.createdAt() > b.createdAt(); });
    for (const Episode* episode : episodes) {
        if (content.recentEpisodes.size() == kTrayRecentEpisodes) {
            break;
        }
        content.recentEpisodes.append({episode->id(), episode->menuTitle(), episode->menuSubtitle()});
    }

    const std::vector<PodcastFeed*> feeds =
        context.fetch<PodcastFeed>({}, [](const PodcastFeed& a, const PodcastFeed& b) {
            if (a.sortIndex() != b.sortIndex()) {
                return a.sortIndex() < b.sortIndex();
            }
            return a.createdAt() < b.createdAt();
        });
    for (const PodcastFeed* feed : feeds) {
        QList<TrayFeedEntry>& section = content.feeds.size() < kTrayFeeds ? content.feeds : content.otherFeeds;
        section.append({feed->id(), feed->title()});
    }
    return content;
}

} // namespace Wavelore
