#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Memory.h"
#include "Platform/Notifications/DBusNotifier.h"
#include "Platform/Paths.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/SleepWatcher.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/App/SingleInstance.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
// Episode pane
#include "BrindleKit/MediaPlayer.h"
#include "Wavelore/Views/EpisodePane/SharedPlayer.h"
// Downloads, storage and settings windows
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAction>
#include "Wavelore/Views/Onboarding/OnboardingLaunch.h"

#include <QApplication>
#include <QNetworkAccessManager>

int main(int argc, char** argv)
{
    // --- Allocator limits (before any thread starts) -------------------------------------------
    Platform::limitAllocatorArenas();
    // ------------------------------------------------------------------------------------------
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
    // Episode pane: the program's one player, which the controller loads and the pane shows.
    Brindle::MediaPlayer mediaPlayer;
    Wavelore::SharedPlayer sharedPlayer(mediaPlayer);
    services.player = &sharedPlayer;
    services.playback = &sharedPlayer;
    // New-episode notifications go to the desktop's notification server (none: nothing is shown).
    Platform::DBusNotifier notifier;
    services.notifier = &notifier;
    services.preinstallDownloader = &Wavelore::ToolManager::preinstallTool;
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
    auto pipeline = std::make_unique<Wavelore::EpisodeProcessor>(controller, std::move(processingOptions));
    controller.setProcessing(pipeline.get());
    // Release times that passed while the program was not running are handled now. The start-up
    // sequence also runs controller.refreshSponsorSegments() 15 s after the main window is first
    // shown.
    pipeline->scheduleRSSRelease();
    // --- end of episode processing ------------------------------------------------------------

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

    // Application shell ------------------------------------------------------------------------
    // Hooks still empty here are answered by other parts of the program as they arrive: the
    // player's play/pause, the sync of all subscriptions, the pipeline's tool-window results.
    Wavelore::AppDelegateHooks shellHooks;
    shellHooks.syncAll = operations.syncAll;
    shellHooks.togglePlayPause = [&mediaPlayer] { mediaPlayer.togglePlayPause(); };
    Wavelore::AppDelegate delegate(controller, windows, preferences, shellHooks);
    QObject::connect(&instance, &Wavelore::SingleInstance::activationRequested, &delegate,
                     &Wavelore::AppDelegate::bringForward);
    Wavelore::ToolWindowHooks toolHooks;
    // What the tool windows hand back goes through the pipeline's per-episode guard.
    toolHooks.handleGeneratedChapters = [&pipeline](const QUuid& episodeID, const Tallyloom::TallyloomSegments& chapters) {
        pipeline->handleGeneratedChapters(episodeID, chapters);
    };
    toolHooks.handleSnipwiseExport = [&pipeline](const QUuid& episodeID, const QUrl& outputURL,
                                                 const Snipwise::TimeRanges& cutRanges) {
        pipeline->handleSnipwiseExport(episodeID, outputURL.toLocalFile(), cutRanges);
    };
    Wavelore::registerToolWindows(windows, controller, toolHooks, {clipboard, fileDialogs, urlOpener});
    // Onboarding ---------------------------------------------------------------------------------
    // A fresh home opens with the onboarding window (bringForward below picks it while onboarding
    // is pending).
    Wavelore::OnboardingHooks onboardingHooks;
    onboardingHooks.importOPML = [&controller] { controller.importOPML(); };
    onboardingHooks.quit = [&delegate] { delegate.quitGuard().requestQuit(); };
    Wavelore::registerOnboardingWindow(windows, controller, preferences, onboardingHooks);
    // -------------------------------------------------------------------------------------------

    // Episode pane: the shared player; the processing steps are the shell's to add
    // (operations.episodePane.processor).
    operations.episodePane.player = &mediaPlayer;

    // The processing steps, which the pane, the downloads and settings windows and the sidebar's
    // usage card read.
    Wavelore::EpisodeProcessor* processor = pipeline.get();
    operations.episodePane.processor = processor;

    windows.registerWindow(QStringLiteral("main"), [&controller, &delegate, operations, processor](const QVariant&) {
        auto* window = new Wavelore::MainWindow(controller, operations);
        delegate.installMenus(*window);
        // The sidebar's usage card shows the same chapter usage figures as the settings.
        if (processor) {
            Wavelore::feedChapterUsageCard(window->sidebar().usageCard(), *processor);
        }
        window->resize(1280, 780);
        return window;
    });
    // Downloads and settings windows --------------------------------------------------------
    // The pipeline's processor goes here once the program makes one; until then processing
    // rows, kept-original marks and chapter usage stay empty. The shell opens "settings" from
    // its menu; the Shortcuts tab reads the main window's actions.
    windows.registerWindow(QStringLiteral("downloads"), [&controller, &windows, processor](const QVariant&) {
        return Wavelore::makeDownloadsWindow(controller, processor, windows.window(QStringLiteral("main")));
    });
    windows.registerWindow(QStringLiteral("settings"), [&controller, &windows, processor](const QVariant&) {
        Wavelore::SettingsWindowServices settingsServices;
        settingsServices.processor = processor;
        settingsServices.opml.exportOPML = [&controller] { controller.exportOPML(); };
        settingsServices.opml.importOPML = [&controller] { controller.importOPML(); };
        settingsServices.shortcutActions = [&windows] {
            QWidget* main = windows.window(QStringLiteral("main"));
            return main ? main->findChildren<QAction*>() : QList<QAction*>();
        };
        return Wavelore::makeSettingsWindow(controller, std::move(settingsServices));
    });
    // ------------------------------------------------------------------------------------------

    delegate.start();
    delegate.bringForward();
    return QApplication::exec();
}
