#include "Wavelore/App/Program.h"

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlatformPlayer.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/ChildProcess.h"
#include "Platform/Notifications/DBusNotifier.h"
#include "Platform/Paths.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/SleepWatcher.h"
#include "Platform/Widgets/QtFileDialogs.h"
#include "Wavelore/Acquisition/ToolManager.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/SingleInstance.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/EpisodePane/SharedPlayer.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/App/OnboardingLaunch.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringList>

#include <stdexcept>
#include <utility>

namespace Wavelore {

namespace {

// The transcript window's chapters come from the program's chapter service; its errors go back
// to the window unchanged, which shows them.
QCoro::Task<Tallyloom::TallyloomSegments> askChapterService(QPointer<EpisodeProcessor> processor,
                                                            Tallyloom::TallyloomSegments segments, QString prompt)
{
    if (!processor) {
        throw std::runtime_error("The program is shutting down.");
    }
    co_return co_await processor->requestServiceChapters(std::move(segments), std::move(prompt));
}

// What a chapter editor of an episode's file was shown last: its saves and re-placed edits are
// read through it.
using ShownToEditor = std::shared_ptr<std::optional<ShownChapters>>;

QCoro::Task<std::optional<QList<Cuemark::HostedChapter>>> editorChaptersShown(QPointer<EpisodeProcessor> processor,
                                                                              QUuid id, ShownToEditor shown)
{
    if (!processor) {
        co_return std::nullopt;
    }
    std::optional<EpisodeProcessor::EditorChapters> given = co_await processor->editorChapters(id);
    if (!given) {
        co_return std::nullopt;
    }
    *shown = given->shown;
    co_return given->chapters;
}

QCoro::Task<std::optional<Cuemark::FileStamp>> editorSaveShown(QPointer<EpisodeProcessor> processor, QUuid id,
                                                               QString path, Cuemark::ChapterStore store,
                                                               std::optional<Cuemark::FileStamp> expected,
                                                               ShownToEditor shown)
{
    if (!processor) {
        throw std::runtime_error("The program is shutting down.");
    }
    const EpisodeProcessor::EditorSave done =
        co_await processor->saveEditorChapters(id, path, std::move(store), expected, shown->value_or(ShownChapters{}));
    *shown = done.shown;
    co_return done.stamp;
}

QCoro::Task<std::optional<QList<Cuemark::HostedChapter>>>
replacedEditsShown(QPointer<EpisodeProcessor> processor, QUuid id, Cuemark::ChapterStore store, ShownToEditor shown)
{
    if (!processor || !*shown) {
        co_return std::nullopt;
    }
    std::optional<EpisodeProcessor::EditorChapters> given =
        co_await processor->replacedEditorChapters(id, std::move(store), **shown);
    if (!given) {
        co_return std::nullopt;
    }
    *shown = given->shown;
    co_return given->chapters;
}

// The episode's description's chapter lines kept with it, read on the thread pool when they are not.
QCoro::Task<> keepDescribedLines(QPointer<EpisodeProcessor> processor, QUuid id)
{
    if (processor) {
        co_await processor->keepDescribedLines(id);
    }
}

// Calls `changed` whenever the episode's chapter list or one of its media files was written, for
// as long as `context` lives.
void watchEpisodeChapters(const QPointer<EpisodeProcessor>& processor, const QUuid& episodeID, QObject* context,
                          std::function<void()> changed)
{
    if (!processor || !context) {
        return;
    }
    const auto forEpisode = [episodeID, changed](const QUuid& written) {
        if (written == episodeID) {
            changed();
        }
    };
    QObject::connect(processor, &EpisodeProcessor::chapterListChanged, context, forEpisode);
    QObject::connect(processor, &EpisodeProcessor::mediaFileWritten, context, forEpisode);
}

// Names the hooks left unset; the program must not start with any.
class HookCheck {
public:
    void require(bool set, const char* name)
    {
        if (!set) {
            m_missing.append(QString::fromUtf8(name));
        }
    }
    void stopIfMissing() const
    {
        if (!m_missing.isEmpty()) {
            qFatal("Wavelore was assembled with hooks unset: %s", qPrintable(m_missing.join(QStringLiteral(", "))));
        }
    }

private:
    QStringList m_missing;
};

// Holds back the user's input to every window (keys, pointer, drops, the window manager's close)
// while installed on the application.
class InputHeld : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->isInputEvent() || event->type() == QEvent::Shortcut ||
            event->type() == QEvent::ShortcutOverride || event->type() == QEvent::DragEnter ||
            event->type() == QEvent::DragMove || event->type() == QEvent::Drop ||
            (event->type() == QEvent::Close && event->spontaneous())) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

Program::Program(ProgramEdges edges) : m_edges(std::move(edges))
{
    qApp->installEventFilter(&m_wheelOnlyWhenFocused);
    qApp->installEventFilter(&m_quietWhileMinimised);
    qApp->installEventFilter(&m_dialogsCloseOnStandardKeys);
    qApp->installEventFilter(&m_caretBlinkTimeout);
    qApp->installEventFilter(&m_fullFieldsSaySo);
    // The kits' key views and clients reach the secrets through the shared store.
    Platform::Secrets::setShared(&m_edges.secrets);
    // --- Services and controller -------------------------------------------------------------
    m_player = m_edges.platformPlayer ? std::make_unique<Brindle::MediaPlayer>(std::move(m_edges.platformPlayer))
                                      : std::make_unique<Brindle::MediaPlayer>();
    // The program's one player, which the controller loads and the episode pane shows.
    m_sharedPlayer = std::make_unique<SharedPlayer>(*m_player);
    AppServices services{m_edges.context,     m_edges.storage,     m_edges.clock,     m_edges.network,
                         m_edges.settings,    m_edges.preferences, m_edges.hosting,   m_edges.clipboard,
                         m_edges.fileDialogs, m_edges.fileManager, m_edges.urlOpener, m_windows};
    services.player = m_sharedPlayer.get();
    services.playback = m_sharedPlayer.get();
    services.notifier = &m_edges.notifier;
    services.hostNameSources = m_edges.hostNameSources;
    services.serverPort = m_edges.serverPort;
    services.preinstallDownloader = m_edges.preinstallDownloader;
    services.isOnACPower = m_edges.isOnACPower;
    m_controller = std::make_unique<AppController>(services);
    // The library's pages are read for damage while the load and the assembly below run; the
    // windows may show meanwhile, but nothing acts on the library's contents, and no input of the
    // user reaches them, before they are known to be whole. A damaged store ends the program then.
    m_controller->holdStartUp();
    m_inputHeld = std::make_unique<InputHeld>();
    qApp->installEventFilter(m_inputHeld.get());
    QObject::connect(m_player.get(), &Brindle::MediaPlayer::isPlayingChanged, m_controller.get(),
                     [controller = m_controller.get(), player = m_player.get()] {
                         controller->setPlaybackRunning(player->isPlaying());
                     });
    // While playing, the time moves every few hundred milliseconds and the running save covers it.
    QObject::connect(m_player.get(), &Brindle::MediaPlayer::currentTimeChanged, m_controller.get(),
                     [controller = m_controller.get(), player = m_player.get()] {
                         if (!player->isPlaying()) {
                             controller->playbackTimeMoved();
                         }
                     });

    buildProcessing();
    buildOperations();
    buildShell();
    buildToolWindows();
    registerWindows();
    checkHooks();
    whenLibraryWhole(m_edges.context, m_controller.get(), [this] { libraryIsWhole(); });
}

void Program::libraryIsWhole()
{
    m_libraryWhole = true;
    qApp->removeEventFilter(m_inputHeld.get());
    m_inputHeld.reset();
    // What an earlier run left unfinished goes now, before anything of this run can start work
    // that owns staged files and new episode folders of its own.
    m_controller->sweepLeftoversOfEarlierRuns();
    m_processor->sweepCutLeftovers();
    // Release times that passed while the program was not running are handled now. The start-up
    // sequence also refreshes the sponsor segments 15 s after the main window is first shown.
    m_processor->scheduleRSSRelease();
    // Episodes of a library kept by an earlier version get their chapter lists.
    Platform::startDetached(
        [processor = QPointer<EpisodeProcessor>(m_processor.get())]() -> QCoro::Task<> {
            if (processor) {
                co_await processor->makeMissingChapterLists();
            }
        },
        QStringLiteral("chapter lists"), QStringLiteral("the library"));
    if (std::exchange(m_shellStartOwed, false)) {
        m_delegate->start();
    }
    // The main window asked for the start-up passes when it was first shown.
    m_controller->releaseStartUp();
}

Program::~Program()
{
    // Windows go first: they hold the controller, the processor and the player.
    m_windows.deleteAll();
    if (&Platform::Secrets::shared() == &m_edges.secrets) {
        Platform::Secrets::setShared(nullptr);
    }
}

// --- Episode processing (pipeline, delayed release, sponsor refresh) -------------------------
void Program::buildProcessing()
{
    ProcessingOptions options;
    options.speech = m_edges.speech;
    // The shared player lets go of a file before the pipeline rewrites or replaces it.
    options.releasePlayer = [controller = m_controller.get()] {
        controller->setPlayerMarkers({});
        if (PlayerControl* player = controller->services().player) {
            player->unload();
        }
    };
    // What an earlier run left half-cut is swept once the library is known whole.
    options.sweepsCutLeftoversAtOnce = false;
    m_processor = std::make_unique<EpisodeProcessor>(*m_controller, std::move(options));
    m_controller->setProcessing(m_processor.get());
}

// --- The views' operations -------------------------------------------------------------------
void Program::buildOperations()
{
    AppController* controller = m_controller.get();
    m_operations.revealFeed = [controller](const PodcastFeed& feed) { controller->revealFeedInFinder(feed); };
    m_operations.deleteEpisodes = [controller](const std::vector<Episode*>& episodes) {
        controller->deleteEpisodes(episodes);
    };
    // The Sync command runs a pass; the automatic sync looks again when the machine wakes.
    m_operations.syncAll = [controller] {
        Platform::startDetached([controller] { return controller->syncAllSubscriptions(); }, QStringLiteral("sync"),
                                QStringLiteral("all subscriptions"));
    };
    if (m_edges.sleepWatcher) {
        QObject::connect(m_edges.sleepWatcher, &Platform::SleepWatcher::resumed, controller,
                         &AppController::systemDidWake);
    }
    // Feed detail: editors and subscription rows.
    m_operations.editFeed = [controller](PodcastFeed& feed) { controller->setEditingFeed(&feed); };
    m_operations.editEpisode = [controller](Episode& episode) { controller->setEditingEpisode(&episode); };
    m_operations.subscriptionStatusText = [controller](const ChannelSubscription& subscription) {
        return controller->subscriptionStatusText(subscription);
    };
    m_operations.setSubscriptionFormat = [controller](ChannelSubscription& subscription, ImportFormat format) {
        controller->setSubscriptionFormat(subscription, format);
    };
    m_operations.deleteSubscription = [controller](ChannelSubscription& subscription) {
        controller->deleteSubscription(&subscription);
    };
    // Episode pane: the shared player and the processing steps.
    m_operations.episodePane.player = m_player.get();
    m_operations.episodePane.processor = m_processor.get();
}

// --- Application shell and onboarding --------------------------------------------------------
void Program::buildShell()
{
    AppDelegateHooks shellHooks;
    // The quit question warns that the local server stops, so it is asked only while it runs.
    shellHooks.confirmQuit = QuitGuard::askedWhileServerRuns(
        [controller = m_controller.get()] { return controller->server().isRunning(); }, m_edges.confirmQuit);
    shellHooks.syncAll = m_operations.syncAll;
    shellHooks.togglePlayPause = [player = m_player.get()] { player->togglePlayPause(); };
    m_delegate = std::make_unique<AppDelegate>(*m_controller, m_windows, m_edges.preferences, shellHooks);
    // However the program quits (Quit, its last window, a termination signal), its long work
    // (downloads, conversions, copies, cuts, transcriptions) stops where it is, so the process
    // ends within moments; what the program waits for as it ends is only the short writes that
    // keep stored data whole. A downloader or any other program it started that still runs ends
    // with it, instead of writing on into the library after the program has gone. What the
    // stopped work leaves lies where the next start's sweep finds it.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_delegate.get(),
                     [controller = m_controller.get(), processor = QPointer<EpisodeProcessor>(m_processor.get())] {
                         controller->endWorkAtQuit();
                         if (processor) {
                             processor->stopAllWork();
                         }
                         Platform::endRunningChildProcesses();
                     });

