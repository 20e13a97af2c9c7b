#pragma once

#include "Wavelore/Controller/EpisodeFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"

#include "support/FakeHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

namespace EditorFixture {

// A controller over a temporary library with a recording pipeline, a counted release
// scheduler and a fake hosting service, and helpers that make the episodes the editors edit.
class EditorTest : public EpisodeFixture::EpisodeTest {
protected:
    void SetUp() override
    {
        clockSinceStart.start();
        service.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            arrivals.append(clockSinceStart.elapsed());
            TestSupport::FakeHttpServer::Response answer = TestSupport::FakeHttpServer::text(200, "ok");
            if (request.method == "PUT" && firstUploadDelayMs > 0) {
                answer.delayMs = std::exchange(firstUploadDelayMs, 0);
            }
            return answer;
        });
        settings.setString(Wavelore::OnlineHostingClient::baseURLSettingKey(), service.baseUrl());
    }

    Wavelore::AppController& makeEditorController()
    {
        Wavelore::AppServices made = services();
        made.player = &player;
        made.processing = &processing;
        made.scheduleRSSRelease = [this] { ++releaseSchedules; };
        controller = std::make_unique<Wavelore::AppController>(made);
        return *controller;
    }

    // A feed whose slug names a real folder, saved.
    Wavelore::PodcastFeed* makeFeed(const QString& title = QStringLiteral("Show"))
    {
        Wavelore::PodcastFeed* feed = addFeed(title);
        context().save();
        return feed;
    }

    // An episode from a podcast item, with every podcast field set.
    Wavelore::Episode* podcastEpisode(Wavelore::PodcastFeed* feed, const QString& title = QStringLiteral("Item"))
    {
        Wavelore::Episode* episode = addEpisode(feed, title);
        episode->setSourceKindRaw(QStringLiteral("rss"));
        auto metadata = std::make_unique<Wavelore::RSSItemMetadata>();
        metadata->setGuid(QStringLiteral("guid-1"));
        metadata->setItunesTitle(QStringLiteral("Clean"));
        metadata->setAuthor(QStringLiteral("Ann"));
        metadata->setLink(QStringLiteral("https://example.org/item"));
        metadata->setItunesSubtitle(QStringLiteral("Sub"));
        metadata->setItunesSeasonNumber(12);
        metadata->setItunesEpisodeNumber(-1);
        metadata->setHtmlDescription(QStringLiteral("<p>Hello <b>bold</b> world</p>"));
        Wavelore::RSSItemMetadata* stored = context().insert(std::move(metadata));
        episode->setRssMetadata(stored);
        episode->setEpisodeDescription(QStringLiteral("Hello bold world"));
        context().save();
        return episode;
    }

    // A picture file of that size in the test's own folder.
    QString pictureFile(const QString& name, int width, int height, const char* format)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 40));
        const QString path = scratch.filePath(name);
        EXPECT_TRUE(picture.save(path, format));
        return path;
    }

    QStringList hostingMethods() const
    {
        QStringList methods;
        for (const auto& request : service.requests()) {
            methods << QString::fromLatin1(request.method);
        }
        return methods;
    }

    // The model once it has read its description on the pool, as a drawn sheet has it.
    static Wavelore::EpisodeEditorViewModel& loaded(Wavelore::EpisodeEditorViewModel& model)
    {
        model.loadDescription();
        EXPECT_TRUE(TestSupport::spinUntil([&] { return model.isDescriptionLoaded(); }));
        return model;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            // Closed sheets delete themselves later; outside a running loop that needs a push.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    QTemporaryDir scratch;
    TestSupport::FakeHttpServer service;
    int firstUploadDelayMs = 0;
    // When each hosting request arrived, in ms since the test began.
    QElapsedTimer clockSinceStart;
    QList<qint64> arrivals;
    int releaseSchedules = 0;
};

} // namespace EditorFixture
