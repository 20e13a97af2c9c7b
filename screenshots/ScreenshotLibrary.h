#pragma once

#include "Platform/Async/Clock.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/FakePorts.h"

#include <QDir>
#include <QNetworkAccessManager>

#include <memory>

// A library in a folder of the screenshot session's private home, with settings of its own, no
// hosting token, a fixed host name, fake ports, and one controller over it all.
struct ScreenshotLibrary {
    explicit ScreenshotLibrary(const QString& root)
        : made(QDir().mkpath(root))
        , container(Wavelore::ModelContainer::open(root + QStringLiteral("/Wavelore.store")))
        , storage(root)
        , settings(root + QStringLiteral("/settings.json"))
        , preferences(settings)
        , hosting([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; })
    {
        Wavelore::AppServices services{container->mainContext(), storage,     Platform::Clock::shared(), network,
                                       settings,                 preferences, hosting,                   clipboard,
                                       fileDialogs,              fileManager, urlOpener,                 windows};
        services.hostNameSources = {[] { return std::optional<QString>(QStringLiteral("localhost")); },
                                    [] { return QList<Platform::InterfaceAddress>(); }};
        services.serverPort = 0;
        controller = std::make_unique<Wavelore::AppController>(services);
    }

    Wavelore::ModelContext& context() { return container->mainContext(); }

    bool made;
    std::unique_ptr<Wavelore::ModelContainer> container;
    Wavelore::StorageManager storage;
    QNetworkAccessManager network;
    Platform::SettingsStore settings;
    Wavelore::Preferences preferences;
    Wavelore::OnlineHostingClient hosting;
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeFileManager fileManager;
    TestSupport::FakeUrlOpener urlOpener;
    Wavelore::AppWindowRegistry windows;
    std::unique_ptr<Wavelore::AppController> controller;
};