    // A fresh home opens with the onboarding window (bringForward picks it while onboarding is
    // pending).
    AppController* controller = m_controller.get();
    AppDelegate* delegate = m_delegate.get();
    m_onboardingHooks.importOPML = [controller] { controller->importOPML(); };
    const auto requestQuit = [delegate] { delegate->quitGuard().requestQuit(); };
    m_onboardingHooks.quit = requestQuit;
    // Ctrl+Q asks and quits from every window, not only from the main window's menu.
    m_windows.setQuit(requestQuit);
    m_dialogsCloseOnStandardKeys.setQuit(requestQuit);
    registerOnboardingWindow(m_windows, *m_controller, m_edges.preferences, m_onboardingHooks);
}

// --- Tool and document windows ---------------------------------------------------------------
void Program::buildToolWindows()
{
    AppController* controller = m_controller.get();
    QPointer<EpisodeProcessor> processor(m_processor.get());
    // The transcription the pipeline already runs for the episode, so the window follows it
    // instead of starting a second one.
    m_toolHooks.runningTranscriber = [processor](const QUuid& episodeID) -> Tallyloom::Transcriber* {
        return processor ? processor->activeTranscribers().value(episodeID).get() : nullptr;
    };
    m_toolHooks.remoteGenerator = [processor](Tallyloom::TallyloomSegments segments, QString prompt) {
        return askChapterService(processor, std::move(segments), std::move(prompt));
    };
    // What the tool windows hand back goes through the pipeline's per-episode guard.
    // The chapters carry the file they were made for; the pipeline embeds them only into that
    // episode's own audio.
    m_toolHooks.handleGeneratedChapters = [processor](const QUuid& episodeID, const QString& mediaPath,
                                                      const Tallyloom::GeneratedChapters& chapters,
                                                      const Tallyloom::FileKeepsItsChaptersReply& reply) {
        if (processor) {
            processor->handleGeneratedChapters(episodeID, mediaPath, chapters, reply);
        }
    };
    // The transcript window transcribes with the program's recogniser.
    m_toolHooks.speech = m_edges.speech;
    m_toolHooks.hasEditedChapters = [processor](const QUuid& episodeID) {
        return processor && processor->hasEditedGeneratedChapters(episodeID);
    };
    // A chapter editor of an episode's audio file shows the episode's chapter list and saves into
    // it first; the file's tag is made from the list.
    m_toolHooks.chapterListHost = [controller,
                                   processor](const QString& path) -> std::optional<Cuemark::ChapterListHost> {
        const Episode* episode = controller->episodeForMediaURL(QUrl::fromLocalFile(path));
        const std::optional<QUrl> audio = episode ? controller->mediaURL(*episode, MediaKind::audio) : std::nullopt;
        if (!processor || !audio ||
            QFileInfo(audio->toLocalFile()).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
            return std::nullopt;
        }
        const QUuid id = episode->id();
        auto shown = std::make_shared<std::optional<ShownChapters>>();
        Cuemark::ChapterListHost host;
        // The coroutines get their own copies: a window closed meanwhile takes these functions with it.
        host.load = [processor, id, shown] { return editorChaptersShown(processor, id, shown); };
        host.save = [processor, id, path, shown](Cuemark::ChapterStore store, std::optional<Cuemark::FileStamp> expected) {
            return editorSaveShown(processor, id, path, std::move(store), expected, shown);
        };
        host.replaceEdits = [processor, id, shown](Cuemark::ChapterStore store) {
            return replacedEditsShown(processor, id, std::move(store), shown);
        };
        host.watch = [processor, id](QObject* context, std::function<void()> changed) {
            watchEpisodeChapters(processor, id, context, std::move(changed));
        };
        return host;
    };
    // The cut editor's chapter panel shows the episode's chapters as they are now, on the
    // timeline of the file it cuts.
    m_toolHooks.cutEditorChapters = [controller, processor](const QUuid& episodeID, const QString& mediaPath)
        -> std::optional<QList<Snipwise::SnipwiseChapter>> {
        const Episode* episode = controller->context().object<Episode>(episodeID);
        if (!processor || !episode || !processor->isEpisodeMedia(episodeID, mediaPath)) {
            return std::nullopt;
        }
        return processor->cutEditorChapters(*episode, mediaPath);
    };
    m_toolHooks.keepDescribedLines = [processor](const QUuid& episodeID) {
        return keepDescribedLines(processor, episodeID);
    };
    m_toolHooks.watchChapters = [processor](QObject* context, const QUuid& episodeID, std::function<void()> changed) {
        watchEpisodeChapters(processor, episodeID, context, std::move(changed));
    };
    m_toolHooks.handleSnipwiseExport = [processor](const QUuid& episodeID, const QUrl& outputURL,
                                                   const Snipwise::TimeRanges& cutRanges,
                                                   std::function<void(const QString&)> refused) {
        if (processor) {
            processor->handleSnipwiseExport(episodeID, outputURL.toLocalFile(), cutRanges, std::move(refused));
        }
    };
    // A chapter editor's save changes the file's size: the feed's enclosure length follows now,
    // not at the next processing run.
    m_toolHooks.chapterFileSaved = [controller, processor](const QString& path) {
        const Episode* episode = controller->episodeForMediaURL(QUrl::fromLocalFile(path));
        if (!episode || !processor) {
            return;
        }
        const QUuid id = episode->id();
        Platform::startDetached(
            [processor, id]() -> QCoro::Task<> {
                if (processor) {
                    co_await processor->finalizeEpisodeMedia(id);
                }
            },
            QStringLiteral("media sizes"), id.toString(QUuid::WithoutBraces).toUpper());
    };
    registerToolWindows(m_windows, *m_controller, m_toolHooks,
                        {m_edges.clipboard, m_edges.fileDialogs, m_edges.urlOpener, m_edges.confirm});
}

