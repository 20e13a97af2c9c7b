// A recording whose own tag carries more chapters than one table of contents can name (ffmpeg
// writes them all in one table, its one-byte count running over), imported as the person's own
// file and taken to the chapter editor: every chapter shows, and saving keeps every chapter.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"

#include <QTreeView>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadManyChapters : public RoadTest, public ::testing::WithParamInterface<int> {
protected:
    // An MP3 of `count` chapters of a second each over as many seconds of tone, made by ffmpeg
    // from a metadata file as a person's tools make one.
    QString recordingWithChapters(int count)
    {
        QString metadata = QStringLiteral(";FFMETADATA1\n");
        for (int n = 0; n < count; ++n) {
            metadata += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=Part %3\n")
                            .arg(n * 1000)
                            .arg((n + 1) * 1000)
                            .arg(n + 1);
        }
        const QString metadataPath = scratch.filePath(QStringLiteral("chapters.txt"));
        QFile file(metadataPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(metadata.toUtf8());
        file.close();
        const QString mp3 = scratch.filePath(QStringLiteral("Many Chapters.mp3"));
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                       QStringLiteral("error"),
                                       QStringLiteral("-y"),
                                       QStringLiteral("-f"),
                                       QStringLiteral("lavfi"),
                                       QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(count),
                                       QStringLiteral("-i"),
                                       metadataPath,
                                       QStringLiteral("-map"),
                                       QStringLiteral("0"),
                                       QStringLiteral("-map_chapters"),
                                       QStringLiteral("1"),
                                       QStringLiteral("-id3v2_version"),
                                       QStringLiteral("3"),
                                       QStringLiteral("-c:a"),
                                       QStringLiteral("libmp3lame"),
                                       QStringLiteral("-b:a"),
                                       QStringLiteral("32k"),
                                       mp3});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return mp3;
    }
};

// Every chapter of the file shows as a row of the chapter editor, in order; after a title is
// changed and saved, ffprobe and mutagen still read every chapter from the file, the changed
// title included.
TEST_P(RoadManyChapters, TheChapterEditorShowsAndSavesEveryChapterOfTheFile)
{
    const int count = GetParam();
    const QString recording = recordingWithChapters(count);
    ASSERT_EQ(RoadFixture::ffprobeChapterArray(recording).size(), count);
    Episode* episode = importAndSelect(recording);
    ASSERT_NE(episode, nullptr);
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();

    QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
    QPointer<Cuemark::ChapterEditorWindow> editor =
        openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
    editor->show();
    settle();
    QTreeView& rows = *editor->editor()->chapterList()->rows();
    ASSERT_EQ(rows.model()->rowCount(), count);
    const QList<Cuemark::CuemarkChapter>& shown = editor->binding()->store().chapters;
    EXPECT_EQ(shown.first().title, QStringLiteral("Part 1"));
    EXPECT_EQ(shown.last().title, QStringLiteral("Part %1").arg(count));
    EXPECT_EQ(shown.last().startMs, qint64(count - 1) * 1000);

    editor->binding()->edit(
        [](Cuemark::ChapterStore& store) { store.chapters.last().title = QStringLiteral("Outro"); });
    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return saved; }));
    ASSERT_TRUE(runUntil([&] { return processingIdle(episode->id()); }));
    editor->close();

    const QJsonArray written = RoadFixture::ffprobeChapterArray(audio);
    ASSERT_EQ(written.size(), count);
    EXPECT_EQ(RoadFixture::mutagenChapterArray(audio).size(), count);
    EXPECT_EQ(written.first().toObject()[QStringLiteral("tags")].toObject()[QStringLiteral("title")].toString(),
              QStringLiteral("Part 1"));
    EXPECT_EQ(written.last().toObject()[QStringLiteral("tags")].toObject()[QStringLiteral("title")].toString(),
              QStringLiteral("Outro"));
}

// Past one table's 255 names, where the count byte runs over to nothing (256) and to a small
// number (300, 1000), and the thousands a long recording may carry.
INSTANTIATE_TEST_SUITE_P(Counts, RoadManyChapters, ::testing::Values(256, 300, 1000, 5000));
