#pragma once

#include "Platform/HostInfo.h"
#include "Wavelore/Publishing/LocalPodcastServer.h"

#include <functional>

class QNetworkAccessManager;

namespace Platform {
class Clipboard;
class Clock;
class FileDialogs;
class FileManager;
class Notifier;
class SettingsStore;
class UrlOpener;
class WindowRegistry;
} // namespace Platform

namespace Wavelore {

class EpisodeProcessing;
class ModelContext;
class OnlineHostingClient;
class PlaybackSource;
class PlayerControl;
class Preferences;
class StorageManager;

// Everything the controller works with that it does not make itself. The application hands in
// the real services; a test hands in a temporary library and fakes. The referenced objects
// outlive the controller.
//
// Services that not every caller needs are pointers that default to none, so a new member does
// not touch every place that builds the struct; the controller skips what they would do while
// they are absent.
struct AppServices {
    ModelContext& context;
    StorageManager& storage;
    Platform::Clock& clock;
    QNetworkAccessManager& network;
    Platform::SettingsStore& settings;
    // The typed settings over `settings`.
    Preferences& preferences;
    OnlineHostingClient& hosting;
    Platform::Clipboard& clipboard;
    Platform::FileDialogs& fileDialogs;
    Platform::FileManager& fileManager;
    Platform::UrlOpener& urlOpener;
    Platform::WindowRegistry& windows;

    // The shared media player, as far as the controller reads it.
    PlaybackSource* playback = nullptr;
    // The post-import pipeline.
    EpisodeProcessing* processing = nullptr;

    // Episode operations ----------------------------------------------------------------------
    // Loads and empties the shared media player; without it, playing and stopping do nothing.
    PlayerControl* player = nullptr;

    // Where the local server's host name comes from (Avahi and the interface list).
    Platform::HostNameSources hostNameSources = Platform::HostNameSources::system();
    // How old the looked-up host name may grow before it is looked up again.
    qint64 localAddressMaxAgeMs = 60'000;
    // The local server's port; 0 lets the system choose one (tests).
    quint16 serverPort = LocalPodcastServer::kDefaultPort;

    // Imports -------------------------------------------------------------------------------
    // Desktop notifications of new episodes; none posts nothing.
    Platform::Notifier* notifier = nullptr;
    // Reschedules the release of episodes hidden from the feeds for a while (the processing
    // pipeline's release task); none leaves them to the next start-up.
    std::function<void()> scheduleRSSRelease = {};

    // Start-up and automatic sync --------------------------------------------------------------
    // Whether the machine runs on mains power; none reads the system's power supplies.
    std::function<bool()> isOnACPower = {};
    // Fetches and installs the downloader program when it is missing (start-up runs it off the
    // main thread); none installs nothing.
    std::function<void()> preinstallDownloader = {};
};

} // namespace Wavelore
