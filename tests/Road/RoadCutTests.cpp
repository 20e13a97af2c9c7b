// The sponsor-cut road of an episode that has a video and its sound: whether the processing run
// cuts it or the person does in the cut editor, both files lose the same stretches (the video
// resumes only on a key frame), so they stay as long as each other and both served items list
// the same chapters at the times the files have them.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "TallyloomKit/Transcriber.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "support/MediaFixtures.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>

using namespace Wavelore;
using RoadFixture::chapterLines;
using RoadFixture::RoadTest;

class RoadCut : public RoadTest {
protected:
    // A minute of pictures and sound whose key frames lie 5 s apart, as a person's recording might,
    // coded with the given encoder settings.
    QString recording(const QString& x264Settings)
    {
        const QString path = work.filePath(QStringLiteral("Workshop Tour.mp4"));
        EXPECT_EQ(TestSupport::makeVideoWithKeyFrames(path, 60, 125, true, x264Settings), QString());
        return path;
    }

    // Imports the recording, lets its first run end, and extracts its sound from the pane, as a
    // person does: an episode with a video and an audio file.
    Episode* importVideoWithItsSound(const QString& x264Settings = {})
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({recording(x264Settings)});
        Episode* episode = episodes().empty() ? nullptr : episodes().front();
        EXPECT_NE(episode, nullptr);
        if (!episode) {
            return nullptr;
        }
        id = episode->id();
        EXPECT_TRUE(runUntil([&] { return processingIdle(); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("extractAudio"));
        EXPECT_TRUE(runUntil([&] {
            const Episode* found = context().object<Episode>(id);
            return found && found->audioFileName() && !app().isExtractingAudio(id);
        }));
        settle();
        return context().object<Episode>(id);
    }

    bool processingIdle() const
    {
        const EpisodeProcessor& processor = program->processor();
        return processor.activeProcessingCount() == 0 && !processor.processingEpisodeIDs().contains(id) &&
               !processor.queuedProcessingEpisodeIDs().contains(id);
    }

    // Opens the cut editor from the pane (on the video), names these chapters, one of them a
    // sponsor, and saves; returns once the hand-back is done.
    void cutInTheCutEditor(const QString& chapters)
    {
        const Snipwise::TimeRanges before =
            Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::audio)));
        Snipwise::MainSnipwiseView* editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(saveCutInTheCutEditor(chapters, editor));
        // The hand-back records the cut beside the sound's uncut file last of all.
        ASSERT_TRUE(runUntil([&] {
            const Snipwise::TimeRanges recorded =
                Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::audio)));
            return !recorded.isEmpty() && recorded != before;
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        ASSERT_TRUE(runUntil([&] { return processingIdle(); }));
        editor->close();
        settle();
    }

    // The run's sponsor chapter takes `removed` (from 12 s, or the frames before it that need a
    // later one, to the video's next key frame), the rest of the recording stays, the cut video
    // decodes cleanly and the row tells the stretches the cut took besides.
    void expectCutOnlyUpToTheNextKeyFrame(const Snipwise::TimeRange& removed, const QString& besides)
    {
        const QString status = processWithASponsorChapter();
        expectOneTimeline(removed.end, removed.start);
        EXPECT_TRUE(
            status.contains(QStringLiteral("Also removed %1 so that the video resumes on a key frame.").arg(besides)))
            << status.toStdString();
        const auto decoded = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mediaPath(MediaKind::video),
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.standardError.toStdString(), "");
    }

    QString mediaPath(MediaKind kind) { return app().mediaURL(*context().object<Episode>(id), kind)->toLocalFile(); }

    // Gives the episode a description with a sponsor chapter (12–17 s) and processes it again, as
    // a person does from the pane; returns once the run has cut the files. Gives what the run's row
    // in Downloads & Processing says.
    QString processWithASponsorChapter()
    {
        Episode* episode = context().object<Episode>(id);
        episode->setEpisodeDescription(
            QStringLiteral("Around the shop.\n0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"));
        app().saveContext();
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
        EXPECT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*context().object<Episode>(id)); }));
        EXPECT_TRUE(runUntil([&] { return processingIdle(); }));
        settle();
        const auto& activities = program->processor().processingActivities();
        return activities.isEmpty() ? QString() : program->processor().processingStatusText(*activities.last());
    }

    // Both files as long as each other and as the uncut ones less the removal the records name
    // (12 s, give or take the frames before the cut that need a later one, or from `from`, to the
    // key frame the video resumes on); both served items list the chapters where the files have
    // them now, and the same duration.
    void expectOneTimeline(double resumesAt = 20, double from = 12)
    {
        // The records beside both uncut files name what was removed, so whatever reads them
        // (the served chapters, the pane's markers, a later check) follows the files.
        Snipwise::TimeRanges removal;
        for (MediaKind kind : {MediaKind::audio, MediaKind::video}) {
            const Snipwise::TimeRanges recorded =
                Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(kind)));
            ASSERT_EQ(recorded.size(), 1);
            EXPECT_NEAR(recorded[0].start, from, 0.1);
            EXPECT_NEAR(recorded[0].end, resumesAt, 0.01) << "the video resumes on its key frame";
            if (!removal.isEmpty()) {
                EXPECT_EQ(recorded, removal) << "one removal for both files";
            }
            removal = recorded;
        }
        const double removed = removal[0].end - removal[0].start;
        const double audio = TestSupport::ffprobeDuration(mediaPath(MediaKind::audio));
        const double video = TestSupport::ffprobeDuration(mediaPath(MediaKind::video));
        EXPECT_NEAR(audio, video, 0.1) << "audio and video lost the same stretches";
        EXPECT_NEAR(video, 60 - removed, 0.15);

        const auto at = [](double seconds) {
            return QStringLiteral("00:%1").arg(int(std::floor(seconds + 1e-6)), 2, 10, QLatin1Char('0'));
        };
        // Lathes started at 17 s, inside the removal: it now starts where the removal ended.
        const QStringList chapters{at(0) + QStringLiteral(" Intro"), at(removal[0].start) + QStringLiteral(" Lathes"),
                                   at(40 - removed) + QStringLiteral(" Questions")};
        const Episode* episode = context().object<Episode>(id);
        const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*episode->feed()));
        ASSERT_EQ(items.size(), 2);
        for (const RoadFixture::ServedItem& item : items) {
            SCOPED_TRACE(item.enclosureType.toStdString());
            EXPECT_EQ(chapterLines(item.description), chapters) << item.description.toStdString();
            EXPECT_EQ(item.duration, QString::number(std::lround(video)));
        }
    }

    QTemporaryDir work;
    QUuid id;
};

