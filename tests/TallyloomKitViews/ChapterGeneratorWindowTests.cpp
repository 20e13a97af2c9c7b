/*
 * Drives the chapter generator window through its widgets and its model, with fakes for the
 * clipboard, file dialogs, speech engine and Gemini server. A test prepares stored records,
 * settings or a key, opens the window, waits with spinUntil for the background work, then checks
 * what the columns show and what was saved. Opening alone sets the work going, so whatever
 * influences it has to be in place before. Stand-alone windows report into the fixture's saves,
 * while windows set up from a host's request report to the host's callback.
 */
#include "TallyloomKit/Views/ChaptersView.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/SearchableSegmentList.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "TallyloomKit/Views/TranscriptView.h"

#include "BrindleKit/MediaPlayerView.h"

#include "ViewsTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tallyloom;
using ViewsTest::segments;
using ViewsTest::spinUntil;

namespace {

struct ChapterWindowTest : ViewsTest::ChapterModelTest {
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeUrlOpener urlOpener;

    // The window works on the fixture's own fakes, which is why tests can queue replies beforehand
    // and read requests and copied text afterwards.
    MainChapterGeneratorView::Ports ports() { return {clipboard, fileDialogs, urlOpener}; }

    std::unique_ptr<MainChapterGeneratorView> open(GenerateChapterViewModel::Setup s)
    {
        auto window = std::make_unique<MainChapterGeneratorView>(std::move(s), ports());
        // Qt reports a widget as not visible until its window is shown, so the isVisible checks
        // depend on this.
        window->show();
        return window;
    }

    static ChapterGenerator::RemoteGenerator hostGenerator()
    {
        // Captures nothing, so the coroutine does not depend on the lambda object staying alive.
        // It returns a single chapter at 0 whatever the transcript says, which makes the host's
        // result easy to recognise.
        return [](TallyloomSegments transcript, QString) -> QCoro::Task<TallyloomSegments> {
            co_return TallyloomSegments{TallyloomSegment(0, QStringLiteral("Host chapter"))};
        };
    }
};

} // namespace

TEST_F(ChapterWindowTest, ToolbarAndColumnsFollowTheWindowsModeAndTheHideChaptersSetting)
{
    // A record with both transcript and chapters leaves the windows nothing to transcribe or
    // generate, so saves can be expected to stay empty to the end.
    TallyloomProcessingStore::save(segments({{0, "hello"}}), segments({{0, "Intro"}}), media);
    const struct {
        const char* name;
        bool transcriptOnly;
        bool remote;
        bool hideChapters;
        bool toggle;
        bool keyButton;
        bool chapters;
        // Expected only where the setting hides the column. A window for the transcript alone has
        // no chapters to bring back, so there the button stays away even with the setting on.
        bool showChaptersButton;
    } cases[] = {
        {"stand-alone", false, false, false, true, true, true, false},
        {"hosted", false, true, false, true, false, true, false},
        {"transcript only", true, true, false, false, false, false, false},
        {"chapters hidden", false, false, true, true, true, false, true},
        {"transcript only, chapters hidden", true, false, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one settings store, so each writes its value, false included, before its
        // window opens.
        settings.setBool(TallyloomSettings::kHideChapters, c.hideChapters);
        auto s = setup(media);
        s.transcriptOnly = c.transcriptOnly;
        if (c.remote) {
            s.remoteGenerator = hostGenerator();
        }
        auto window = open(std::move(s));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("episode.wav"));
        // With a file loaded, the window shows the page that holds the player, not the import
        // screen.
        EXPECT_EQ(window->currentContent(), window->playerView()->parentWidget());
        EXPECT_EQ(window->detectSponsorsAction()->isVisible(), c.toggle);
        EXPECT_EQ(window->apiKeyAction()->isVisible(), c.keyButton);
        EXPECT_EQ(window->chaptersView()->isVisible(), c.chapters);
        EXPECT_EQ(window->transcriptView()->showChaptersButton()->isVisible(), c.showChaptersButton);
        EXPECT_GE(window->minimumWidth(), 1000);
        EXPECT_GE(window->minimumHeight(), 600);
        window->close();
    }
    // "Show Chapters" brings the column back.
    auto window = open(setup(media));
    // The last case left the setting on, so this window opens with the column hidden and the
    // button on show.
    window->transcriptView()->showChaptersButton()->click();
    // The click must store false explicitly; value_or(true) makes a missing value fail as well.
    EXPECT_FALSE(settings.boolValue(TallyloomSettings::kHideChapters).value_or(true));
    EXPECT_TRUE(window->chaptersView()->isVisible());
    window->chaptersView()->hideButton()->click();
    EXPECT_FALSE(window->chaptersView()->isVisible());
    EXPECT_TRUE(saves.isEmpty()) << "showing a stored record and closing reports nothing";
}

