#include "Platform/Async/Clock.h"
#include "Platform/Notifications/DBusNotifier.h"
#include "Platform/Paths.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/App/SingleInstance.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Onboarding/OnboardingLaunch.h"

#include <QApplication>
#include <QNetworkAccessManager>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));

    // One program per user: a second launch brings the first forward and ends here, before it
    // opens the library.
    Wavelore::SingleInstance instance;
    if (instance.claim() == Wavelore::SingleInstance::Role::secondary) {
        return 0;
    }
    Platform::useFallbackIconTheme();

    // The library must open before anything else runs; when it cannot, the program stops
    // with "Failed to open Wavelore store: <error>".
    Wavelore::ModelContainer& container = Wavelore::sharedModelContainer();

    Wavelore::StorageManager storage(Platform::libraryRoot());
    QNetworkAccessManager network;
    Platform::SettingsStore& settings = Platform::SettingsStore::shared();
    Wavelore::Preferences preferences(settings);
    Wavelore::OnlineHostingClient hosting;
    Platform::SystemClipboard clipboard;
    Platform::QtFileDialogs fileDialogs;
    Platform::DesktopFileManager fileManager;
    Platform::DesktopUrlOpener urlOpener;
    Wavelore::AppWindowRegistry windows;
    Wavelore::AppServices services{container.mainContext(), storage,  Platform::Clock::shared(), network,
                                   settings,                preferences, hosting,                   clipboard,
                                   fileDialogs,             fileManager, urlOpener,                 windows};
    // New-episode notifications go to the desktop's notification server (none: nothing is shown).
    Platform::DBusNotifier notifier;
    services.notifier = &notifier;
    Wavelore::AppController controller(services);

    // Syncing subscriptions is not offered yet, so the window keeps its Sync command disabled.
    Wavelore::LibraryOperations operations;
    operations.revealFeed = [&controller](const Wavelore::PodcastFeed& feed) { controller.revealFeedInFinder(feed); };
    operations.deleteEpisodes = [&controller](const std::vector<Wavelore::Episode*>& episodes) {
        controller.deleteEpisodes(episodes);
    };

    // Application shell ------------------------------------------------------------------------
    // Hooks still empty here are answered by other parts of the program as they arrive: the
    // player's play/pause, the sync of all subscriptions, the pipeline's tool-window results.
    Wavelore::AppDelegateHooks shellHooks;
    shellHooks.syncAll = operations.syncAll;
    Wavelore::AppDelegate delegate(controller, windows, preferences, shellHooks);
    QObject::connect(&instance, &Wavelore::SingleInstance::activationRequested, &delegate,
                     &Wavelore::AppDelegate::bringForward);
    Wavelore::ToolWindowHooks toolHooks;
    Wavelore::registerToolWindows(windows, controller, toolHooks, {clipboard, fileDialogs, urlOpener});
    // The onboarding, downloads and settings windows register here under "onboarding",
    // "downloads" and "settings" once they exist; until then the tray's "Show Downloads &
    // Processing" shows the main window's downloads view.
    // Onboarding ---------------------------------------------------------------------------------
    // A fresh home opens with the onboarding window (bringForward below picks it while onboarding
    // is pending). importOPML stays empty until the controller offers the OPML import.
    Wavelore::OnboardingHooks onboardingHooks;
    onboardingHooks.quit = [&delegate] { delegate.quitGuard().requestQuit(); };
    Wavelore::registerOnboardingWindow(windows, controller, preferences, onboardingHooks);
    // -------------------------------------------------------------------------------------------

    windows.registerWindow(QStringLiteral("main"), [&controller, &delegate, operations](const QVariant&) {
        auto* window = new Wavelore::MainWindow(controller, operations);
        delegate.installMenus(*window);
        window->resize(1280, 780);
        return window;
    });
    delegate.start();
    delegate.bringForward();
    return QApplication::exec();
}
