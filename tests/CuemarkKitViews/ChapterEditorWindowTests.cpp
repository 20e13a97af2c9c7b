// The chapter document window over a real MP3 file: open, paste, add, picture, save, with
// outside readers (mutagen, eyeD3, ffprobe) judging the saved file, and the questions the
// window asks before it overwrites or closes.
#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/UnsavedEdits.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/CuemarkInspectorView.h"
#include "CuemarkKit/Views/CuemarkSettingsView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/MediaPlayerView.h"
#include "BrindleKit/PlayerMarker.h"
#include "BrindleKit/WaveformService.h"
#include "BrindleKit/WaveformView.h"
#include "EditorTestSupport.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Cuemark;
using EditorTest::picture;
using EditorTest::spinUntil;
using TestSupport::runProcess;

namespace {

// Opens a ChapterEditorWindow over an MP3 on disk, with the clipboard, file dialogs, questions and
// platform player replaced by fakes. Tests trigger the window's actions or send it Qt events, then
// read the outcome from the store, from what the fakes recorded and from the saved file. The
// window works asynchronously, so steps wait with spinUntil or settle before they look. Tests that
// pass a ChapterListHost, or that must act before loading ends, build the window by hand, because
// this constructor passes no host and returns only after that wait.
struct WindowUnderTest {
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    EditorTest::FakePrompts prompts;
    // Borrowed: the window's constructor takes over the owning pointer, so this one is good only
    // while the window lives.
    Brindle::FakePlatformPlayer* fake = nullptr;
    // Turns null when the window deletes itself on closing, which is how the closing test sees
    // that it is gone.
    QPointer<ChapterEditorWindow> window;

    // startTime is in seconds. The checks here are EXPECT because gtest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    explicit WindowUnderTest(const QString& path, double startTime = 0, const QString& title = {})
    {
        auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
        // Taken before the move below, which leaves platform empty.
        fake = platform.get();
        window = new ChapterEditorWindow({path, startTime, std::nullopt, title}, {clipboard, dialogs, &prompts}, std::move(platform));
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(spinUntil([&] { return window->isLoaded() && store().duration > 0; }));
        // Gives the player an item length of 20 s, past the positions the tests seek or tick to,
        // such as 9.25 s.
        fake->setItemDuration(20);
        EditorTest::settle();
    }
    // Runs before the members are destroyed, so the window goes first and the fakes it was given
    // outlive it. If the window has already closed itself, the pointer is null and the delete does
    // nothing.
    ~WindowUnderTest() { delete window.data(); }

    MainChapterEditorView* editor() const { return window->editor(); }
    // Hands out the live store, so a later read sees later edits. Like editor(), it goes through
    // the window and must not be called once that has closed.
    const ChapterStore& store() const { return window->binding()->store(); }
    QStringList titles() const
    {
        QStringList titles;
        for (const CuemarkChapter& chapter : store().chapters) {
            titles << chapter.title;
        }
        return titles;
    }
    // Triggers the Save action and reports whether the saved signal came. A declined question or
    // an alert ends the wait early and gives false, as does running out of time.
    bool save()
    {
        QSignalSpy saved(window.data(), &ChapterEditorWindow::saved);
        // The prompts keep their records for the whole test, so only growth since this point
        // counts. In the rewritten-file test the confirmed save starts with one question already
        // recorded, and it is the second that belongs to it.
        const qsizetype questions = prompts.overwriteQuestions.size();
        const qsizetype alerts = prompts.alerts.size();
        window->saveAction()->trigger();
        // Done when saved, when an alert came, or when the question about a changed file
        // was answered with no.
        spinUntil([&] {
            // A declined save emits no signal and raises no alert, so without the last condition
            // the wait would run to its time limit. When overwrite is true the question is not the
            // end, and the wait goes on until the save is done.
            return saved.count() > 0 || prompts.alerts.size() > alerts ||
                   (prompts.overwriteQuestions.size() > questions && !prompts.overwrite);
        });
        EditorTest::settle();
        return saved.count() > 0;
    }
    // Drops files onto a row, counted from 0, by sending the events straight to the list's
    // viewport. Returns void because ASSERT_TRUE needs it; a failure there leaves this helper but
    // not the calling test. The pictures may arrive later, so callers wait for the store to
    // change.
    void dropOnRow(int row, const QStringList& files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files) {
            urls << QUrl::fromLocalFile(file);
        }
        mime.setUrls(urls);
        ChapterListView* list = editor()->chapterList();
        // visualRect answers in viewport coordinates, and the events go to the viewport, so the
        // point needs no mapping.
        const QPoint at = list->rows()->visualRect(list->listModel()->index(row, ChapterListModel::TitleColumn)).center();
        // As a drag does: it enters over the row, then drops.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so mime, which lives on the stack, is still there
        // for both events.
        QCoreApplication::sendEvent(list->rows()->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->rows()->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
};

// Lists the chapters ffprobe finds. Output that is not JSON, or has no "chapters" key, gives an
// empty array rather than an error, so callers assert the size before they index.
QJsonArray ffprobeChapters(const QString& path)
{
    const auto result = runProcess(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                               QStringLiteral("-show_chapters"), QStringLiteral("-of"),
                                                               QStringLiteral("json"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object().value(QStringLiteral("chapters")).toArray();
}

// Puts a fresh copy of the shared tone into the test's directory, so that saves leave the original
// alone. QFile::copy refuses to overwrite, so a second copy in the same directory needs another
// name, as "other.mp3" and "clean.mp3" have.
QString episodeCopy(const QTemporaryDir& dir, const QString& name = QStringLiteral("episode.mp3"))
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::copy(EditorTest::toneMp3(), path));
    // A copy takes on the permissions of its source; a read-only source would give a file that the
    // window could not save to.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

// Follows one document from paste to saved file and compares what three separate readers find in
// it. The expected values build on each other: three pasted chapters, a fourth at the playhead,
// pictures on the first and last rows, and a default picture for the two in between.
TEST(ChapterEditorWindow, EditedChaptersAndPicturesReachOutsideReaders)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    const QString red = dir.filePath(QStringLiteral("red.png"));
    const QString green = dir.filePath(QStringLiteral("green.jpg"));
    const QString blue = dir.filePath(QStringLiteral("blue.png"));
    TestSupport::writeFile(red, picture(Qt::red));
    TestSupport::writeFile(green, picture(Qt::green, 64, 48, "JPEG"));
    TestSupport::writeFile(blue, picture(Qt::blue, 2000, 1000));
    // Hashes the decoded sound rather than the file, whose bytes change with its tags. The same
    // hash after the save shows that the sound was left as it was.
    const QByteArray audioBefore = TestSupport::decodedAudioMd5(path);

    WindowUnderTest t(path, 7.5);
    // The player starts at the saved position.
    ASSERT_FALSE(t.fake->seeks.empty());
    EXPECT_EQ(t.fake->seeks.front().time, 7.5);
    // "[*]" is Qt's placeholder for the mark of a modified window; windowTitle() returns it
    // unreplaced, edited or not.
    EXPECT_EQ(t.window->windowTitle(), QStringLiteral("episode.mp3[*]"));
    EXPECT_FALSE(t.window->isWindowModified());

    // The three times become starts of 0, 5000 and 12000 ms, which the expected list further down
    // relies on.
    t.clipboard.setText(QStringLiteral("0:00 Intro\n0:05 News\n0:12 Interview"));
    t.editor()->pasteChaptersAction()->trigger();
    EXPECT_EQ(t.titles(), (QStringList{QStringLiteral("Intro"), QStringLiteral("News"), QStringLiteral("Interview")}));
    EXPECT_TRUE(t.window->isWindowModified());
    EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(path));