// "Import Audio…" starts in the person's Music folder, or in the home folder while there is none.
TEST_F(ChapterWindowTest, TheImportPanelStartsInTheMusicFolderOrElseTheHomeFolder)
{
    const QString music = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    ASSERT_TRUE(music.startsWith(QDir::homePath() + QLatin1Char('/'))) << music.toStdString();
    // The test creates this folder and later removes it with all its contents, so it must not
    // exist beforehand. The check above also rules out the home folder itself being reported as
    // the Music folder.
    ASSERT_FALSE(QFileInfo::exists(music));
    auto window = open(setup(std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return window->keySetupView() != nullptr; }));
    window->keySetupView()->reject();
    // Looked up by object name, which has to equal this text exactly, ellipsis character included.
    auto* importButton = window->importView()->findChild<QPushButton*>(QStringLiteral("Import Audio…"));
    ASSERT_TRUE(importButton);
    importButton->click(); // cancelled
    ASSERT_EQ(fileDialogs.requests.size(), 1);
    EXPECT_EQ(fileDialogs.requests[0].directory, QDir::homePath());

    ASSERT_TRUE(QDir().mkpath(music));
    // Set up once the folder has been made, so that it is removed even when a later assertion
    // leaves the test early.
    const auto removeMusic = qScopeGuard([&] { QDir(music).removeRecursively(); });
    importButton->click(); // cancelled
    ASSERT_EQ(fileDialogs.requests.size(), 2);
    EXPECT_EQ(fileDialogs.requests[1].directory, music);
}

TEST_F(ChapterWindowTest, WithoutAFileTheImportScreenAsksForAKeyAndImportsTheChosenFile)
{
    // Replies are used in order: the empty one cancels the first dialog, the second picks the
    // file.
    fileDialogs.queueReply({});
    fileDialogs.queueReply({media});
    auto window = open(setup(std::nullopt));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tallyloom"));
    EXPECT_EQ(window->currentContent(), window->importView());
    ASSERT_TRUE(spinUntil([&] { return window->keySetupView() != nullptr; }));
    window->keySetupView()->reject();
    // Dismissing the sheet must also reach the model, or it would go on saying that the sheet is
    // open.
    EXPECT_FALSE(window->model()->isShowingKeySetup());

    auto* importButton = window->importView()->findChild<QPushButton*>(QStringLiteral("Import Audio…"));
    ASSERT_TRUE(importButton);
    importButton->click(); // cancelled
    EXPECT_EQ(window->currentContent(), window->importView());
    importButton->click();
    ASSERT_EQ(fileDialogs.requests.size(), 2);
    EXPECT_EQ(fileDialogs.requests[1].nameFilters, MainChapterGeneratorView::importNameFilters());
    for (const char* pattern : {"*.mp3", "*.wav", "*.aiff", "*.m4a", "*.mp4"}) {
        EXPECT_TRUE(fileDialogs.requests[1].nameFilters.join(QLatin1Char(' ')).contains(QLatin1String(pattern)));
    }
    EXPECT_FALSE(fileDialogs.requests[1].nameFilters.join(QLatin1Char(' ')).contains(QStringLiteral("*.mov")));
    EXPECT_FALSE(window->model()->isImporting());
    // No key was entered, so the pipeline ends with one save that holds the transcript without
    // chapters.
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("episode.wav"));
    EXPECT_EQ(record()->segments.size(), 2);
}

