#pragma once

#include "BrindleKit/BrindleTestSupport.h"
#include "Platform/Async/Concurrent.h"
#include "BrindleKit/FakePlatformPlayer.h"
#include "SnipwiseKit/ScopedSettings.h"
#include "SnipwiseKit/SnipwisePrinting.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "support/FakeHttpServer.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

// A cut editor's surroundings: private settings, a fake segment database on 127.0.0.1, fake
// clipboard and panels, a private folder for media, and a host that records what it receives.
class CutEditorTest : public ScopedSettingsTest {
protected:
    struct HandedExport {
        QUrl url;
        Snipwise::TimeRanges ranges;
    };

    void SetUp() override
    {
        ScopedSettingsTest::SetUp();
        store->setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, server.baseUrl());
        server.setHandler([this](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(answerStatus, answerBody, "application/json");
        });
    }

    // A 60 s MP3 with the chapters Intro (0-20), Sponsor (20-30) and Main (30-60), copied into
    // this test's own folder under `name` (the editor writes beside it).
    QString sponsoredMP3(const QString& name = QStringLiteral("talk.mp3"))
    {
        const QString cached = TestSupport::fixtureMedia(
            QStringLiteral("sponsored.mp3"),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=330:duration=60"), QStringLiteral("-i"),
             TestSupport::sourceDir() + QStringLiteral("/tests/SnipwiseKitViews/fixtures/sponsored.ffmetadata"),
             QStringLiteral("-map_metadata"), QStringLiteral("1"), QStringLiteral("-map_chapters"), QStringLiteral("1"),
             QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
             QStringLiteral("-b:a"), QStringLiteral("32k"), QStringLiteral("-id3v2_version"), QStringLiteral("3")});
        return copyIntoFolder(cached, name);
    }

    // A short MP3 of the given length (seconds), in this test's folder.
    QString plainMP3(int seconds, const QString& name)
    {
        const QString cached =
            TestSupport::fixtureMedia(QStringLiteral("plain-%1.mp3").arg(seconds),
                                      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                                       QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"),
                                       QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("32k")});
        return copyIntoFolder(cached, name);
    }

    QString copyIntoFolder(const QString& source, const QString& name)
    {
        const QString target = folder.filePath(name);
        EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
        return target;
    }

    // The host's side of a hosted editor.
    Snipwise::ExportCallback recordingHost()
    {
        return [this](const QUrl& url, const Snipwise::TimeRanges& ranges) { handed.append({url, ranges}); };
    }

    Snipwise::SnipwisePorts ports() { return {clipboard, dialogs}; }

    std::unique_ptr<Snipwise::AppModel> makeModel(bool hosted)
    {
        auto model = std::make_unique<Snipwise::AppModel>(ports(), std::make_unique<Brindle::FakePlatformPlayer>());
        if (hosted) {
            model->setOnExport(recordingHost());
        }
        return model;
    }

    std::unique_ptr<Snipwise::MainSnipwiseView> openEditor(const std::optional<QString>& mediaPath,
                                                           const QString& chapterText,
                                                           const std::optional<QString>& videoInput, bool hosted)
    {
        auto view = std::make_unique<Snipwise::MainSnipwiseView>(
            mediaPath ? std::optional<QUrl>(QUrl::fromLocalFile(*mediaPath)) : std::nullopt, chapterText, videoInput,
            hosted ? recordingHost() : Snipwise::ExportCallback(), ports(), nullptr,
            std::make_unique<Brindle::FakePlatformPlayer>());
        view->resize(1000, 760);
        view->show();
        return view;
    }

    // Waits until the model's load, fetch and export have all ended.
    static bool settled(const Snipwise::AppModel& model)
    {
        return BrindleTest::spinUntil(
            [&] { return (!model.mediaURL() || model.mediaDuration()) && !model.isFetching() && !model.isExporting(); },
            60000);
    }

    // Every task of the thread pool has ended and the main thread has taken up their results.
    static void drainBackgroundWork()
    {
        Platform::workPool().waitForDone();
        BrindleTest::settle();
    }

    static QByteArray segmentJSON(const QString& uuid, const QString& category, double start, double end, int votes = 0)
    {
        return QStringLiteral(R"({"UUID":"%1","category":"%2","segment":[%3,%4],"votes":%5,"actionType":"skip"})")
            .arg(uuid, category)
            .arg(start)
            .arg(end)
            .arg(votes)
            .toUtf8();
    }

    // Files in the test's folder, apart from the ones named.
    QStringList filesBesides(const QStringList& expected) const
    {
        QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : expected) {
            names.removeAll(name);
        }
        return names;
    }

    TestSupport::FakeHttpServer server;
    int answerStatus = 404;
    QByteArray answerBody;
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    QTemporaryDir folder;
    QList<HandedExport> handed;
};