    // Ctrl+K adds a chapter at the playhead.
    t.fake->tick(9.25);
    EditorTest::settle();
    // A shortcut of a window fires only while that window is active, so the test waits for
    // activation before it sends the key.
    t.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.window.data()));
    QTest::keyClick(t.window.data(), Qt::Key_K, Qt::ControlModifier);
    // Three chapters exist, so the new one is called "Chapter 4", but its start of 9250 ms puts it
    // at index 2, between 5000 and 12000.
    EXPECT_EQ(t.titles(), (QStringList{QStringLiteral("Intro"), QStringLiteral("News"), QStringLiteral("Chapter 4"),
                                       QStringLiteral("Interview")}));
    EXPECT_EQ(t.store().chapters[2].startMs, 9250);
    // The markers follow the chapters.
    const QList<Brindle::PlayerMarker> markers = t.editor()->markers();
    ASSERT_EQ(markers.size(), 4);
    EXPECT_EQ(markers[2].title, QStringLiteral("Chapter 4"));
    // Markers count in seconds and the store in milliseconds, so 9250 ms appears here as 9.25, a
    // value a double holds exactly.
    EXPECT_EQ(markers[2].time, 9.25);

    // Pictures dropped onto rows; two onto one row leave the last.
    t.dropOnRow(0, {red});
    // The drop is accepted before the picture is in the store, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return t.store().chapters[0].imageId.has_value(); }));
    t.dropOnRow(3, {blue, green});
    // Both files dropped on the row are stored, though the chapter keeps one: red, blue and green
    // make three.
    ASSERT_TRUE(spinUntil([&] { return t.store().images.size() == 3; }));
    EditorTest::settle();
    // The default picture is chosen in the gallery: the blue one, which no chapter uses now.
    CuemarkInspectorView* inspector = t.editor()->inspector();
    // Images stand in the order they were dropped: red at 0, blue at 1, green at 2.
    const QUuid blueId = t.store().images[1].id;
    // Makes sure that the last row shows green. Were blue still a chapter's own picture, the test
    // would no longer cover a default that no chapter uses.
    ASSERT_NE(t.store().chapters[3].imageId, blueId);
    inspector->setAsDefault(blueId);
    ASSERT_TRUE(spinUntil([&] { return inspector->showsDefaultImage(); }));

    ASSERT_TRUE(t.save());
    EXPECT_FALSE(t.window->isWindowModified());
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));
    EXPECT_TRUE(t.prompts.alerts.isEmpty()) << t.prompts.alerts.join(QStringLiteral("; ")).toStdString();

    const double duration = TestSupport::ffprobeDuration(path);
    // The last chapter ends at the media's length, cut down to whole milliseconds: 20.0376 s would
    // give 20037.
    const qint64 endMs = qint64(std::trunc(t.store().duration * 1000));
    // The window and ffprobe measure an MP3's length in their own ways, so they need only agree to
    // within a tenth of a second.
    EXPECT_NEAR(double(endMs) / 1000, duration, 0.1);

    const QJsonObject mutagen = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path);
    const QJsonArray chapters = mutagen.value(QStringLiteral("chapters")).toArray();
    ASSERT_EQ(chapters.size(), 4);
    const QStringList titles{QStringLiteral("Intro"), QStringLiteral("News"), QStringLiteral("Chapter 4"),
                             QStringLiteral("Interview")};
    // An end is not stored on its own but follows from the next start: the chapter at 5000 ends at
    // 9250, the one at 9250 ends at 12000, and the last, at index 3, ends at endMs.
    const QList<qint64> starts{0, 5000, 9250, 12000};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject chapter = chapters[i].toObject();
        EXPECT_EQ(chapter.value(QStringLiteral("title")).toString(), titles[i]);
        EXPECT_EQ(chapter.value(QStringLiteral("start")).toInteger(), starts[i]);
        EXPECT_EQ(chapter.value(QStringLiteral("end")).toInteger(), i < 3 ? starts[i + 1] : endMs);
        // Every chapter carries a picture: its own or the default.
        EXPECT_EQ(chapter.value(QStringLiteral("pictures")).toArray().size(), 1) << i;
    }
    // Outside its chapters the file carries one picture of its own.
    EXPECT_EQ(mutagen.value(QStringLiteral("pictures")).toArray().size(), 1);

    const QJsonObject eyed3 = TestSupport::id3Judge(QStringLiteral("eyed3-read"), path);
    ASSERT_EQ(eyed3.value(QStringLiteral("chapters")).toArray().size(), 4);
    EXPECT_EQ(eyed3.value(QStringLiteral("chapters")).toArray()[3].toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Interview"));
    // The table of contents has to name all four chapters as well, since a chapter frame can be in
    // the tag without being listed there.
    EXPECT_EQ(eyed3.value(QStringLiteral("tocs")).toArray()[0].toObject().value(QStringLiteral("children")).toArray().size(),
              4);

    const QJsonArray probed = ffprobeChapters(path);
    ASSERT_EQ(probed.size(), 4);
    EXPECT_EQ(probed[2].toObject().value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("Chapter 4"));
    // ffprobe gives times as strings in seconds, so the value is read as text and then converted.
    EXPECT_NEAR(probed[3].toObject().value(QStringLiteral("end_time")).toString().toDouble(), duration, 0.1);

    EXPECT_EQ(TestSupport::decodedAudioMd5(path), audioBefore);

    // Read back, the file gives the chapters, their own pictures and the default.
    const ChapterDocument reread = ChapterDocument::read(path);
    ASSERT_EQ(reread.store.chapters.size(), 4);
    ASSERT_TRUE(reread.store.defaultImage);
    EXPECT_TRUE(reread.store.chapters[0].imageId);
    // In the file this chapter carries the default picture, as the mutagen check showed, yet it
    // reads back without one of its own. Reading therefore tells a default from a chosen picture,
    // and a second save would not turn one into the other.
    EXPECT_FALSE(reread.store.chapters[1].imageId);
    EXPECT_TRUE(reread.store.chapters[3].imageId);
}

