#pragma once

#include "Wavelore/App/AppMenus.h"
#include "Wavelore/App/QuitGuard.h"
#include "Wavelore/App/TrayMenu.h"

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <memory>

class QMainWindow;

namespace Wavelore {

class AppController;
class AppWindowRegistry;
class Preferences;

// What the shell does not do itself.
struct AppDelegateHooks {
    // Asks "Quit Wavelore?"; the real message box unless a test answers.
    std::function<bool()> confirmQuit = QuitGuard::messageBoxConfirmer();
    std::function<void()> togglePlayPause;
    std::function<void()> syncAll;
    // Tells that the system's packages update the program.
    std::function<void()> checkForUpdates;
    // Ends the event loop.
    std::function<void()> quit = [] { QCoreApplication::quit(); };
    // Whether the desktop's tray host is there now; asked at start and again when the last
    // window closes, since a tray host may go away during a session.
    std::function<bool()> trayAvailable;
};

// The application's own behaviour: it shows the window the user asked for, lives on in the
// tray after its windows have closed (where the desktop has no tray, closing the last window
// asks first, as a quit does, since the feeds go offline with the program), asks before a quit
// from the keyboard or the menu but not before the tray's, and ends cleanly on a termination
// signal.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(AppController& controller, AppWindowRegistry& windows, const Preferences& preferences,
                AppDelegateHooks hooks, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Shows the tray menu where the desktop has a tray and installs the termination signals'
    // handlers.
    void start();
    // The menu bar of the main window.
    AppMenus* installMenus(QMainWindow& window);

    // Raises or opens the window the program shows first: the main window, or the onboarding
    // while it is pending. Never some other, hidden window.
    void bringForward();
    // Fronts or opens the main window (the onboarding while it is pending), then shows the
    // downloads over it.
    void showDownloads();

    QuitGuard& quitGuard() { return m_quitGuard; }
    TrayMenu& trayMenu() const { return *m_tray; }
    // Shown in the tray at start, and the tray host still there.
    bool livesInTray() const;

    // Closes every open window, asking where a window asks; false when one of them refused.
    static bool closeAllWindows();
    // The text of "Check for Updates…", and the message that tells it.
    static QString updatesText();
    static void showUpdatesMessage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool trayAvailable() const;
    void installSignalHandlers();
    bool closeAllWindowsForQuit();

    AppController& m_controller;
    AppWindowRegistry& m_windows;
    const Preferences& m_preferences;
    AppDelegateHooks m_hooks;
    QuitGuard m_quitGuard;
    std::unique_ptr<TrayMenu> m_tray;
    bool m_livesInTray = false;
    bool m_closingForQuit = false;
};

} // namespace Wavelore
