#include "Platform/Async/Clock.h"
#include "Platform/Notifications/DBusNotifier.h"
#include "Platform/Paths.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
// Downloads, storage and settings windows
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAction>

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
    Wavelore::AppController controller(services);

    // Syncing subscriptions is not offered yet, so the window keeps its Sync command disabled.
    Wavelore::LibraryOperations operations;
    operations.revealFeed = [&controller](const Wavelore::PodcastFeed& feed) { controller.revealFeedInFinder(feed); };
    operations.deleteEpisodes = [&controller](const std::vector<Wavelore::Episode*>& episodes) {
        controller.deleteEpisodes(episodes);
    };

    windows.registerWindow(QStringLiteral("main"), [&controller, operations](const QVariant&) {
        auto* window = new Wavelore::MainWindow(controller, operations);
        window->resize(1280, 780);
        return window;
    });
    // Downloads and settings windows --------------------------------------------------------
    // The pipeline's processor goes here once the program makes one; until then processing
    // rows, kept-original marks and chapter usage stay empty. The shell opens "settings" from
    // its menu; the Shortcuts tab reads the main window's actions.
    Wavelore::EpisodeProcessor* processor = nullptr;
    windows.registerWindow(QStringLiteral("downloads"), [&controller, &windows, processor](const QVariant&) {
        return Wavelore::makeDownloadsWindow(controller, processor, windows.window(QStringLiteral("main")));
    });
    windows.registerWindow(QStringLiteral("settings"), [&controller, &windows, processor](const QVariant&) {
        Wavelore::SettingsWindowServices settingsServices;
        settingsServices.processor = processor;
        settingsServices.shortcutActions = [&windows] {
            QWidget* main = windows.window(QStringLiteral("main"));
            return main ? main->findChildren<QAction*>() : QList<QAction*>();
        };
        return Wavelore::makeSettingsWindow(controller, std::move(settingsServices));
    });
    // ------------------------------------------------------------------------------------------

    windows.openWindow(QStringLiteral("main"));
    // The sidebar's usage card shows the settings' chapter usage figures.
    if (auto* main = qobject_cast<Wavelore::MainWindow*>(windows.window(QStringLiteral("main"))); main && processor) {
        Wavelore::feedChapterUsageCard(main->sidebar().usageCard(), *processor);
    }
    return QApplication::exec();
}
