#include "Wavelore/App/AppDelegate.h"

#include "Platform/Log.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Preferences.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Wavelore {

namespace {

// A termination signal writes one byte here; the event loop reads it and quits, since almost
// nothing may be done inside the signal handler itself.
int gSignalPipe[2] = {-1, -1};

void writeSignalByte(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

} // namespace

AppDelegate::AppDelegate(AppController& controller, AppWindowRegistry& windows, const Preferences& preferences,
                         AppDelegateHooks hooks, QObject* parent)
    : QObject(parent), m_controller(controller), m_windows(windows), m_preferences(preferences),
      m_hooks(std::move(hooks)),
      m_quitGuard({m_hooks.confirmQuit, [this] { return closeAllWindowsForQuit(); }, m_hooks.quit})
{
    m_tray = std::make_unique<TrayMenu>(controller,
                                        TrayMenuActions{[this] { bringForward(); }, [this] { showDownloads(); },
                                                        m_hooks.syncAll, [this] { m_quitGuard.quitFromTray(); }});
}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::trayAvailable() const
{
    return m_hooks.trayAvailable ? m_hooks.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool AppDelegate::livesInTray() const { return m_livesInTray && trayAvailable(); }

void AppDelegate::start()
{
    m_livesInTray = m_tray->showInTray(trayAvailable());
    // Without a tray nothing would be left to reach the program by, so it ends with its last
    // window; the user's close of that window asks first (see eventFilter). The filter stays
    // also with a tray, for a tray host that goes away during the session.
    QApplication::setQuitOnLastWindowClosed(!m_livesInTray);
    if (!m_livesInTray) {
        qCInfo(lcWavelore) << "Wavelore: the desktop has no tray; closing the last window quits";
    }
    qApp->installEventFilter(this);
    installSignalHandlers();
}

namespace {

// A window whose closing can end the program: shown, on its own, and counted by the
// application's quit-on-last-window rule.
bool keepsProgramRunning(const QWidget* widget)
{
    return widget->isWindow() && widget->isVisible() && !widget->parentWidget() &&
           widget->testAttribute(Qt::WA_QuitOnClose) && !(widget->windowType() == Qt::Popup) &&
           !(widget->windowType() == Qt::ToolTip);
}

} // namespace

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Only the user's own close (title bar, window manager) of the last window is asked about;
    // the program closing its windows (completing onboarding, quitting) goes through.
    if (event->type() != QEvent::Close || !event->spontaneous() || m_closingForQuit) {
        return QObject::eventFilter(watched, event);
    }
    auto* closing = qobject_cast<QWidget*>(watched);
    if (!closing || !keepsProgramRunning(closing)) {
        return QObject::eventFilter(watched, event);
    }
    // A first run's onboarding window refuses the user's close itself: it ends by completing.
    if (!m_preferences.hasCompletedOnboarding() && closing == m_windows.window(QStringLiteral("onboarding"))) {
        return QObject::eventFilter(watched, event);
    }
    if (livesInTray()) {
        return QObject::eventFilter(watched, event);
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    const bool others = std::any_of(windows.begin(), windows.end(), [closing](const QWidget* widget) {
        return widget != closing && keepsProgramRunning(widget);
    });
    if (others) {
        return QObject::eventFilter(watched, event);
    }
    // The question and the quit are the quit guard's; the close itself is taken over by them,
    // so a window that refuses (unsaved edits) is asked as in any quit. They run after this
    // close has been handled: a window does not close again from inside its own close.
    event->ignore();
    QMetaObject::invokeMethod(this, [this] { m_quitGuard.requestQuit(); }, Qt::QueuedConnection);
    return true;
}

bool AppDelegate::closeAllWindowsForQuit()
{
    m_closingForQuit = true;
    const bool closed = closeAllWindows();
    m_closingForQuit = false;
    return closed;
}

AppMenus* AppDelegate::installMenus(QMainWindow& window)
{
    return new AppMenus(m_controller, window,
                        AppMenuHooks{m_hooks.checkForUpdates ? m_hooks.checkForUpdates : &AppDelegate::showUpdatesMessage,
                                     m_hooks.togglePlayPause, [this] { showDownloads(); }, m_hooks.syncAll,
                                     [this] { m_quitGuard.requestQuit(); },
                                     // Settings window
                                     [this] { m_windows.openWindow(QStringLiteral("settings")); }});
}

void AppDelegate::bringForward()
{
    const bool onboarding =
        !m_preferences.hasCompletedOnboarding() && m_windows.hasWindow(QStringLiteral("onboarding"));
    m_windows.openWindow(onboarding ? QStringLiteral("onboarding") : QStringLiteral("main"));
}

void AppDelegate::showDownloads()
{
    // The downloads show over the main window: it is fronted first, or opened again when it was
    // closed (the tray reaches the program without it), so they never stand alone.
    bringForward();
    m_controller.setShowingDownloads(true);
    if (m_windows.window(QStringLiteral("main")) && m_windows.hasWindow(QStringLiteral("downloads"))) {
        m_windows.openWindow(QStringLiteral("downloads"));
    }
}

bool AppDelegate::closeAllWindows()
{
    // Closing the last window must not end the program on its own here: a later window may
    // still refuse.
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    bool allClosed = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A window that hid itself instead (a cut editor finishing its export) is out of the way.
        if (widget->isWindow() && widget->isVisible() && !widget->close() && widget->isVisible()) {
            allClosed = false;
            break;
        }
    }
    QApplication::setQuitOnLastWindowClosed(quitOnLast);
    return allClosed;
}

void AppDelegate::showUpdatesMessage()
{
    // A notice over the window the command came from, that holds up nothing behind it.
    QWidget* over = QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::Information, tr("Check for Updates"), updatesText(), QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("updatesMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (over) {
        box->setWindowModality(Qt::WindowModal);
    }
    box->open();
}

QString AppDelegate::updatesText()
{
    return tr("Wavelore is updated together with your system's other packages. Use your system's software "
              "updater to get a newer version.");
}

void AppDelegate::installSignalHandlers()
{
    if (gSignalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(gSignalPipe[1], &byte, 1);
        qCInfo(lcWavelore) << "Wavelore: termination signal, quitting";
        m_quitGuard.quitWithoutAsking();
    });
    struct sigaction action = {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace Wavelore
