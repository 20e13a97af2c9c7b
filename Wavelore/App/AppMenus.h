#pragma once

#include "Wavelore/App/AppCommandState.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QMainWindow;
class QMenuBar;

namespace Wavelore {

class AppController;
class EpisodeListView;
class PodcastFeed;

// What the menu commands do beyond the controller; each may be absent until the part of the
// program that answers it is wired, and the command then does nothing.
struct AppMenuHooks {
    std::function<void()> checkForUpdates;
    std::function<void()> togglePlayPause;
    std::function<void()> showDownloads;
    std::function<void()> syncAll;
    std::function<void()> quit;
    // Settings window ------------------------------------------------------------------------
    std::function<void()> showSettings;
};

// The main window's menu bar: File, Edit, View and Help with the program's commands. The
// episode commands follow the episode list that holds the keyboard focus and the controller's
// selection; their enabled states are kept current, so a disabled command's shortcut is free.
class AppMenus : public QObject {
    Q_OBJECT
public:
    AppMenus(AppController& controller, QMainWindow& window, AppMenuHooks hooks);

    QAction* action(AppCommand command) const { return m_actions.value(command); }
    QAction* quitAction() const { return m_quit; }
    // The feed of the episode list that holds the keyboard focus in this window, if any.
    PodcastFeed* focusedFeed() const;
    void refresh();

private:
    EpisodeListView* focusedEpisodeList() const;
    void trigger(AppCommand command);

    AppController& m_controller;
    // Held as a plain widget: focus moves while the window is being destroyed (its main-window
    // part already gone), and the menus still ask which window has the keyboard then.
    QPointer<QWidget> m_window;
    AppMenuHooks m_hooks;
    QHash<AppCommand, QAction*> m_actions;
    QAction* m_quit = nullptr;
    QAction* m_settings = nullptr;
};

} // namespace Wavelore
