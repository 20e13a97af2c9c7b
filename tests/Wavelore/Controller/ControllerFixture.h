#pragma once

#include "Platform/Async/ManualClock.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Controller/PlaybackSource.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ControllerFixture {

// A player with whatever the test says is loaded.
class FakePlayback final : public Wavelore::PlaybackSource {
public:
    std::optional<QUrl> currentURL() const override { return url; }
    double currentTime() const override { return time; }
    double duration() const override { return length; }

    std::optional<QUrl> url;
    double time = 0;
    double length = 0;
};

// The pieces a controller is built from: a temporary library with its store file, settings of
// its own (installed as the shared store for the hosting client), a host name that never asks
// a name service, and fakes for every port. makeController() builds the controller over them.
class ControllerTest : public testing::Test {
protected:
    ControllerTest() { Platform::SettingsStore::setSharedForTesting(&settings); }
    ~ControllerTest() override
    {
        controller.reset();
        Platform::SettingsStore::setSharedForTesting(nullptr);
    }

    static Platform::HostNameSources testHost()
    {
        return {[] { return std::optional<QString>(QStringLiteral("testhost")); },
                [] { return QList<Platform::InterfaceAddress>(); }};
    }

    Wavelore::AppServices services()
    {
        Wavelore::AppServices made{container->mainContext(), storage, clock, network, settings, preferences,
                                   hosting, clipboard, fileDialogs, fileManager, urlOpener, windows};
        made.playback = &playback;
        made.hostNameSources = testHost();
        made.serverPort = 0;
        return made;
    }

    Wavelore::AppController& makeController()
    {
        controller = std::make_unique<Wavelore::AppController>(services());
        return *controller;
    }

    Wavelore::ModelContext& context() { return container->mainContext(); }

    // A stored feed of that title and slug.
    Wavelore::PodcastFeed* addFeed(const QString& title, double sortIndex = 0)
    {
        auto feed = std::make_unique<Wavelore::PodcastFeed>();
        feed->setTitle(title);
        feed->setSlug(QStringLiteral("feed-") + QString::number(++m_feedCount));
        feed->setSortIndex(sortIndex);
        return context().insert(std::move(feed));
    }
    // An episode of the feed with an audio file name (no file), published `day` days after a
    // fixed date, so tests order episodes by day.
    Wavelore::Episode* addEpisode(Wavelore::PodcastFeed* feed, const QString& title, int day = 0)
    {
        auto episode = std::make_unique<Wavelore::Episode>();
        episode->setTitle(title);
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setAudioByteLength(1000);
        episode->setPublishedAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addDays(day));
        Wavelore::Episode* added = context().insert(std::move(episode));
        added->setFeed(feed);
        return added;
    }
    // Runs the event loop until every document write of the controller has ended.
    void finishWrites() { TestSupport::await(controller->feedWritesFinished()); }
    QString libraryPath(const QString& relative) const { return library.filePath(relative); }

    QTemporaryDir library;
    QTemporaryDir config;
    std::unique_ptr<Wavelore::ModelContainer> container =
        Wavelore::ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
    Wavelore::StorageManager storage{library.path()};
    Platform::ManualClock clock;
    QNetworkAccessManager network;
    Platform::SettingsStore settings{config.filePath(QStringLiteral("settings.json"))};
    Wavelore::Preferences preferences{settings};
    Wavelore::OnlineHostingClient hosting{
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("abcdefghij0123456789"); }};
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeFileManager fileManager;
    TestSupport::FakeUrlOpener urlOpener;
    TestSupport::FakeWindowRegistry windows;
    FakePlayback playback;
    std::unique_ptr<Wavelore::AppController> controller;

private:
    int m_feedCount = 0;
};

} // namespace ControllerFixture
