#pragma once

#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <vector>

class QMenu;

namespace Wavelore {

class AppController;
class Episode;
class PodcastFeed;

// One entry of an episode list's context menu: a command, a divider or a submenu.
struct EpisodeMenuItem {
    enum class Kind { command, divider, submenu };
    Kind kind = Kind::command;
    QString label;
    bool enabled = true;
    bool destructive = false;
    std::vector<EpisodeMenuItem> children;
    std::function<void()> run;
};

// The context menu of the episodes a click applies to (in list order) in the list of
// `currentFeed`. Its commands hold episode and feed ids and look them up again when chosen,
// so a menu left open while the library changes never acts on another object.
class EpisodeRowMenu {
public:
    // `deleteEpisodes` is the list's own delete of episodes by id (which asks first).
    using DeleteEpisodes = std::function<void(const QList<QUuid>&)>;
    EpisodeRowMenu(AppController& controller, LibraryOperations operations, DeleteEpisodes deleteEpisodes = {});

    std::vector<EpisodeMenuItem> items(const std::vector<Episode*>& episodes, const PodcastFeed& currentFeed) const;
    static void fill(QMenu& menu, const std::vector<EpisodeMenuItem>& items);

private:
    AppController& m_controller;
    LibraryOperations m_operations;
    DeleteEpisodes m_deleteEpisodes;
};

} // namespace Wavelore
