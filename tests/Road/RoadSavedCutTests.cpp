// A cut the person saves in the cut editor while the episode's processing still runs is made once
// the processing is done with the file, whatever the processing wrote into the file meanwhile; a
// cut that cannot be made is told in the editor and in Downloads & Processing, and saving again
// makes it.
#include "RoadFixture.h"

#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Wavelore;
using RoadFixture::RoadTest;
using RoadFixture::silences;

class RoadSavedCut : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        preferences.setHasCompletedOnboarding(true);
        // The segment database marks the silent read as a sponsor.
        segmentAnswer = RoadFixture::databaseAnswer({{"garden-sponsor", "sponsor", 10.0, 20.0}});
        answerSegmentLookups();
        speech.script = {{QStringLiteral("welcome to the garden"), 0, 2}, {QStringLiteral("now the roses"), 30, 32}};
    }

    // A minute of a tone whose 10–20 s are silent (the sponsor read), encoded by lame as a person's
    // recorder does.
    QString lameRecording()
    {
        const QString wav = work.filePath(QStringLiteral("garden.wav"));
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=60"), QStringLiteral("-af"),
             QStringLiteral("volume=enable='between(t,10,20)':volume=0"), QStringLiteral("-ar"),
             QStringLiteral("44100"), wav});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QString mp3 = work.filePath(QStringLiteral("Garden Hour.mp3"));
        const auto encoded = TestSupport::runProcess(
            QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"), wav, mp3});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        return mp3;
    }

    // Imports the recording through Ctrl+I and selects its episode at once. The import starts its
    // processing by itself; the recogniser holds at the end of the audio, so the run is caught
    // while the pane reads "Transcribing..." however slowly the machine goes.
    void importHeldInTranscription()
    {
        speech.hold = true;
        startProgram();
        importThroughFileChooser({lameRecording()});
        ASSERT_EQ(episodes().size(), 1u);
        Episode* episode = episodes().front();
        id = episode->id();
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        ASSERT_TRUE(runUntil([&] { return program->processor().activeTranscribers().contains(id); }));
        settle();
        QPushButton* transcript = mainWindow()->episodePane().toolButton(kTranscriptWindowID);
        ASSERT_NE(transcript, nullptr);
        ASSERT_EQ(transcript->text(), QStringLiteral("Transcribing..."));
    }

    // Opens the cut editor from the pane, loads the database's segments for the video typed into
    // its link field, and saves.
    void loadSegmentsAndSave()
    {
        editor = openCutEditorFromPane();
        ASSERT_NE(editor, nullptr);
        Snipwise::ActionBar& bar = *editor->actionBar();
        QTest::keyClicks(bar.linkField(), QStringLiteral("GardenHour1"));
        ASSERT_TRUE(bar.loadButton()->isEnabled());
        bar.loadButton()->click();
        ASSERT_TRUE(runUntil([&] { return !editor->model()->isFetching() && !editor->model()->segments().isEmpty(); }));
        ASSERT_EQ(editor->model()->cutRangesInFile(), (Snipwise::TimeRanges{{10, 20}}));
        save();
    }

    void save()
    {
        ASSERT_TRUE(editor->actionBar()->exportButton()->isEnabled());
        editor->actionBar()->exportButton()->click();
        ASSERT_TRUE(runUntil([&] { return !editor->model()->isExporting(); }));
    }

    QString audioPath() { return app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile(); }

    // The cut copies the editor handed over and the program has not yet taken (named by a UUID).
    QStringList waitingCuts()
    {
        static const QRegularExpression uuidName(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.mp3$"));
        return QDir(QFileInfo(audioPath()).absolutePath()).entryList(QDir::Files).filter(uuidName);
    }

    // Lets the held transcription end, and waits until the run and the saved cut's turn after it
    // are over: nobody holds the episode and no handed-over copy waits for it.
    void letTheRunEnd()
    {
        ASSERT_TRUE(program->processor().processingEpisodeIDs().contains(id)) << "the run still held the file";
        ASSERT_EQ(waitingCuts().size(), 1) << "the saved cut waits for its turn";
        speech.hold = false;
        ASSERT_TRUE(runUntil([&] { return waitingCuts().isEmpty() && processingIdle(id); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    // The episode's sound lost the sponsor read (10–20 s) and nothing else, as ffprobe and
    // silencedetect hear it.
    void expectTheSoundCut()
    {
        EXPECT_NEAR(TestSupport::ffprobeDuration(audioPath()), 50.0, 0.1);
        EXPECT_TRUE(silences(audioPath()).isEmpty()) << "the silent sponsor read is still in the sound";
    }

    // The status line above the editor's segments, as the person reads it.
    QString shownStatus() const
    {
        const QLabel* status = editor->segmentList()->toolbar()->statusLabel();
        return status->isVisibleTo(editor) ? status->text() : QString();
    }

    // What the rows of Downloads & Processing say about the episode's processing.
    QStringList processingRows()
    {
        DownloadsWindow* downloads = openDownloads();
        EXPECT_NE(downloads, nullptr);
        QStringList rows;
        for (int row = 0; downloads && row < downloads->model().rowCount(); ++row) {
            const QModelIndex index = downloads->model().index(row);
            if (index.data(DownloadsModel::KindRole).toInt() == int(DownloadsModel::Kind::activity)) {
                rows.append(index.data(DownloadsModel::SubtitleRole).toString());
            }
        }
        return rows;
    }

    QTemporaryDir work;
    QUuid id;
    Snipwise::MainSnipwiseView* editor = nullptr;
};

// The run goes on after the save: the recording is transcribed, chapters come from the chapter
// service and are written into the file as its tag. The saved cut is made after that, on the file
// the run left, and the chapters follow it.
TEST_F(RoadSavedCut, ACutSavedWhileTheRunTranscribesIsMadeOnTheFileTheRunLeft)
{
    preferences.setGenerateChaptersEnabled(true);
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:30\",\"title\":\"Roses\"}]}"}]}}]})";
    ASSERT_NO_FATAL_FAILURE(importHeldInTranscription());
    ASSERT_NO_FATAL_FAILURE(loadSegmentsAndSave());
    ImportFixture::LogCapture log;

    ASSERT_NO_FATAL_FAILURE(letTheRunEnd());

    expectTheSoundCut();
    const QJsonArray chapters = RoadFixture::mutagenChapterArray(audioPath());
    ASSERT_EQ(chapters.size(), 2) << "the run's chapters stay in the cut file";
    EXPECT_EQ(chapters[1].toObject()[QStringLiteral("start")].toInteger(), 20000) << "Roses follows the cut";
    EXPECT_FALSE(ImportFixture::LogCapture::lines().join(u'\n').contains(QStringLiteral("another program")))
        << ImportFixture::LogCapture::lines().join(u'\n').toStdString();
    const QString status = shownStatus();
    EXPECT_FALSE(status.contains(QStringLiteral("not"))) << status.toStdString();
    for (const QString& row : processingRows()) {
        EXPECT_FALSE(row.contains(QStringLiteral("failed"))) << row.toStdString();
    }
}

