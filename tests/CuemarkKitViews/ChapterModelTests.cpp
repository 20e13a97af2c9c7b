// The editor model: opening a file into the player and a store, the chapter at the playhead,
// and chapters pasted from the clipboard.
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/Views/ChapterModel.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "EditorTestSupport.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Cuemark;

namespace {

// A chapter model alone, with no view or store binding, so results are read from the model and
// from the fake player. As the model takes ownership of the player, fake is a borrowed pointer
// that lasts no longer than model.
struct ModelUnderTest {
    TestSupport::FakeClipboard clipboard;
    Brindle::FakePlatformPlayer* fake = nullptr;
    std::unique_ptr<ChapterModel> model;

    ModelUnderTest()
    {
        auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
        fake = platform.get();
        model = std::make_unique<ChapterModel>(clipboard, std::move(platform));
    }
};

// Sets the start and leaves the id as constructed. The current-chapter test needs those ids to
// differ, since it tells two chapters with the same start apart by id alone.
CuemarkChapter at(qint64 startMs)
{
    CuemarkChapter chapter;
    chapter.startMs = startMs;
    return chapter;
}

} // namespace

TEST(ChapterModel, OpensAFileIntoThePlayerAndAStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    // Works on a copy, which gives the file the name checked below and leaves the shared fixture
    // alone.
    ASSERT_TRUE(QFile::copy(EditorTest::toneMp3(), path));
    ModelUnderTest t;
    EXPECT_TRUE(t.model->inspectorVisible());

    // No file: nothing happens.
    EXPECT_FALSE(TestSupport::await(t.model->open(std::nullopt, 0)));
    EXPECT_FALSE(t.model->sourceURL());

    const QUrl url = QUrl::fromLocalFile(path);
    const std::optional<ChapterStore> store = TestSupport::await(t.model->open(url, 12.5));
    ASSERT_TRUE(store);
    // The tone lasts 20 seconds, but MP3 audio comes in whole frames, so the length is compared
    // with some slack.
    EXPECT_NEAR(store->duration, 20, 0.1);
    // The store keeps the complete bytes of the file, not just its audio.
    EXPECT_EQ(store->originalData, TestSupport::readFile(path));
    EXPECT_EQ(t.model->filename(), QStringLiteral("episode.mp3"));
    EXPECT_EQ(t.fake->itemUrl(), url);
    // The player starts at the saved position.
    ASSERT_FALSE(t.fake->seeks.empty());
    EXPECT_EQ(t.fake->seeks.back().time, 12.5);

    // The same file again: nothing, and the pasted text survives.
    t.clipboard.setText(QStringLiteral("0:00 Intro"));
    ASSERT_TRUE(t.model->pasteChapters());
    // Counted before the second open, whose position of 3 seconds must not move the player.
    const size_t seeks = t.fake->seeks.size();
    EXPECT_FALSE(TestSupport::await(t.model->open(url, 3)));
    EXPECT_EQ(t.fake->seeks.size(), seeks);
    EXPECT_TRUE(t.model->youtubeSource());
}

TEST(ChapterModel, AFileThatCannotBeReadIsReportedAndStaysNamed)
{
    QTemporaryDir dir;
    // One model serves all the cases, so each later one starts with the error and the file name of
    // the case before.
    ModelUnderTest t;
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("missing.mp3"))},
        {"a folder", dir.path()},
        {"no media", dir.filePath(QStringLiteral("notes.mp3"))},
    };
    // Has the suffix of an MP3 but no audio, so it can be read and fails only when its content is
    // examined.
    TestSupport::writeFile(dir.filePath(QStringLiteral("notes.mp3")), "plain words, no audio");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy in each round counts from zero, so signals of earlier cases do not help this
        // one.
        QSignalSpy errors(t.model.get(), &ChapterModel::errorChanged);
        const QUrl url = QUrl::fromLocalFile(c.path);
        EXPECT_FALSE(TestSupport::await(t.model->open(url, 0)));
        ASSERT_TRUE(t.model->error());
        EXPECT_FALSE(t.model->error()->message().isEmpty());
        // The failed file remains the source, which is how the second open below finds it
        // unchanged and does nothing.
        EXPECT_EQ(t.model->sourceURL(), url);
        EXPECT_EQ(t.model->filename(), QFileInfo(c.path).fileName());
        // A second open of the failed file does nothing until another file was opened.
        EXPECT_FALSE(TestSupport::await(t.model->open(url, 0)));
        EXPECT_GE(errors.count(), 2); // cleared, then set
    }
}