// --- Main, downloads and settings windows ----------------------------------------------------
void Program::registerWindows()
{
    AppController* controller = m_controller.get();
    AppDelegate* delegate = m_delegate.get();
    EpisodeProcessor* processor = m_processor.get();
    AppWindowRegistry* windows = &m_windows;
    const LibraryOperations operations = m_operations;
    const ConfirmPrompt confirm = m_edges.confirm;
    windows->registerWindow(
        QStringLiteral("main"),
        [controller, delegate, processor, operations, confirm](const QVariant&) {
            auto* window = new MainWindow(*controller, operations, confirm);
            delegate->installMenus(*window);
            // The sidebar's usage card shows the same chapter usage figures as the settings.
            feedChapterUsageCard(window->sidebar().usageCard(), *processor);
            window->resize(1280, 780);
            return window;
        },
        {}, AppWindowRegistry::CloseKeys::windowsOwn);
    // The shell opens "settings" from its menu; the Shortcuts tab reads the main window's
    // actions.
    windows->registerWindow(QStringLiteral("downloads"), [controller, windows, processor](const QVariant&) {
        return makeDownloadsWindow(*controller, processor, windows->window(QStringLiteral("main")));
    });
    Platform::Secrets* secrets = &m_edges.secrets;
    windows->registerWindow(QStringLiteral("settings"), [controller, windows, processor, confirm,
                                                         secrets](const QVariant&) {
        SettingsWindowServices settingsServices;
        settingsServices.processor = processor;
        settingsServices.opml.exportOPML = [controller] { controller->exportOPML(); };
        settingsServices.opml.importOPML = [controller] { controller->importOPML(); };
        settingsServices.shortcutActions = [windows] {
            QWidget* main = windows->window(QStringLiteral("main"));
            return main ? main->findChildren<QAction*>() : QList<QAction*>();
        };
        settingsServices.confirm = confirm;
        return makeSettingsWindow(*controller, *secrets, std::move(settingsServices));
    });
}

