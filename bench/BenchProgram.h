#pragma once

// The program as main() assembles it (controller, pipeline, shared player, shell, windows
// registered), over a library of the benchmark's, with ports that do nothing at the edges. Every
// benchmark that drives the controller, the pipeline or a window builds it here, so what it
// measures is the program a person runs.
#include "NullPorts.h"

#include "Platform/Async/Clock.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>
#include <QNetworkAccessManager>

#include <memory>

namespace BenchSupport {

// The edges of one benchmark program: the library in `root` (its store on disk there, opened as
// the program opens it, or in memory), the settings beside it, and ports that answer "nothing".
struct ProgramLibrary {
    enum class Store { onDisk, inMemory };

    explicit ProgramLibrary(const QString& root, Store store = Store::onDisk)
        : root(root), made(QDir().mkpath(root)),
          container(store == Store::onDisk
                        ? Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store"),
                                                         Wavelore::LibraryStore::PageCheck::alongside)
                        : Wavelore::ModelContainer::inMemory()),
          storage(root), settings(root + QStringLiteral("/settings.json")), preferences(settings)
    {
    }

    Wavelore::ModelContext& context() const { return container->mainContext(); }

    // Fresh edges each time: a program takes its edges over.
    Wavelore::ProgramEdges edges()
    {
        Wavelore::ProgramEdges made(container->mainContext(), storage, Platform::Clock::shared(), network, settings,
                                    preferences, hosting, clipboard, dialogs, files, opener, notifier, secrets);
        made.hostNameSources = hostNameSources;
        made.serverPort = 0;
        made.speech = speech;
        made.confirmQuit = [] { return false; };
        made.confirm = [](QWidget*, const QString&, const QString&, const QString&) { return false; };
        return made;
    }

    // The program over these edges (a new one each call; the caller keeps it).
    std::unique_ptr<Wavelore::Program> makeProgram() { return std::make_unique<Wavelore::Program>(edges()); }

    QString root;
    bool made;
    std::unique_ptr<Wavelore::ModelContainer> container;
    Wavelore::StorageManager storage;
    QNetworkAccessManager network;
    Platform::SettingsStore settings;
    Wavelore::Preferences preferences;
    Wavelore::OnlineHostingClient hosting{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    NullClipboard clipboard;
    NullDialogs dialogs;
    NullFileManager files;
    NullUrlOpener opener;
    NullNotifier notifier;
    // Secrets stay in memory: a benchmark never reaches the desktop's keyring.
    Platform::Secrets secrets{QStringLiteral("WaveloreBench"), /*useKeyring=*/false};
    // Where the local server's host name comes from; "localhost" unless a benchmark sets its own.
    Platform::HostNameSources hostNameSources{[] { return std::optional<QString>(QStringLiteral("localhost")); },
                                              [] { return QList<Platform::InterfaceAddress>(); }};
    // The recogniser for transcriptions; none uses the shared engine.
    Platform::Speech::SpeechEngine* speech = nullptr;
};

} // namespace BenchSupport