// Swaps the file under an open document, then saves three times: declined, confirmed, and once
// more with nothing changed from outside. The save before the swap matters, because the version
// the window then knows is one it wrote itself.
TEST(ChapterEditorWindow, AsksBeforeSavingOverAFileRewrittenOnDisk)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    WindowUnderTest t(path);
    t.editor()->addChapterAction()->trigger();
    ASSERT_TRUE(t.save());

    // Another program writes new audio into the file while it is open.
    t.editor()->addChapterAction()->trigger();
    const QString other = dir.filePath(QStringLiteral("rewritten.mp3"));
    // Encodes four seconds of an 880 Hz tone into a separate file, so the episode is swapped in
    // one step and is never half written.
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=frequency=880:duration=4"), QStringLiteral("-c:a"),
                          QStringLiteral("libmp3lame"), other})
                  .exitCode,
              0);
    // QFile::rename does not replace an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    const QByteArray rewritten = TestSupport::readFile(path);

    // Declined: nothing is written, and the edits stay unsaved.
    EXPECT_FALSE(t.save());
    // The question names the file without its directory. The fake answers no until overwrite is
    // set below.
    EXPECT_EQ(t.prompts.overwriteQuestions, QStringList{QStringLiteral("episode.mp3")});
    EXPECT_EQ(t.prompts.overwriteKeepsAudio, QList<bool>{false}) << "a save of the document puts its audio back";
    EXPECT_EQ(TestSupport::readFile(path), rewritten);
    EXPECT_TRUE(t.window->isWindowModified());

    // Confirmed: the document is written.
    t.prompts.overwrite = true;
    EXPECT_TRUE(t.save());
    // Two in total: the one declined above and the one just confirmed.
    EXPECT_EQ(t.prompts.overwriteQuestions.size(), 2);
    // One chapter from the first save and one added before the swap; the declined save lost
    // neither.
    EXPECT_EQ(ChapterDocument::read(path).store.chapters.size(), 2);
    EXPECT_FALSE(t.window->isWindowModified());
    // The next save is over the version it wrote itself: no question.
    t.editor()->addChapterAction()->trigger();
    EXPECT_TRUE(t.save());
    EXPECT_EQ(t.prompts.overwriteQuestions.size(), 2);
}