TEST_F(ChapterWindowTest, ColumnsShowProgressFailuresAndTheirButtonsFollowTheWork)
{
    // Keeps the fake engine in the middle of its run, so that the busy state can be checked
    // without racing against the end of the transcription.
    engine.hold = true;
    auto s = setup(media);
    s.remoteGenerator = hostGenerator();
    auto window = open(std::move(s));
    TranscriptView* transcript = window->transcriptView();
    ChaptersView* chapters = window->chaptersView();
    ASSERT_TRUE(spinUntil([&] { return window->model()->transcriber()->isTranscribing(); }));
    EXPECT_FALSE(transcript->transcribeButton()->isEnabled());
    EXPECT_FALSE(chapters->generateButton()->isEnabled());
    EXPECT_TRUE(transcript->progressBar()->isVisible());
    EXPECT_EQ(chapters->currentBody(), chapters->empty());
    EXPECT_EQ(chapters->empty()->description(), QStringLiteral("Generate chapters from the transcript."));
    EXPECT_EQ(chapters->countLabel()->text(), QStringLiteral("0"));
    engine.hold = false;
    // This first save is the transcript alone: a window with a host's generator makes chapters
    // only when asked, so the click below leads to the second save.
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_TRUE(transcript->transcribeButton()->isEnabled());
    EXPECT_FALSE(transcript->progressBar()->isVisible());

    chapters->generateButton()->click();
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 2; }));
    EXPECT_EQ(chapters->currentBody(), static_cast<QWidget*>(chapters->list()));
    EXPECT_EQ(chapters->countLabel()->text(), QStringLiteral("1"));
    chapters->copyButton()->click();
    // A copied chapter is its time, two spaces and its title; the host's chapter starts at 0,
    // hence 00:00.
    EXPECT_EQ(clipboard.text(), QStringLiteral("00:00  Host chapter"));

    // A transcription failure replaces the list; a hosted window only offers to try again. The
    // recogniser breaks down from the start of the run, which begins on another thread at once.
    engine.failAtSeconds = 0.1;
    // Passing true transcribes again although a transcript is already there.
    window->model()->startPipeline(true);
    ASSERT_TRUE(spinUntil([&] { return transcript->currentBody() == transcript->failure(); }));
    EXPECT_EQ(transcript->failure()->description(), QStringLiteral("The recogniser broke down."));
    EXPECT_FALSE(transcript->importButton()->isVisible());
    EXPECT_NE(chapters->currentBody(), chapters->failure()) << "the chapters column shows no failure of its own";
}

TEST_F(ChapterWindowTest, AGenerationFailureShowsItsMessageAndLeavesTheTranscriptAlone)
{
    // With a key of its own the window goes on from transcribing to generating without a click, so
    // the key and the failing reply must both be in place before it opens.
    setKey(QStringLiteral("AIza-test-key"));
    gemini.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(400, R"({"error":{"message":"API key not valid"}})", "application/json");
    });
    auto window = open(setup(media));
    ChaptersView* chapters = window->chaptersView();
    ASSERT_TRUE(spinUntil([&] { return chapters->currentBody() == chapters->failure(); }));
    // The text shown is the message field from the JSON body of the 400 reply.
    EXPECT_EQ(chapters->failure()->description(), QStringLiteral("API key not valid"));
    EXPECT_EQ(chapters->failure()->descriptionLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(window->transcriptView()->currentBody(), window->transcriptView()->list()->parentWidget());
    // The two lines from the fake engine are still there after the failed request.
    EXPECT_EQ(window->model()->transcriber()->segments().size(), 2);
}

TEST_F(ChapterWindowTest, AHostedWindowReportsUnderTheEpisodesIdAndItsFileOnceAndReopeningReportsNothing)
{
    const QUuid episode = QUuid::createUuid();
    QList<std::pair<QUuid, TallyloomSegments>> handed;
    QStringList handedPaths;
    ChapterGeneratorHost host;
    // No transcription is running at the host, so the window transcribes the file itself.
    host.runningTranscriber = [](const QUuid&) -> Transcriber* { return nullptr; };
    host.remoteGenerator = hostGenerator();
    // Writes to the local lists by reference, so they are declared ahead of the windows and
    // outlive them.
    host.handleGeneratedChapters = [&](const QUuid& id, const QString& path, const GeneratedChapters& list,
                                       const FileKeepsItsChaptersReply&) {
        handed.append({id, list.chapters});
        handedPaths.append(path);
    };
    const TallyloomRequest request{episode, media, QStringLiteral("en-US"), false};
    // Two separately built requests with equal fields must hash alike, or a lookup by request in a
    // hash container would miss.
    EXPECT_EQ(qHash(request), qHash(TallyloomRequest{episode, media, QStringLiteral("en-US"), false}));

    const auto hosted = [&] {
        // The setup names no file; the window takes it from the request.
        return open(MainChapterGeneratorView::setupForRequest(request, host, setup(std::nullopt)));
    };
    auto window = hosted();
    // The first report follows the transcription, the second the click on Generate. That is why
    // the single chapter is checked in handed[1].
    ASSERT_TRUE(spinUntil([&] { return handed.size() == 1; }));
    window->chaptersView()->generateButton()->click();
    ASSERT_TRUE(spinUntil([&] { return handed.size() == 2; }));
    EXPECT_EQ(handed[1].first, episode);
    EXPECT_EQ(handed[1].second.size(), 1);
    EXPECT_EQ(handedPaths, (QStringList{media, media}));
    window->close();
    // Everything was stored by then, so closing has nothing new to report.
    EXPECT_EQ(handed.size(), 2);

    auto reopened = hosted();
    // Checked without waiting, because the chapter comes from the stored record and not from a new
    // run.
    EXPECT_EQ(reopened->model()->chapterGenerator()->chapters().size(), 1);
    reopened->close();
    ViewsTest::settle();
    EXPECT_EQ(handed.size(), 2);
}