// The run finds a sponsor chapter (12–17 s) in the description. Key frames lie at 10, 15 and
// 20 s, so the video resumes at 20 s: 12–20 s leaves both files, and the row in Downloads &
// Processing says so.
TEST_F(RoadCut, AProcessingRunCutsTheVideoAndItsSoundOnOneTimeline)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    ASSERT_TRUE(episode->videoFileName().has_value());
    const QString status = processWithASponsorChapter();

    expectOneTimeline();
    EXPECT_TRUE(status.contains(QStringLiteral("Also removed 17.0–20.0 s so that the video resumes on a key frame.")))
        << status.toStdString();
}

// A recording coded with open groups (its key frames after the first are I-frames whose leading
// pictures refer to the group before) or with intra refresh (no key frame after the first, a
// recovery point every 5.12 s) is cut as one with closed groups: the sponsor chapter (12–17 s)
// takes the video up to its next I-frame or recovery point, not to its end, the cut video decodes
// cleanly, and the row says what went besides.
TEST_F(RoadCut, AProcessingRunCutsAnOpenGroupVideoOnlyUpToItsNextIFrame)
{
    ASSERT_NE(importVideoWithItsSound(QStringLiteral("open-gop=1")), nullptr);
    expectCutOnlyUpToTheNextKeyFrame({12, 20}, QStringLiteral("17.0–20.0 s"));
}

TEST_F(RoadCut, AProcessingRunCutsAnIntraRefreshVideoOnlyUpToItsNextRecoveryPoint)
{
    ASSERT_NE(importVideoWithItsSound(QStringLiteral("intra-refresh=1")), nullptr);
    // The picture before the cut ends with its group of reordered frames, at 11.88 s.
    expectCutOnlyUpToTheNextKeyFrame({11.88, 20.48}, QStringLiteral("11.9–12.0 s, 17.0–20.5 s"));
}

// The person opens the cut editor from the pane (on the video), names a sponsor chapter and
// saves: the sound is cut with the video's removal, and both records follow it.
TEST_F(RoadCut, ACutEditorSaveCutsTheVideoAndItsSoundOnOneTimeline)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    episode->setEpisodeDescription(QStringLiteral("Around the shop.\n0:00 Intro\n0:12 Ad break\n0:17 Lathes\n"
                                                  "0:40 Questions"));
    app().saveContext();

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions")));

    expectOneTimeline();
}

// The Transcript tab of an episode cut from its video, and cut again: a line that starts inside a
// cut in the middle keeps what follows the cut, and the last line, which starts inside a cut that
// reaches the end of the file, is gone.
TEST_F(RoadCut, TheTranscriptTabOfAnEpisodeCutFromItsVideoDropsOnlyWhatTheCutsTook)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("Intro")},
                                               {15, QStringLiteral("Lathes")},
                                               {30, QStringLiteral("Questions")},
                                               {57, QStringLiteral("Thanks to our sponsor")}},
                                              {}, mediaPath(MediaKind::video));
    EpisodeDetailView& pane = mainWindow()->episodePane();
    const auto shownLines = [&] {
        QStringList shown;
        if (Tallyloom::PlaybackTranscriptView* view = pane.transcriptView()) {
            for (const Tallyloom::TallyloomSegment& line : view->model()->transcriber()->segments()) {
                shown.append(QStringLiteral("%1 %2").arg(line.start, 0, 'f', 0).arg(line.text));
            }
        }
        return shown;
    };
    const struct {
        const char* chapters;
        const char* shown; // the lines shown, one after another
    } cuts[] = {
        // 12–20 s (the video resumes on its key frame at 20 s) and 55 s to the end leave the files.
        {"0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions\n0:55 Sponsor", "0 Intro|12 Lathes|22 Questions"},
        // Cut again from the uncut files: only 50 s to the end leaves them.
        {"0:00 Intro\n0:17 Lathes\n0:40 Questions\n0:50 Sponsor", "0 Intro|15 Lathes|30 Questions"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.chapters);
        ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QString::fromUtf8(cut.chapters)));
        QTest::mouseClick(pane.sectionButton(EpisodeDetailView::Section::transcript), Qt::LeftButton);
        ASSERT_TRUE(runUntil([&] { return shownLines().join(u'|') == QString::fromUtf8(cut.shown); }))
            << shownLines().join(u'|').toStdString();
        ASSERT_TRUE(pane.presenter().state().transcriptUncutEnd.has_value());
        EXPECT_NEAR(*pane.presenter().state().transcriptUncutEnd, 60, 0.1) << "where the uncut files end";
    }
}
