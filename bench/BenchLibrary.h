#pragma once

// A library in memory with a controller's services over it, for the benchmarks that drive the
// controller. Nothing is shown and nothing is asked: every port answers "nothing".
#include "BenchSupport.h"

#include "Platform/Async/Clock.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QThread>

#include <memory>

namespace BenchLibrary {

using namespace Wavelore;

struct NoClipboard final : Platform::Clipboard {
    std::optional<QString> text() const override { return std::nullopt; }
    void setText(const QString&) override {}
};
struct NoDialogs final : Platform::FileDialogs {
    std::optional<QString> openFile(const Platform::FileDialogRequest&) override { return std::nullopt; }
    QStringList openFiles(const Platform::FileDialogRequest&) override { return {}; }
    std::optional<QString> saveFile(const Platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(const Platform::FileDialogRequest&) override { return std::nullopt; }
};
struct NoFileManager final : Platform::FileManager {
    void reveal(const QStringList&) override {}
};
struct NoUrlOpener final : Platform::UrlOpener {
    bool open(const QUrl&) override { return false; }
};
struct NoWindows final : Platform::WindowRegistry {
    void openWindow(const QString&, const QVariant&) override {}
    bool closeWindow(const QString&) override { return false; }
};

// A library of `feeds` x `episodes` in memory, with a controller over it whose host-name lookup
// sleeps for `lookupMs`.
struct Library {
    Library(int feeds, int episodes, int lookupMs = 0)
        : root(BenchSupport::scratchFolder() + QStringLiteral("/library-%1x%2").arg(feeds).arg(episodes)),
          storage(root)
    {
        QDir().mkpath(root);
        Platform::SettingsStore::setSharedForTesting(&settings);
        ModelContext& context = container->mainContext();
        const QDateTime start(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
        for (int f = 0; f < feeds; ++f) {
            auto feed = std::make_unique<PodcastFeed>();
            feed->setTitle(QStringLiteral("Feed %1").arg(f));
            feed->setSlug(QStringLiteral("feed-%1").arg(f));
            feed->setSortIndex(f);
            PodcastFeed* added = context.insert(std::move(feed));
            for (int e = 0; e < episodes; ++e) {
                auto episode = std::make_unique<Episode>();
                episode->setTitle(QStringLiteral("Episode %1 of feed %2: a title of the usual length").arg(e).arg(f));
                episode->setEpisodeDescription(
                    QStringLiteral("What this episode is about, at some length. ").repeated(8));
                episode->setChannelName(QStringLiteral("Channel %1").arg(f));
                episode->setAudioFileName(QStringLiteral("Episode %1.mp3").arg(e));
                episode->setAudioByteLength(40'000'000 + e);
                episode->setDurationSeconds(3600);
                episode->setPublishedAt(start.addSecs(3600LL * e));
                context.insert(std::move(episode))->setFeed(added);
            }
        }
        context.save();
        Platform::HostNameSources sources{[lookupMs] {
                                              QThread::msleep(lookupMs);
                                              return std::optional<QString>(QStringLiteral("studio"));
                                          },
                                          [] { return QList<Platform::InterfaceAddress>(); }};
        services = std::make_unique<AppServices>(AppServices{context, storage, Platform::Clock::shared(), network,
                                                             settings, preferences, hosting, clipboard, dialogs,
                                                             fileManager, urlOpener, windows});
        services->hostNameSources = sources;
    }
    ~Library() { Platform::SettingsStore::setSharedForTesting(nullptr); }

    QString root;
    std::unique_ptr<ModelContainer> container = ModelContainer::inMemory();
    StorageManager storage;
    QNetworkAccessManager network;
    Platform::SettingsStore settings{BenchSupport::scratchFolder() + QStringLiteral("/settings.json")};
    Preferences preferences{settings};
    OnlineHostingClient hosting{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    NoClipboard clipboard;
    NoDialogs dialogs;
    NoFileManager fileManager;
    NoUrlOpener urlOpener;
    NoWindows windows;
    std::unique_ptr<AppServices> services;
};

} // namespace BenchLibrary
