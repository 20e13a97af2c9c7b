/*
 * Surrounds a GenerateChapterViewModel with fakes, so that a test can run the chapter pipeline
 * with no real microphone, keyring or Gemini service behind it. SetUp makes the fixture's own
 * settings and secrets the shared ones and points the Gemini base URL at the local fake server. A
 * test takes a Setup from setup(), changes what it needs, hands it to makeModel() and waits with
 * waitIdle(). The outcome is then read from saves and savedPaths, from the record stored for the
 * media file and from the requests the fake server received.
 */
#pragma once

#include "TallyloomKit/GeminiKey.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/TallyloomSettings.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"

#include "support/FakeHttpServer.h"
#include "support/FakePorts.h"
#include "support/FakeSpeechEngine.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

namespace ViewsTest {

using TestSupport::spinUntil;

// Lets queued work run for a while, for checks that something does not happen.
inline void settle(int milliseconds = 100)
{
    // The loop ends by the clock and not when the event queue runs empty, so work that is queued
    // late within the time still gets its turn.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

inline Tallyloom::TallyloomSegments segments(std::initializer_list<std::pair<double, const char*>> lines)
{
    Tallyloom::TallyloomSegments result;
    for (const auto& [start, text] : lines) {
        result.append(Tallyloom::TallyloomSegment(start, QString::fromUtf8(text)));
    }
    return result;
}

// A private settings store, an in-memory keyring, a scripted recogniser, a clipboard, a fake
// Gemini API and a media file of its own (records are written beside it).
struct ChapterModelTest : ::testing::Test {
    // Declared first because the settings path is built from it; members are destroyed in reverse
    // order, so the directory also outlives the settings store.
    QTemporaryDir dir;
    Platform::SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    Platform::Secrets secrets{QStringLiteral("WaveloreTests"), /*useKeyring=*/false};
    TestSupport::FakeSpeechEngine engine;
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeHttpServer gemini;
    QString media;
    QList<Tallyloom::TallyloomSegments> saves; // what onSave was told, in order
    QStringList savedPaths;                    // and the media file each save was made for

    void SetUp() override
    {
        // The shared instances are plain pointers to members of this fixture, which is why
        // TearDown sets them back to null before the members are destroyed.
        Platform::SettingsStore::setSharedForTesting(&settings);
        Platform::Secrets::setSharedForTesting(&secrets);
        settings.setString(Tallyloom::TallyloomSettings::kGeminiBaseURL, gemini.baseUrl());
        engine.script = {{QStringLiteral("welcome to the show"), 0.1, 0.4}, {QStringLiteral("our sponsor today"), 0.5, 0.8}};
        answerChapters(R"({"chapters":[{"timestamp":"0:00","title":"Intro"},{"timestamp":"0:01","title":"Sponsor read"}]})");
        media = copyOfTone(QStringLiteral("episode.wav"));
    }
    void TearDown() override
    {
        engine.hold = false;
        Platform::Secrets::setSharedForTesting(nullptr);
        Platform::SettingsStore::setSharedForTesting(nullptr);
    }

    QString copyOfTone(const QString& name)
    {
        const QString tone = TestSupport::fixtureMedia(
            QStringLiteral("tallyloom-views-tone.wav"),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=16000:duration=1")});
        // Records are written beside the media file, so a copy in the temporary directory keeps
        // them away from the fixture tone. QFile::copy does not overwrite: a second call with the
        // same name leaves the first copy as it is.
        const QString copy = dir.filePath(name);
        QFile::copy(tone, copy);
        return copy;
    }

    // The fake Gemini API answers every generation with this reply text.
    void answerChapters(const QByteArray& replyText)
    {
        // The reply text ends up at candidates[0].content.parts[0].text. It goes in as a string,
        // so a reply that is itself JSON, like the one in SetUp, is escaped and not nested.
        const nlohmann::json answer = {
            {"candidates", {{{"content", {{"parts", {{{"text", replyText.toStdString()}}}}}}}}}};
        const QByteArray body = QByteArray::fromStdString(answer.dump());
        gemini.setHandler([body](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(200, body, "application/json");
        });
    }

    void setKey(const QString& key) { TestSupport::await(Tallyloom::GeminiKey::store(key)); }

    // The result borrows from the fixture: the engine by address and the save lists through the
    // captured this. A model made from it must not save or transcribe after the fixture is gone.
    Tallyloom::GenerateChapterViewModel::Setup setup(std::optional<QString> path)
    {
        Tallyloom::GenerateChapterViewModel::Setup s;
        s.mediaPath = std::move(path);
        s.transcriptLocaleIdentifier = QStringLiteral("en-US");
        s.onSave = [this](const Tallyloom::GeneratedChapters& chapters, const QString& mediaPath,
                          Tallyloom::GenerateChapterViewModel&) {
            saves.append(chapters.chapters);
            savedPaths.append(mediaPath);
        };
        s.ownPlayer = std::make_unique<Brindle::MediaPlayer>(std::make_unique<Brindle::FakePlatformPlayer>());
        s.speechEngine = &engine;
        return s;
    }

    // Setup owns its player through a unique_ptr, so it can only be moved in and serves one model.
    std::shared_ptr<Tallyloom::GenerateChapterViewModel> makeModel(Tallyloom::GenerateChapterViewModel::Setup s)
    {
        return Tallyloom::GenerateChapterViewModel::create(std::move(s), clipboard);
    }

    // Waits until nothing runs any more (a decision that waits for the keyring included).
    static bool waitIdle(const Tallyloom::GenerateChapterViewModel& model)
    {
        // Work just started may still be queued with none of the flags set, and the condition
        // below would hold at once; the pause lets it begin first.
        settle(50);
        return spinUntil([&] {
            return !model.isPipelineRunning() && !model.transcriber()->isTranscribing()
                && !model.chapterGenerator()->isGenerating();
        });
    }

    std::optional<Tallyloom::TallyloomProcessingRecord> record() const
    {
        return Tallyloom::TallyloomProcessingStore::load(media);
    }

    int geminiGenerations() const
    {
        // Adding the comparison counts one for a POST and nothing for other methods, so a plain
        // GET to the fake server is not taken for a generation.
        int count = 0;
        for (const auto& request : gemini.requests()) {
            count += request.method == "POST";
        }
        return count;
    }
};

} // namespace ViewsTest