// A file whose chapters an application keeps: the window follows the application's changes. Without
// unsaved edits it shows the application's chapters at once; with them it has them placed again by
// the application, keeps them unsaved and says the file changed. A file another program changed
// is asked about in words that say the application keeps that program's audio.
TEST(ChapterEditorWindow, AHostedDocumentFollowsTheApplicationsChangesAndKeepsUnsavedEdits)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    const QUuid welcome = QUuid::createUuid();
    const QUuid roses = QUuid::createUuid();
    // Stands for the application's own chapter list. The host's functions capture it by reference,
    // so it has to outlive the window, which is deleted at the end of the test.
    QList<HostedChapter> kept{{welcome, 0, QStringLiteral("Welcome"), std::nullopt},
                              {roses, 12000, QStringLiteral("Roses"), std::nullopt}};
    // Filled by host.watch with the window's callback; calling it plays the part of the
    // application announcing a change.
    std::function<void()> changed;
    QList<QStringList> replacedFrom;
    bool otherProgramChangedIt = false;
    ChapterListHost host;
    // A coroutine lambda reaches its captures through the lambda object, not through its own
    // frame, so the std::function holding it has to live until the task is done.
    host.load = [&]() -> QCoro::Task<std::optional<QList<HostedChapter>>> {
        const QList<HostedChapter> given = kept;
        co_return given;
    };
    // The store comes by value, so the coroutine has its own copy however long it runs. The stamp
    // says which version of the file the window expects to find.
    host.save = [&](ChapterStore store, std::optional<FileStamp> expected) -> QCoro::Task<std::optional<FileStamp>> {
        // Refuses once: std::exchange takes the flag down as it reads it, so the attempt after the
        // confirmed question goes through. A call without a stamp skips the check and leaves the
        // flag alone.
        if (expected && std::exchange(otherProgramChangedIt, false)) {
            throw cuemarkError(FileChangedOnDisk, QStringLiteral("changed"));
        }
        kept.clear();
        for (const CuemarkChapter& chapter : store.chapters) {
            kept.append({chapter.id, chapter.startMs, chapter.title, std::nullopt});
        }
        // The fake writes nothing into the MP3; it hands back the stamp of the file as it stands,
        // as a host does after writing.
        co_return FileStamp::of(path);
    };
    // Gets the window's unsaved chapters and returns them with new places. A start of 15000
    // becomes 11000, while one below 10000 stays.
    host.replaceEdits = [&](ChapterStore store) -> QCoro::Task<std::optional<QList<HostedChapter>>> {
        QStringList titles;
        QList<HostedChapter> placed;
        for (const CuemarkChapter& chapter : store.chapters) {
            titles.append(chapter.title);
            // The application moved everything after 10 s back by 4 s.
            placed.append({chapter.id, chapter.startMs >= 10000 ? chapter.startMs - 4000 : chapter.startMs,
                           chapter.title, std::nullopt});
        }
        // Keeps the titles of each call, so the test can tell both how often the window asked and
        // with what.
        replacedFrom.append(titles);
        co_return placed;
    };
    host.watch = [&](QObject*, std::function<void()> onChange) { changed = std::move(onChange); };

    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    EditorTest::FakePrompts prompts;
    QPointer<ChapterEditorWindow> window = new ChapterEditorWindow(
        {path, 0, host, {}}, {clipboard, dialogs, &prompts}, std::make_unique<Brindle::FakePlatformPlayer>());
    window->show();
    ASSERT_TRUE(spinUntil([&] { return window->isLoaded(); }));
    // The window must have registered by now; calling an empty std::function would throw.
    ASSERT_TRUE(changed);
    // Puts starts and titles into one string, so that a single comparison covers order, times and
    // names, and a failure prints them all.
    const auto shown = [&] {
        QStringList lines;
        for (const CuemarkChapter& chapter : window->binding()->store().chapters) {
            lines.append(QStringLiteral("%1 %2").arg(chapter.startMs).arg(chapter.title));
        }
        return lines.join(QStringLiteral("; "));
    };
    EXPECT_EQ(shown(), QStringLiteral("0 Welcome; 12000 Roses"));
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path)) << "the application saves onto the file as it is then";

    // Changed by the application, nothing unsaved: shown at once.
    kept[1] = {roses, 8000, QStringLiteral("Climbing roses"), std::nullopt};
    // No edits are pending, so the window takes the list from host.load, where the second chapter
    // is now at 8000.
    changed();
    ASSERT_TRUE(spinUntil([&] { return !window->isFollowing() && shown() == QStringLiteral("0 Welcome; 8000 Climbing roses"); }))
        << shown().toStdString();
    EXPECT_FALSE(window->binding()->isEdited());
    EXPECT_FALSE(window->changedNote()->isVisible());

    // Changed again under an unsaved rename: the rename stays, placed by the application.
    ASSERT_TRUE(window->editor()->chapterList()->listModel()->setData(
        window->editor()->chapterList()->listModel()->index(1, ChapterListModel::StartColumn), QStringLiteral("0:15")));
    // The edit gives the second chapter a new start: "0:15" is read as 15000 ms. The application's
    // list still has 8000, so the 11000 expected next can only come from this edit having gone
    // through replaceEdits.
    ASSERT_EQ(shown(), QStringLiteral("0 Welcome; 15000 Climbing roses"));
    changed();
    ASSERT_TRUE(spinUntil([&] { return !window->isFollowing() && shown() == QStringLiteral("0 Welcome; 11000 Climbing roses"); }))
        << shown().toStdString();
    // Exactly one call, holding the edited chapters. The earlier change, with nothing unsaved, did
    // not go through replaceEdits.
    EXPECT_EQ(replacedFrom, (QList<QStringList>{{QStringLiteral("Welcome"), QStringLiteral("Climbing roses")}}));
    EXPECT_TRUE(window->binding()->isEdited());
    EXPECT_TRUE(window->changedNote()->isVisible());
    EXPECT_TRUE(window->changedNote()->text().contains(QStringLiteral("episode.mp3")));

    // Another program changed it: asked, in words that say its audio stays.
    otherProgramChangedIt = true;
    prompts.overwrite = true;
    QSignalSpy saved(window.data(), &ChapterEditorWindow::saved);
    window->saveAction()->trigger();
    ASSERT_TRUE(spinUntil([&] { return saved.count() > 0; }));
    // True here, where the same question over an unhosted document gives false: the application
    // writes the chapters and leaves the other program's sound in place.
    EXPECT_EQ(prompts.overwriteKeepsAudio, QList<bool>{true});
    EXPECT_EQ(kept.size(), 2);
    // The save passes on the start that the application placed, not the 15000 that was typed.
    EXPECT_EQ(kept[1].startMs, 11000);
    EXPECT_FALSE(window->changedNote()->isVisible());
    // Deleted before the function ends, while the lists and flags that the host's functions refer
    // to still exist.
    delete window.data();
}

