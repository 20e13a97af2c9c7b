// The sponsor-cut road of an episode that has a video and its sound: whether the processing run
// cuts it or the person does in the cut editor, both files lose the same stretches (the video
// resumes only on a key frame), so they stay as long as each other and both served items list
// the same chapters at the times the files have them.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>

using namespace Wavelore;
using RoadFixture::chapterLines;
using RoadFixture::RoadTest;

class RoadCut : public RoadTest {
protected:
    // A minute of pictures and sound whose key frames lie 5 s apart, as a person's recording might.
    QString recording()
    {
        const QString path = work.filePath(QStringLiteral("Workshop Tour.mp4"));
        const auto made =
            TestSupport::runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                                               QStringLiteral("error"),
                                                               QStringLiteral("-f"),
                                                               QStringLiteral("lavfi"),
                                                               QStringLiteral("-i"),
                                                               QStringLiteral("testsrc=size=64x48:rate=25:duration=60"),
                                                               QStringLiteral("-f"),
                                                               QStringLiteral("lavfi"),
                                                               QStringLiteral("-i"),
                                                               QStringLiteral("sine=frequency=440:duration=60"),
                                                               QStringLiteral("-c:v"),
                                                               QStringLiteral("libx264"),
                                                               QStringLiteral("-g"),
                                                               QStringLiteral("125"),
                                                               QStringLiteral("-keyint_min"),
                                                               QStringLiteral("125"),
                                                               QStringLiteral("-sc_threshold"),
                                                               QStringLiteral("0"),
                                                               QStringLiteral("-c:a"),
                                                               QStringLiteral("aac"),
                                                               QStringLiteral("-b:a"),
                                                               QStringLiteral("32k"),
                                                               path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }

    // Imports the recording, lets its first run end, and extracts its sound from the pane, as a
    // person does: an episode with a video and an audio file.
    Episode* importVideoWithItsSound()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({recording()});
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

    QString mediaPath(MediaKind kind) { return app().mediaURL(*context().object<Episode>(id), kind)->toLocalFile(); }

    // Both files as long as each other and as the uncut ones less the removal the records name
    // (12–20 s, give or take the frames before the cut that need a later one); both served items
    // list the chapters where the files have them now, and the same duration.
    void expectOneTimeline()
    {
        // The records beside both uncut files name what was removed, so whatever reads them
        // (the served chapters, the pane's markers, a later check) follows the files.
        Snipwise::TimeRanges removal;
        for (MediaKind kind : {MediaKind::audio, MediaKind::video}) {
            const Snipwise::TimeRanges recorded =
                Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(kind)));
            ASSERT_EQ(recorded.size(), 1);
            EXPECT_NEAR(recorded[0].start, 12, 0.1);
            EXPECT_NEAR(recorded[0].end, 20, 0.01) << "the video resumes on its key frame at 20 s";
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
    episode->setEpisodeDescription(
        QStringLiteral("Around the shop.\n0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"));
    app().saveContext();
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
    ASSERT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*context().object<Episode>(id)); }));
    ASSERT_TRUE(runUntil([&] { return processingIdle(); }));
    settle();

    expectOneTimeline();
    const auto& activities = program->processor().processingActivities();
    ASSERT_FALSE(activities.isEmpty());
    EXPECT_TRUE(program->processor()
                    .processingStatusText(*activities.last())
                    .contains(QStringLiteral("Also removed 17.0–20.0 s so that the video resumes on a key frame.")))
        << program->processor().processingStatusText(*activities.last()).toStdString();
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

    QPushButton* cutButton = mainWindow()->episodePane().toolButton(kCutEditorWindowID);
    ASSERT_NE(cutButton, nullptr);
    cutButton->click();
    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window)) {
                editor = view;
            }
        }
        return editor && editor->model()->mediaDuration() && !editor->model()->isFetching();
    }));
    Snipwise::AppModel& model = *editor->model();
    model.importChapters(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"));
    ASSERT_TRUE(model.canExport());
    editor->actionBar()->exportButton()->click();
    // The hand-back records the cut beside the sound's uncut file last of all.
    ASSERT_TRUE(runUntil([&] {
        return !Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::audio))).isEmpty();
    }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    expectOneTimeline();
}