void Program::checkHooks() const
{
    HookCheck check;
    check.require(bool(m_operations.revealFeed), "revealFeed");
    check.require(bool(m_operations.deleteEpisodes), "deleteEpisodes");
    check.require(bool(m_operations.syncAll), "syncAll");
    check.require(bool(m_operations.editFeed), "editFeed");
    check.require(bool(m_operations.editEpisode), "editEpisode");
    check.require(bool(m_operations.subscriptionStatusText), "subscriptionStatusText");
    check.require(bool(m_operations.setSubscriptionFormat), "setSubscriptionFormat");
    check.require(bool(m_operations.deleteSubscription), "deleteSubscription");
    check.require(m_operations.episodePane.player != nullptr, "episodePane.player");
    check.require(m_operations.episodePane.processor != nullptr, "episodePane.processor");
    check.require(bool(m_toolHooks.runningTranscriber), "runningTranscriber");
    check.require(bool(m_toolHooks.remoteGenerator), "remoteGenerator");
    check.require(bool(m_toolHooks.handleGeneratedChapters), "handleGeneratedChapters");
    check.require(bool(m_toolHooks.handleSnipwiseExport), "handleSnipwiseExport");
    check.require(bool(m_toolHooks.chapterFileSaved), "chapterFileSaved");
    check.require(bool(m_toolHooks.chapterListHost), "chapterListHost");
    check.require(bool(m_toolHooks.cutEditorChapters), "cutEditorChapters");
    check.require(bool(m_toolHooks.keepDescribedLines), "keepDescribedLines");
    check.require(bool(m_toolHooks.watchChapters), "watchChapters");
    check.require(bool(m_toolHooks.hasEditedChapters), "hasEditedChapters");
    check.require(bool(m_onboardingHooks.importOPML), "onboarding importOPML");
    check.require(bool(m_onboardingHooks.quit), "onboarding quit");
    check.require(bool(m_edges.confirmQuit), "confirmQuit");
    check.require(m_windows.hasQuit(), "windows quit");
    check.require(bool(m_edges.confirm), "confirm");
    for (const char* id : {"main", "downloads", "settings", "onboarding", "chapterEditor", "transcript", "cutEditor"}) {
        check.require(m_windows.hasWindow(QString::fromUtf8(id)), id);
    }
    check.stopIfMissing();
}

