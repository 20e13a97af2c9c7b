#pragma once

#include "BrindleKit/PlatformPlayer.h"
#include "Platform/HostInfo.h"
#include "Platform/Widgets/DialogsCloseOnStandardKeys.h"
#include "Platform/Widgets/CaretBlinkTimeout.h"
#include "Platform/Widgets/FullFieldsSaySo.h"
#include "Platform/Widgets/QuietWhileMinimised.h"
#include "Platform/Widgets/WheelOnlyWhenFocused.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/App/QuitGuard.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Publishing/LocalPodcastServer.h"
#include "Wavelore/Views/Onboarding/OnboardingWindow.h"
#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace Brindle {
class MediaPlayer;
} // namespace Brindle

namespace Platform {
class Clipboard;
class Clock;
class FileDialogs;
class FileManager;
class Notifier;
class Secrets;
class SettingsStore;
class SleepWatcher;
class UrlOpener;
namespace Speech {
class SpeechEngine;
}
} // namespace Platform

namespace Wavelore {

class AppController;
class AppDelegate;
class EpisodeProcessor;
class MainWindow;
class ModelContext;
class OnlineHostingClient;
class Preferences;
class SharedPlayer;
class SingleInstance;
class StorageManager;

// What the program is built over: the library, the settings and the outside world. The running
// program hands in the system's own (SystemEdges); the program-level tests and the screenshot
// programs hand in a temporary library and fakes, so that everything between the edges is the
// program a person runs.
struct ProgramEdges {
    ProgramEdges(ModelContext& context, StorageManager& storage, Platform::Clock& clock, QNetworkAccessManager& network,
                 Platform::SettingsStore& settings, Preferences& preferences, OnlineHostingClient& hosting,
                 Platform::Clipboard& clipboard, Platform::FileDialogs& fileDialogs, Platform::FileManager& fileManager,
                 Platform::UrlOpener& urlOpener, Platform::Notifier& notifier, Platform::Secrets& secrets)
        : context(context), storage(storage), clock(clock), network(network), settings(settings),
          preferences(preferences), hosting(hosting), clipboard(clipboard), fileDialogs(fileDialogs),
          fileManager(fileManager), urlOpener(urlOpener), notifier(notifier), secrets(secrets)
    {
    }

    ModelContext& context;
    StorageManager& storage;
    Platform::Clock& clock;
    QNetworkAccessManager& network;
    Platform::SettingsStore& settings;
    Preferences& preferences;
    OnlineHostingClient& hosting;
    Platform::Clipboard& clipboard;
    Platform::FileDialogs& fileDialogs;
    Platform::FileManager& fileManager;
    Platform::UrlOpener& urlOpener;
    Platform::Notifier& notifier;
    // Where the user's secrets are kept (the hosting token, the Gemini key): the desktop keyring
    // for the running program, a store in memory for tests and pictures.
    Platform::Secrets& secrets;

    // The platform half of the one media player; none uses the system's.
    std::unique_ptr<Brindle::PlatformPlayer> platformPlayer;
    // The recogniser for transcriptions; none uses the shared engine.
    Platform::Speech::SpeechEngine* speech = nullptr;
    // Where the local server's host name comes from, and its port (0: the system picks one).
    Platform::HostNameSources hostNameSources = Platform::HostNameSources::system();
    quint16 serverPort = LocalPodcastServer::kDefaultPort;
    // Fetches the downloader when it is missing; none installs nothing.
    std::function<void()> preinstallDownloader;
    // Whether the machine runs on mains power; none reads the power supplies.
    std::function<bool()> isOnACPower;
    // Tells when the machine wakes from suspend; none never tells.
    Platform::SleepWatcher* sleepWatcher = nullptr;
    // The questions the program asks before a quit and before a destructive action.
    std::function<bool()> confirmQuit = QuitGuard::messageBoxConfirmer();
    ConfirmPrompt confirm = messageBoxPrompt();
};

// The program, assembled: services, controller, processing pipeline, the hooks of every view
// and tool window, and the windows, registered under their identifiers. main() starts one over
// the system; the program-level tests and the screenshot programs build the same over fakes.
//
// Every hook a window relies on is set here and checked when the program is built: one left
// unset stops the program at once, naming it, instead of leaving a control that does nothing.
class Program {
public:
    explicit Program(ProgramEdges edges);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    AppController& controller() const { return *m_controller; }
    EpisodeProcessor& processor() const { return *m_processor; }
    AppWindowRegistry& windows() { return m_windows; }
    AppDelegate& delegate() const { return *m_delegate; }
    Brindle::MediaPlayer& player() const { return *m_player; }

    // The hooks the windows are given, as built (the views' and the tool windows').
    const LibraryOperations& operations() const { return m_operations; }
    const ToolWindowHooks& toolHooks() const { return m_toolHooks; }

    // Whether the library's pages are known to be whole and what acts on the library has started.
    bool isLibraryWhole() const { return m_libraryWhole; }

    // The main window, opened (or raised) through the registry like the program opens it.
    MainWindow& mainWindow();

    // Shows the tray, installs the termination handlers and brings the first window forward;
    // later launches bring the program forward again. While the library's pages are still being
    // checked, the window shows at once and the rest waits for the verdict.
    void start(SingleInstance* instance = nullptr);

private:
    void buildProcessing();
    void buildOperations();
    void buildToolWindows();
    void buildShell();
    void registerWindows();
    void checkHooks() const;
    // What acts on the library, run once it is known to be whole.
    void libraryIsWhole();

    ProgramEdges m_edges;
    AppWindowRegistry m_windows;
    Platform::WheelOnlyWhenFocused m_wheelOnlyWhenFocused;
    Platform::DialogsCloseOnStandardKeys m_dialogsCloseOnStandardKeys;
    Platform::QuietWhileMinimised m_quietWhileMinimised;
    Platform::CaretBlinkTimeout m_caretBlinkTimeout;
    Platform::FullFieldsSaySo m_fullFieldsSaySo;
    std::unique_ptr<Brindle::MediaPlayer> m_player;
    std::unique_ptr<SharedPlayer> m_sharedPlayer;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<EpisodeProcessor> m_processor;
    std::unique_ptr<AppDelegate> m_delegate;
    LibraryOperations m_operations;
    ToolWindowHooks m_toolHooks;
    OnboardingHooks m_onboardingHooks;
    // Until the library is known to be whole, the user's input is held back and the shell's start
    // waits.
    std::unique_ptr<QObject> m_inputHeld;
    bool m_libraryWhole = false;
    bool m_shellStartOwed = false;
};

// The system's edges for the running program: the user's library and settings, the desktop's
// clipboard, file dialogs, file manager, browser and notification server. The library opens
// first; when it cannot, the program stops with "Failed to open Wavelore store: <error>".
class SystemEdges {
public:
    SystemEdges();
    ~SystemEdges();
    ProgramEdges edges();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace Wavelore
