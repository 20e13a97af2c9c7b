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
#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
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
    Wavelore::AppController controller(services);

    // --- Episode processing (pipeline, delayed release, sponsor refresh) ---------------------
    // The pipeline is made over the controller and handed back to it, with the release schedule.
    Wavelore::ProcessingOptions processingOptions;
    // The shared player lets go of a file before the pipeline rewrites or replaces it.
    processingOptions.releasePlayer = [&controller] {
        controller.setPlayerMarkers({});
        if (Wavelore::PlayerControl* player = controller.services().player) {
            player->unload();
        }
    };
    auto processor = std::make_unique<Wavelore::EpisodeProcessor>(controller, std::move(processingOptions));
    controller.setProcessing(processor.get());
    // Release times that passed while the program was not running are handled now. The start-up
    // sequence also runs controller.refreshSponsorSegments() 15 s after the main window is first
    // shown.
    processor->scheduleRSSRelease();
    // --- end of episode processing ------------------------------------------------------------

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
    windows.openWindow(QStringLiteral("main"));
    return QApplication::exec();
}