TEST(ChapterModel, TheCurrentChapterIsTheLastThatHasStarted)
{
    ModelUnderTest t;
    // Two chapters share the start 60'000 to settle the tie: the later one in the list is current,
    // and the earlier one never is.
    const QList<CuemarkChapter> chapters{at(0), at(60'000), at(60'000), at(120'000)};
    // Nothing loaded: no chapter is current.
    t.fake->tick(61);
    EXPECT_FALSE(t.model->currentChapterId(chapters));

    // Loads straight into the player instead of through open(), so no file has to exist or be
    // read.
    t.model->player()->load(QUrl::fromLocalFile(QStringLiteral("/media/episode.mp3")), std::nullopt, false, 0);
    t.fake->setItemDuration(300);
    EditorTest::settle();
    // Playheads are in seconds and starts in milliseconds. 59.999 is 59'999 ms and still in the
    // first chapter; 60.0 reaches both chapters at 60'000. 119.9994 is 119'999.4 ms, which must
    // not be rounded up to the start at 120'000.
    const struct {
        double playhead;
        int current; // -1: none
    } cases[] = {{0, 0}, {59.999, 0}, {60.0, 2}, {119.9994, 2}, {120, 3}, {299, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playhead);
        t.fake->tick(c.playhead);
        EditorTest::settle();
        // Asks about every chapter, so a second one wrongly taken as current fails too.
        for (int i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(t.model->isCurrentChapter(chapters[i].id, chapters), i == c.current) << i;
        }
    }
    // Before the first chapter's start, none is current.
    t.fake->tick(9.5);
    EditorTest::settle();
    // 9.5 seconds is 9'500 ms, short of the single start at 10'000.
    EXPECT_FALSE(t.model->currentChapterId({at(10'000)}));
}

TEST(ChapterModel, PastesChaptersFromTheClipboard)
{
    ModelUnderTest t;
    QSignalSpy errors(t.model.get(), &ChapterModel::errorChanged);
    // No text on the clipboard: nothing, and no error.
    EXPECT_FALSE(t.model->pasteChapters());
    // An empty clipboard is passed over silently, unlike text without chapters further down, which
    // sets an error.
    EXPECT_EQ(errors.count(), 0);

    t.clipboard.setText(QStringLiteral("0:00 Intro\n1:30 Main part"));
    const auto chapters = t.model->pasteChapters();
    ASSERT_TRUE(chapters);
    ASSERT_EQ(chapters->size(), 2);
    // 1:30 is 90 seconds, or 90'000 ms.
    EXPECT_EQ((*chapters)[1].startMs, 90'000);
    // The source is the pasted text as it was, not a list rebuilt from the parsed chapters.
    EXPECT_EQ(t.model->youtubeSource(), QStringLiteral("0:00 Intro\n1:30 Main part"));

    // Has no time in it, so no chapter can be made from it.
    t.clipboard.setText(QStringLiteral("hello"));
    EXPECT_FALSE(t.model->pasteChapters());
    ASSERT_TRUE(t.model->error());
    EXPECT_EQ(t.model->error()->domain(), kCuemarkDomain);
    EXPECT_EQ(t.model->error()->code(), 0);
    EXPECT_EQ(t.model->error()->message(), QStringLiteral("No valid YouTube chapters found in clipboard."));
    // The last text that gave chapters stays.
    EXPECT_EQ(t.model->youtubeSource(), QStringLiteral("0:00 Intro\n1:30 Main part"));
}