// The application replaces the file under a hosted window with a cut of it, whose sound differs
// (a swell instead of a steady tone); the window follows the new file, with and without unsaved
// edits: its timeline shows the new file's waveform, computed from that file, and the window at its
// least size keeps that size when it says that the file changed under the edits.
TEST(ChapterEditorWindow, AHostedDocumentFollowingANewFileDrawsItsWaveformAndKeepsTheWindowsSize)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with unsaved edits" : "without unsaved edits");
        QTemporaryDir dir;
        const QString path = episodeCopy(dir);
        const QUuid welcome = QUuid::createUuid();
        QList<HostedChapter> kept{{welcome, 0, QStringLiteral("Welcome"), std::nullopt}};
        std::function<void()> changed;
        ChapterListHost host;
        host.load = [&]() -> QCoro::Task<std::optional<QList<HostedChapter>>> {
            const QList<HostedChapter> given = kept;
            co_return given;
        };
        host.save = [&](ChapterStore, std::optional<FileStamp>) -> QCoro::Task<std::optional<FileStamp>> {
            co_return FileStamp::of(path);
        };
        // Returns the edits where they were, since this test is about the waveform and the
        // window's size, not about moved chapters.
        host.replaceEdits = [&](ChapterStore store) -> QCoro::Task<std::optional<QList<HostedChapter>>> {
            QList<HostedChapter> placed;
            for (const CuemarkChapter& chapter : store.chapters) {
                placed.append({chapter.id, chapter.startMs, chapter.title, std::nullopt});
            }
            co_return placed;
        };
        host.watch = [&](QObject*, std::function<void()> onChange) { changed = std::move(onChange); };

        TestSupport::FakeClipboard clipboard;
        TestSupport::FakeFileDialogs dialogs;
        EditorTest::FakePrompts prompts;
        QPointer<ChapterEditorWindow> window = new ChapterEditorWindow(
            {path, 0, host, {}}, {clipboard, dialogs, &prompts}, std::make_unique<Brindle::FakePlatformPlayer>());
        // As small as it goes, as on a laptop's screen, where it cannot grow.
        window->resize(window->minimumSizeHint());
        window->show();
        // The player belongs to the editor's model, so the reference holds only while the window
        // lives. The same player is read before and after the file changes.
        const Brindle::MediaPlayer& player = *window->editor()->model()->player();
        ASSERT_TRUE(spinUntil([&] { return window->isLoaded() && !player.waveform().empty(); }));
        // A copy, since the player's own list is replaced when the new file is read.
        const std::vector<float> before = player.waveform();
        // Taken once the window is shown and loaded, without the note; the size at the end is held
        // against it.
        const QSize size = window->size();
        if (edited) {
            window->editor()->addChapterAction()->trigger();
            ASSERT_TRUE(window->binding()->isEdited());
        }

        // The cut, written beside the file and put in its place, as the application writes files.
        const QString cut = dir.filePath(QStringLiteral("cut.mp3"));
        // A 330 Hz sine whose loudness grows with time: silent at 0 s, half strength at 6 s and
        // full at 12 s. Its peaks rise along the file, where a steady tone's stay level.
        ASSERT_EQ(
            runProcess(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("aevalsrc=sin(2*PI*330*t)*t/12:d=12"),
                        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), cut})
                .exitCode,
            0);
        // The old file is moved aside first, because QFile::rename would not put the cut over an
        // existing name.
        ASSERT_TRUE(
            QFile::rename(dir.filePath(QStringLiteral("episode.mp3")), dir.filePath(QStringLiteral("old.mp3"))));
        ASSERT_TRUE(QFile::rename(cut, path));
        // Computed here straight from the new file, as the measure for what the player should come
        // to hold.
        const std::vector<float> cutPeaks = Brindle::WaveformService::computePeaks(path);
        ASSERT_FALSE(cutPeaks.empty());
        // If both files had the same peaks, the wait below would also pass with the old waveform
        // still in place.
        ASSERT_NE(cutPeaks, before);

        changed();
        ASSERT_TRUE(spinUntil([&] { return !window->isFollowing(); }));
        // The peaks may come after the window has finished following, so they get a wait of their
        // own.
        EXPECT_TRUE(spinUntil([&] { return player.waveform() == cutPeaks; }))
            << "the timeline shows " << player.waveform().size() << " bars of "
            << (player.waveform() == before ? "the old file" : "no file");
        // Holding the right peaks does not yet mean they are drawn, so the view's drawing commands
        // are searched for a bars layer with something in it.
        const auto bars = window->editor()->playerView()->waveform()->drawing();
        EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](const Brindle::WaveformDrawing::Command& command) {
            return command.layer == Brindle::WaveformDrawing::Layer::Bars && !command.bars.isEmpty();
        })) << "the timeline draws no bars";
        // The application tells of the same file again (its chapters rewritten, then written into
        // it): each time the window opens it again, and its waveform is still drawn.
        for (int again = 1; again <= 2; ++again) {
            SCOPED_TRACE(again);
            changed();
            ASSERT_TRUE(spinUntil([&] { return !window->isFollowing(); }));
            EXPECT_TRUE(spinUntil([&] { return player.waveform() == cutPeaks; }))
                << "the timeline shows " << player.waveform().size() << " bars";
        }
        // The note that says so takes its room from the chapters, not from beyond the window.
        EXPECT_EQ(window->changedNote()->isVisible(), edited);
        // Lets the layout take in the note before sizes are compared.
        EditorTest::settle();
        EXPECT_EQ(window->size(), size);
        // The window stands at its least size, so a note that raised this height would push the
        // window to grow.
        EXPECT_EQ(window->minimumSizeHint().height(), size.height());
        const QLabel& note = *window->changedNote();
        // Wrapped text needs more height the narrower it is; a label lower than heightForWidth
        // would lose its last lines.
        EXPECT_GE(note.height(), note.heightForWidth(note.width())) << "the note is cut off";
        delete window.data();
    }
}