MainWindow& Program::mainWindow()
{
    m_windows.openWindow(QStringLiteral("main"));
    return *qobject_cast<MainWindow*>(m_windows.window(QStringLiteral("main")));
}

void Program::start(SingleInstance* instance)
{
    if (instance) {
        QObject::connect(instance, &SingleInstance::activationRequested, m_delegate.get(), &AppDelegate::bringForward);
    }
    if (m_libraryWhole) {
        m_delegate->start();
    } else {
        // The tray's commands act on the library: it shows once the library is known whole.
        m_shellStartOwed = true;
    }
    m_delegate->bringForward();
}

// --- The system's edges ----------------------------------------------------------------------
struct SystemEdges::Parts {
    ModelContainer& container = sharedModelContainer();
    StorageManager storage{Platform::libraryRoot()};
    QNetworkAccessManager network;
    Platform::SettingsStore& settings = Platform::SettingsStore::shared();
    Preferences preferences{settings};
    OnlineHostingClient hosting;
    Platform::SystemClipboard clipboard;
    Platform::QtFileDialogs fileDialogs;
    Platform::DesktopFileManager fileManager;
    Platform::DesktopUrlOpener urlOpener;
    // New-episode notifications go to the desktop's notification server (none: nothing shows).
    Platform::DBusNotifier notifier;
    Platform::SleepWatcher sleepWatcher;
};

SystemEdges::SystemEdges() : m_parts(std::make_unique<Parts>()) {}

SystemEdges::~SystemEdges() = default;

ProgramEdges SystemEdges::edges()
{
    Parts& p = *m_parts;
    ProgramEdges made(p.container.mainContext(), p.storage, Platform::Clock::shared(), p.network, p.settings,
                      p.preferences, p.hosting, p.clipboard, p.fileDialogs, p.fileManager, p.urlOpener, p.notifier,
                      Platform::Secrets::shared());
    made.preinstallDownloader = &ToolManager::preinstallTool;
    made.sleepWatcher = &p.sleepWatcher;
    return made;
}

} // namespace Wavelore
