#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Notifications/DBusNotifier.h"
#include "Platform/Paths.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/SleepWatcher.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QApplication>
#include <QNetworkAccessManager>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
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
    services.preinstallDownloader = &Wavelore::ToolManager::preinstallTool;
    Wavelore::AppController controller(services);

    Wavelore::LibraryOperations operations;
    operations.revealFeed = [&controller](const Wavelore::PodcastFeed& feed) { controller.revealFeedInFinder(feed); };
    operations.deleteEpisodes = [&controller](const std::vector<Wavelore::Episode*>& episodes) {
        controller.deleteEpisodes(episodes);
    };

    // Subscription sync: the Sync command runs a pass, and the automatic sync looks again when
    // the machine wakes from suspend.
    operations.syncAll = [&controller] {
        Platform::startDetached([&controller] { return controller.syncAllSubscriptions(); }, QStringLiteral("sync"),
                                QStringLiteral("all subscriptions"));
    };
    Platform::SleepWatcher sleepWatcher;
    QObject::connect(&sleepWatcher, &Platform::SleepWatcher::resumed, &controller,
                     &Wavelore::AppController::systemDidWake);

    windows.registerWindow(QStringLiteral("main"), [&controller, operations](const QVariant&) {
        auto* window = new Wavelore::MainWindow(controller, operations);
        window->resize(1280, 780);
        return window;
    });
    windows.openWindow(QStringLiteral("main"));
    return QApplication::exec();
}