// The last chapter has no following start to end at, so its end comes from the media's length. A
// save that ran before that length was known would write a wrong end, which is why this one is
// triggered from the loaded signal itself.
TEST(ChapterEditorWindow, SavingAsSoonAsTheWindowTakesInputKeepsTheLastChapterEnd)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    // The sound's length, as the window measures the media.
    const double duration = TestSupport::decodedAudio(path).length;
    // Tags the file before the window opens it, with chapters at 0 and 10000 ms, so the save has a
    // last chapter whose end can be compared.
    ChapterDocument tagged;
    tagged.store = ChapterLoader::load(TestSupport::readFile(path), duration);
    tagged.store.replaceChapters(parseChapterText(QStringLiteral("0:00 Intro\n0:10 Outro")));
    tagged.write(path);
    const qint64 endMs = qint64(std::trunc(duration * 1000));

    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    EditorTest::FakePrompts prompts;
    // Built by hand because WindowUnderTest returns only after loading and settling, which is too
    // late for this test.
    const QPointer<ChapterEditorWindow> window =
        new ChapterEditorWindow({path, 0}, {clipboard, dialogs, &prompts}, std::make_unique<Brindle::FakePlatformPlayer>());
    // Ctrl+S the moment the window says it is ready, before anything else had a turn.
    QObject::connect(window.data(), &ChapterEditorWindow::loaded, window.data(),
                     [&] { window->saveAction()->trigger(); });
    QSignalSpy saved(window.data(), &ChapterEditorWindow::saved);
    window->show();
    // Also stops at an alert, so a failed save shows its message instead of only a timeout.
    ASSERT_TRUE(spinUntil([&] { return saved.count() > 0 || !prompts.alerts.isEmpty(); }));
    EXPECT_TRUE(prompts.alerts.isEmpty()) << prompts.alerts.join(QStringLiteral("; ")).toStdString();
    delete window.data();

    const QJsonArray chapters = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path)
                                    .value(QStringLiteral("chapters"))
                                    .toArray();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].toObject().value(QStringLiteral("end")).toInteger(), endMs);
}

// Clicks "Add Chapter" before loading has finished. Refusing the click and keeping the chapter are
// both fine; what must not happen is that loading replaces the store and the new chapter vanishes.
TEST(ChapterEditorWindow, AnEditBeforeTheWindowIsReadyIsNeverDroppedSilently)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    EditorTest::FakePrompts prompts;
    const QPointer<ChapterEditorWindow> window =
        new ChapterEditorWindow({path, 0}, {clipboard, dialogs, &prompts}, std::make_unique<Brindle::FakePlatformPlayer>());
    window->show();
    // The toolbar's "Add Chapter" is clicked while the file is still being read.
    auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("chapterToolbar"));
    ASSERT_TRUE(toolbar);
    QWidget* button = toolbar->widgetForAction(window->editor()->addChapterAction());
    ASSERT_TRUE(button);
    // A real click on the button, so that a disabled one ignores it as it would for a user.
    QTest::mouseClick(button, Qt::LeftButton);
    // 1 if the click was taken and 0 if it was refused, as the fresh copy has no chapters. The
    // number has to be the same once loading is done.
    const qsizetype chaptersAfterClick = window->binding()->store().chapters.size();
    ASSERT_TRUE(spinUntil([&] { return window->isLoaded(); }));
    // Either the click was refused, or the chapter it added is still there.
    EXPECT_EQ(window->binding()->store().chapters.size(), chaptersAfterClick);
    delete window.data();
}

// Covers the clipboard in both directions and what Reset goes back to: the last pasted chapters,
// or none if nothing was pasted.
TEST(ChapterEditorWindow, CopiesResetsAndReportsPasteErrors)
{
    QTemporaryDir dir;
    WindowUnderTest t(episodeCopy(dir));
    MainChapterEditorView* editor = t.editor();
    EXPECT_FALSE(editor->copyChaptersAction()->isEnabled());
    EXPECT_FALSE(editor->resetChaptersAction()->isEnabled());
    EXPECT_TRUE(editor->chapterList()->showsEmptyState());

    // Text without a chapter line: the alert, and nothing changes.
    t.clipboard.setText(QStringLiteral("hello"));
    editor->pasteChaptersAction()->trigger();
    EditorTest::settle();
    EXPECT_EQ(t.prompts.alerts, QStringList{QStringLiteral("Error: No valid YouTube chapters found in clipboard.")});
    EXPECT_FALSE(editor->model()->error()); // dismissed
    EXPECT_TRUE(t.store().chapters.isEmpty());
    // A second turn, to show that the dismissed error does not bring up its alert again.
    EditorTest::settle();
    EXPECT_EQ(t.prompts.alerts.size(), 1);

    // Three ways of writing a line: the time in brackets, a dash before the title, and a time with
    // hours.
    t.clipboard.setText(QStringLiteral("[0:00] Intro\n1:05 - Part two\n1:02:03 Late"));
    editor->pasteChaptersAction()->trigger();
    ASSERT_TRUE(editor->copyChaptersAction()->isEnabled());
    editor->copyChaptersAction()->trigger();
    // Copying writes one form whatever was pasted: brackets and dash are gone, parts have two
    // digits, and hours appear only where there are some. 1:05 comes out as 01:05 and 1:02:03 as
    // 01:02:03.
    EXPECT_EQ(t.clipboard.text(), QStringLiteral("00:00 Intro\n01:05 Part two\n01:02:03 Late"));

    // Reset goes back to the pasted chapters after edits.
    auto* rows = editor->chapterList()->listModel();
    rows->setData(rows->index(0, ChapterListModel::TitleColumn), QStringLiteral("Renamed"));
    editor->addChapterAction()->trigger();
    editor->resetChaptersAction()->trigger();
    // Both edits are undone: the first title is back and the added chapter is gone.
    EXPECT_EQ(t.titles(), (QStringList{QStringLiteral("Intro"), QStringLiteral("Part two"), QStringLiteral("Late")}));

    // A store with chapters but nothing pasted resets to no chapters.
    WindowUnderTest other(episodeCopy(dir, QStringLiteral("other.mp3")));
    other.editor()->addChapterAction()->trigger();
    ASSERT_TRUE(other.editor()->resetChaptersAction()->isEnabled());
    other.editor()->resetChaptersAction()->trigger();
    EXPECT_TRUE(other.store().chapters.isEmpty());
    // With no chapters left there is nothing to reset, so the action is off again.
    EXPECT_FALSE(other.editor()->resetChaptersAction()->isEnabled());
}