TEST_F(ChapterWindowTest, ChaptersOfAnotherFileImportedIntoAHostedWindowAreHandedBackWithThatFile)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other-show.wav"));
    // The same sound under another name, so that only the path tells the two files apart.
    ASSERT_TRUE(QFile::copy(media, other));
    QStringList handedPaths;
    ChapterGeneratorHost host;
    host.runningTranscriber = [](const QUuid&) -> Transcriber* { return nullptr; };
    host.remoteGenerator = hostGenerator();
    host.handleGeneratedChapters = [&](const QUuid&, const QString& path, const GeneratedChapters&,
                                       const FileKeepsItsChaptersReply&) { handedPaths.append(path); };
    auto window = open(MainChapterGeneratorView::setupForRequest(
        {QUuid::createUuid(), media, QStringLiteral("en-US"), false}, host, setup(std::nullopt)));
    ASSERT_TRUE(spinUntil([&] { return handedPaths.size() == 1; }));
    window->model()->loadMedia(other);
    // Generate is disabled while a transcription runs, and a click on a disabled button does
    // nothing. The wait therefore covers the whole transcription of the second file, checking
    // first that there is a transcriber.
    ASSERT_TRUE(spinUntil([&] { return window->model()->transcriber() && !window->model()->transcriber()->isTranscribing() &&
                                       !window->model()->transcriber()->segments().isEmpty(); }));
    window->chaptersView()->generateButton()->click();
    // Transcribing the second file may cause a report of its own before the generated chapters are
    // handed over, so the number is left open and only the first and last paths are compared.
    ASSERT_TRUE(spinUntil([&] { return handedPaths.size() >= 2; }));
    EXPECT_EQ(handedPaths.first(), media);
    EXPECT_EQ(handedPaths.last(), other);
    window->close();
}

TEST_F(ChapterWindowTest, ARunningHostTranscriptionIsShownWithItsFileNameAndNotStartedAgain)
{
    // Declared before the window, which holds on to a pointer to it.
    Transcriber host(&engine);
    engine.hold = true;
    // Starts before the window opens; the task is kept so that its end can be awaited below.
    auto run = host.transcribe(media, QStringLiteral("en-US"));
    ChapterGeneratorHost hostSide;
    hostSide.runningTranscriber = [&](const QUuid&) { return &host; };
    hostSide.remoteGenerator = hostGenerator();
    auto window = open(MainChapterGeneratorView::setupForRequest(
        {QUuid::createUuid(), media, QStringLiteral("en-US"), false}, hostSide, setup(std::nullopt)));
    // The same object, not a copy, so the window shows the host's progress as it happens.
    EXPECT_EQ(window->model()->transcriber(), &host);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("episode.wav"));
    EXPECT_TRUE(window->transcriptView()->progressBar()->isVisible());
    engine.hold = false;
    // The engine has to be released first, or this would wait for a run that cannot finish.
    TestSupport::await(std::move(run));
    // One session in total: the host's. A window that had started its own would make it two.
    EXPECT_EQ(engine.sessions, 1);
    window->close();
}

// The episode's file keeps chapters of its own: after a save, the chapters column says that the
// chapters stay out of the file and where the file's chapters are changed.
TEST_F(ChapterWindowTest, AWindowWhoseChaptersStayOutOfTheFileSaysWhereToChangeThem)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Intro"}}), media);
    ChapterGeneratorHost host;
    host.runningTranscriber = [](const QUuid&) -> Transcriber* { return nullptr; };
    host.remoteGenerator = hostGenerator();
    // Answers from inside the callback, so the note can be checked right after saveRecord without
    // waiting.
    host.handleGeneratedChapters = [](const QUuid&, const QString&, const GeneratedChapters&,
                                      const FileKeepsItsChaptersReply& reply) { reply(true); };
    auto window = open(MainChapterGeneratorView::setupForRequest(
        {QUuid::createUuid(), media, QStringLiteral("en-US"), false}, host, setup(std::nullopt)));
    // Before the first save the host has not been asked, so there is nothing to say yet.
    EXPECT_FALSE(window->chaptersView()->fileChaptersNote()->isVisible());

    window->model()->setChapters(ViewsTest::segments({{0, "Welcome"}}));
    window->model()->saveRecord();
    QLabel* note = window->chaptersView()->fileChaptersNote();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), window->model()->fileChaptersNote().value_or(QString()));
    // Plain text keeps characters such as "<" in the note from being read as markup.
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    window->close();
}