// Another program (a tagger) writes into the file after the save while the run still holds it: the
// cut, made from the file as it was, would undo that write, so it is not made. The editor and
// Downloads & Processing say so and how to save again; saving again cuts the file as it is now.
TEST_F(RoadSavedCut, ACutThatCannotBeMadeIsToldInTheEditorAndInDownloadsAndSavingAgainMakesIt)
{
    // The run writes nothing into the file after the save: the tagger's write is the last one.
    preferences.setGenerateChaptersEnabled(false);
    ASSERT_NO_FATAL_FAILURE(importHeldInTranscription());
    ASSERT_NO_FATAL_FAILURE(loadSegmentsAndSave());
    const auto tagged =
        TestSupport::runProcess(QStringLiteral("eyeD3"), {QStringLiteral("--quiet"), QStringLiteral("--comment"),
                                                          QStringLiteral("Recorded in the garden"), audioPath()});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();

    ASSERT_NO_FATAL_FAILURE(letTheRunEnd());

    EXPECT_NEAR(TestSupport::ffprobeDuration(audioPath()), 60.0, 0.1) << "the tagger's file stays as it wrote it";
    const QString told =
        QStringLiteral("“Garden Hour.mp3” was changed by another program after the cut was made from it.");
    ASSERT_TRUE(runUntil([&] { return shownStatus().contains(told); })) << shownStatus().toStdString();
    EXPECT_TRUE(shownStatus().contains(QStringLiteral("Save again"))) << shownStatus().toStdString();
    const QStringList rows = processingRows();
    const bool rowTells = std::any_of(rows.cbegin(), rows.cend(), [&](const QString& row) {
        return row.contains(QStringLiteral("Sponsor cut failed")) && row.contains(told) &&
               row.contains(QStringLiteral("Open Snipwise and save the cut again."));
    });
    EXPECT_TRUE(rowTells) << rows.join(u'\n').toStdString();

    ASSERT_NO_FATAL_FAILURE(save());
    ASSERT_TRUE(runUntil([&] { return waitingCuts().isEmpty() && processingIdle(id); }));
    settle();
    expectTheSoundCut();
    EXPECT_FALSE(shownStatus().contains(told));
}