// Runs the three answers to the closing question, looking at whether the window goes, what the
// file then holds, and whether the path still counts as having unsaved edits.
TEST(ChapterEditorWindow, ClosingWithUnsavedEditsAsks)
{
    using Choice = ChapterEditorPrompts::CloseChoice;
    const struct {
        const char* name;
        Choice choice;
        bool closes;
        int chaptersInFile;
    } cases[] = {
        {"cancel", Choice::Cancel, false, 0},
        {"don't save", Choice::DontSave, true, 0},
        {"save", Choice::Save, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = episodeCopy(dir);
        WindowUnderTest t(path);
        // Nothing edited: no question.
        {
            WindowUnderTest clean(episodeCopy(dir, QStringLiteral("clean.mp3")));
            clean.window->close();
            // A window that closes deletes itself, which clears the QPointer; the fixture's
            // destructor then has nothing left to delete.
            EXPECT_TRUE(spinUntil([&] { return clean.window.isNull(); }));
            EXPECT_TRUE(clean.prompts.closeQuestions.isEmpty());
        }
        t.editor()->addChapterAction()->trigger();
        // The answer is set before the action, because the question is asked and answered within
        // trigger().
        t.prompts.closeChoice = c.choice;
        t.window->closeAction()->trigger();
        EXPECT_EQ(t.prompts.closeQuestions, QStringList{QStringLiteral("episode.mp3")});
        // A window that should close gets up to a minute, since it may have to save first. One
        // that should stay is watched for half a second, so the cancel case expects the wait to
        // run out.
        EXPECT_EQ(spinUntil([&] { return t.window.isNull(); }, c.closes ? 60000 : 500), c.closes);
        EXPECT_EQ(ChapterDocument::read(path).store.chapters.size(), c.chaptersInFile);
        // Saving and discarding both take the path off the list of unsaved edits; after a cancel
        // it stays there.
        EXPECT_EQ(UnsavedEdits::hasUnsavedEdits(path), !c.closes);
    }
}

// Save As carries the window over to the new path, while Duplicate writes a copy and leaves the
// window where it is. Both start from unsaved edits, and the files are read back to see which of
// them received the chapters.
TEST(ChapterEditorWindow, SaveAsMovesTheDocumentAndDuplicateMakesACopy)
{
    QTemporaryDir dir;
    const QString path = episodeCopy(dir);
    WindowUnderTest t(path, 3, QStringLiteral("Roses — Cuemark"));
    // A title passed in replaces the file name until Save As gives the document a new file.
    EXPECT_EQ(t.window->windowTitle(), QStringLiteral("Roses — Cuemark[*]"));
    t.editor()->addChapterAction()->trigger();

    // Save As: the suffix is added, the window follows the new file (and is named after it, no
    // longer after what the old one held) and the player reloads it.
    t.dialogs.queueReply({dir.filePath(QStringLiteral("renamed"))});
    QSignalSpy saved(t.window.data(), &ChapterEditorWindow::saved);
    t.window->saveAsAction()->trigger();
    ASSERT_TRUE(spinUntil([&] { return saved.count() == 1; }));
    const QString renamed = dir.filePath(QStringLiteral("renamed.mp3"));
    EXPECT_EQ(t.window->filePath(), renamed);
    EXPECT_EQ(t.window->windowTitle(), QStringLiteral("renamed.mp3[*]"));
    EXPECT_FALSE(t.window->isWindowModified());
    ASSERT_TRUE(spinUntil([&] { return t.fake->itemUrl() == QUrl::fromLocalFile(renamed); }));
    // The last seek puts the reloaded player back at the 3 s the window was opened with.
    EXPECT_EQ(t.fake->seeks.back().time, 3);
    EXPECT_EQ(ChapterDocument::read(renamed).store.chapters.size(), 1);
    // The edits went to the new file alone; the one first opened still has no chapters.
    EXPECT_EQ(ChapterDocument::read(path).store.chapters.size(), 0);

    // Duplicate: a copy with the unsaved edits, opened elsewhere; this window stays.
    t.editor()->addChapterAction()->trigger();
    const QString copy = dir.filePath(QStringLiteral("renamed copy.mp3"));
    t.dialogs.queueReply({copy});
    QSignalSpy opened(t.window.data(), &ChapterEditorWindow::openRequested);
    t.window->duplicateAction()->trigger();
    ASSERT_TRUE(spinUntil([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.front().at(0).toString(), copy);
    EXPECT_EQ(opened.front().at(1).toDouble(), 3);
    // The suggestion is built from the current name, renamed.mp3, and so follows the earlier Save
    // As.
    EXPECT_EQ(t.dialogs.requests.back().suggestedName, QStringLiteral("renamed copy.mp3"));
    // The saved chapter and the one added since. The latter is still unsaved in this window, which
    // is why it stays modified.
    EXPECT_EQ(ChapterDocument::read(copy).store.chapters.size(), 2);
    EXPECT_EQ(t.window->filePath(), renamed);
    EXPECT_TRUE(t.window->isWindowModified());

    // Open… asks for another file for the application to open.
    t.dialogs.queueReply({path});
    t.window->openAction()->trigger();
    // No wait is needed: the request goes out within trigger(), and it is the second one after
    // Duplicate's.
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened.back().at(0).toString(), path);
}

// Checks the file commands against the desktop's standard keys, then that no two actions of the
// window claim the same key, since Qt treats such a shortcut as ambiguous and triggers neither
// action.
TEST(ChapterEditorWindow, TakesTheDesktopsKeysForItsFileCommandsAndNoKeyTwice)
{
    QTemporaryDir dir;
    WindowUnderTest t(episodeCopy(dir));
    // Ctrl+Shift+S is Save As on a Linux desktop, never Duplicate.
    EXPECT_TRUE(t.window->saveAsAction()->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Shift+S"))));
    EXPECT_FALSE(t.window->duplicateAction()->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Shift+S"))));
    EXPECT_FALSE(t.window->duplicateAction()->shortcut().isEmpty());
    const std::pair<QAction*, QKeySequence::StandardKey> standard[] = {
        {t.window->openAction(), QKeySequence::Open},
        {t.window->saveAction(), QKeySequence::Save},
        {t.window->closeAction(), QKeySequence::Close},
    };
    for (const auto& [action, key] : standard) {
        // Compares the whole list, as a desktop can bind several keys to one command.
        EXPECT_EQ(action->shortcuts(), QKeySequence::keyBindings(key)) << action->text().toStdString();
    }
    // Maps a key to the text of the action that has it, so a clash can name both.
    QHash<QKeySequence, QString> owners;
    // findChildren searches at every depth, so actions of nested views are included.
    for (const QAction* action : t.window->findChildren<QAction*>()) {
        for (const QKeySequence& keys : action->shortcuts()) {
            EXPECT_FALSE(owners.contains(keys)) << keys.toString().toStdString() << " is "
                                                << owners.value(keys).toStdString() << " and "
                                                << action->text().toStdString();
            owners.insert(keys, action->text());
        }
    }
    // The settings view lists what the actions carry.
    QHash<QString, QString> listed;
    for (const auto& row : CuemarkSettingsView::shortcutRows()) {
        listed.insert(row.title, row.keys);
    }
    // Native text, the form in which the settings view lists its keys.
    const auto keysOf = [](const QAction* action) { return action->shortcut().toString(QKeySequence::NativeText); };
    EXPECT_EQ(listed.value(QStringLiteral("Duplicate")), keysOf(t.window->duplicateAction()));
    EXPECT_EQ(listed.value(QStringLiteral("Open…")), keysOf(t.window->openAction()));
    EXPECT_EQ(listed.value(QStringLiteral("Save")), keysOf(t.window->saveAction()));
    EXPECT_EQ(listed.value(QStringLiteral("Close Window")), keysOf(t.window->closeAction()));
}

// The name is typed without a suffix, so the file that would be replaced is known only after
// ".mp3" is added, and the window has to ask about it itself. One run agrees and one declines.
TEST(ChapterEditorWindow, AsksBeforeReplacingAFileNamedOnlyOnceTheSuffixIsAdded)
{
    // The save panel asks about "other" as typed; "other.mp3" is the file the save would replace.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("other.mp3"));
        // Plain text will do, since the declined run only compares the bytes.
        TestSupport::writeFile(existing, QByteArrayLiteral("another episode"));
        WindowUnderTest t(episodeCopy(dir));
        t.editor()->addChapterAction()->trigger();
        t.prompts.replace = replace;
        t.dialogs.queueReply({dir.filePath(QStringLiteral("other"))});
        QSignalSpy saved(t.window.data(), &ChapterEditorWindow::saved);
        t.window->saveAsAction()->trigger();
        EXPECT_EQ(t.prompts.replaceQuestions, QStringList{QStringLiteral("other.mp3")});
        if (replace) {
            ASSERT_TRUE(spinUntil([&] { return saved.count() == 1; }));
            EXPECT_EQ(ChapterDocument::read(existing).store.chapters.size(), 1);
        } else {
            // Gives a save that should not happen the chance to show itself before the count is
            // read.
            EditorTest::settle();
            EXPECT_EQ(saved.count(), 0);
            EXPECT_EQ(TestSupport::readFile(existing), QByteArrayLiteral("another episode"));
            EXPECT_EQ(t.window->filePath(), dir.filePath(QStringLiteral("episode.mp3")));
        }
    }
}

// Compares the whole list in order, so a row added, moved or reworded has to be changed here too.
TEST(CuemarkSettingsView, ListsTheKeysOfTheEditor)
{
    CuemarkSettingsView view;
    EXPECT_EQ(view.size(), QSize(400, 320));
    QStringList rows;
    for (const auto& row : CuemarkSettingsView::shortcutRows()) {
        rows << row.title + QLatin1Char('=') + row.keys;
    }
    // The key for closing differs between desktops and may have several bindings, so the first one
    // is looked up instead of written out. value(0) gives an empty sequence if there is none.
    const QString close = QKeySequence::keyBindings(QKeySequence::Close).value(0).toString(QKeySequence::NativeText);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Play / Pause=Space"), QStringLiteral("Add Chapter at Playhead=Ctrl+K"),
                                 QStringLiteral("Duplicate=Ctrl+Shift+D"), QStringLiteral("Open…=Ctrl+O"),
                                 QStringLiteral("Save=Ctrl+S"), QStringLiteral("Close Window=") + close}));
}
