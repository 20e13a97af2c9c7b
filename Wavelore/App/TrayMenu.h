#pragma once

#include "Wavelore/App/TrayMenuModel.h"

#include <QList>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace Wavelore {

class AppController;
class ChangeCoalescer;

// What the tray menu's items do beyond the controller.
struct TrayMenuActions {
    // Raises or opens the window the program shows first ("main", or "onboarding" while it is
    // pending).
    std::function<void()> bringForward;
    std::function<void()> showDownloads;
    std::function<void()> syncAll;
    std::function<void()> quit;
};

// The tray's menu: open the program, paste a link, pause or resume downloads, sync, the
// downloads view, the newest episodes, the feeds and quit. Rebuilt once per event-loop turn
// after the library, the downloads or the sync state changed.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    TrayMenu(AppController& controller, TrayMenuActions actions, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu& menu() const { return *m_menu; }
    const TrayMenuContent& content() const { return m_content; }

    // Shows the menu in the system tray; false when the desktop has no tray (`trayAvailable`).
    bool showInTray(bool trayAvailable);
    QSystemTrayIcon* trayIcon() const { return m_tray; }

    // Builds the menu now from the library's current state.
    void rebuild();

private:
    void scheduleRebuild();
    static void showRecentEpisode(QAction& item, const TrayEpisodeEntry& entry);
    void chooseEpisode(const QUuid& id);
    void chooseFeed(const QUuid& id);

    AppController& m_controller;
    TrayMenuActions m_actions;
    std::unique_ptr<QMenu> m_menu;
    ChangeCoalescer* m_changes;
    QSystemTrayIcon* m_tray = nullptr;
    RecentEpisodes m_recent;
    TrayMenuContent m_content;
    // The items of the "Recently Added" section, in the order of m_content.recentEpisodes.
    QList<QAction*> m_recentItems;
    bool m_built = false;
    bool m_rebuildWanted = false;
};

} // namespace Wavelore
