// The sponsor-cut road of an episode that has a video and its sound: whether the processing run
// cuts it or the person does in the cut editor, both files are cut by the same segments. The sound
// loses just them; the video resumes only on a key frame, so it loses more, which the person is
// told. Both records keep the segments as asked, and each served item lists the chapters at the
// times its own file has them.
#include "RoadFixture.h"

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlayerControlsView.h"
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
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

using namespace Wavelore;
using RoadFixture::chapterLines;
using RoadFixture::RoadTest;

class RoadCut : public RoadTest {
protected:
    // A minute of pictures and sound whose key frames lie 5 s apart, as a person's recording might,
    // coded with the given encoder settings at the given size.
    QString recording(const QString& x264Settings, QSize size = {64, 48})
    {
        const QString path = work.filePath(QStringLiteral("Workshop Tour.mp4"));
        EXPECT_EQ(TestSupport::makeVideoWithKeyFrames(path, 60, 125, true, x264Settings, size), QString());
        return path;
    }

    // Imports the recording, lets its first run end, and extracts its sound from the pane, as a
    // person does: an episode with a video and an audio file.
    Episode* importVideoWithItsSound(const QString& x264Settings = {}, QSize size = {64, 48})
    {
        return importWithItsSound(recording(x264Settings, size));
    }

    Episode* importWithItsSound(const QString& path)
    {
        if (!importAndSelect(path)) {
            return nullptr;
        }
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("extractAudio"));
        EXPECT_TRUE(runUntil([&] {
            const Episode* found = context().object<Episode>(id);
            return found && found->audioFileName() && !app().isExtractingAudio(id);
        }));
        settle();
        return context().object<Episode>(id);
    }

    // Starts the program, imports the file through the main window's chooser, lets its first run
    // end and selects its episode.
    Episode* importAndSelect(const QString& path)
    {
        Episode* episode = RoadTest::importAndSelect(path);
        if (episode) {
            id = episode->id();
        }
        return episode;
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
    // decodes cleanly and the row says `besides`: what the cut took besides and why. Gives what
    // the row says.
    QString expectCutOnlyUpToTheNextKeyFrame(const Snipwise::TimeRange& removed, const QString& besides)
    {
        const QString status = processWithASponsorChapter();
        expectEachFileCutByTheSegments(removed.end, removed.start);
        EXPECT_TRUE(status.contains(besides)) << status.toStdString();
        const auto decoded = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mediaPath(MediaKind::video),
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.standardError.toStdString(), "");
        return status;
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

    // Both files cut by the sponsor chapter (12–17 s) as asked: the records beside both uncut
    // files name it, the sound is 5 s shorter than the uncut one, and the video lacks more, from
    // 12 s (give or take the frames before the cut that need a later one, or from `from`) to the
    // key frame it resumes on. Each served item lists the chapters where its own file has them,
    // and its own file's duration.
    void expectEachFileCutByTheSegments(double resumesAt = 20, double from = 12)
    {
        for (MediaKind kind : {MediaKind::audio, MediaKind::video}) {
            SCOPED_TRACE(kind == MediaKind::audio ? "sound" : "video");
            EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(kind))),
                      (Snipwise::TimeRanges{{12, 17}}))
                << "the record keeps the segment as asked";
        }
        const EpisodeChapters& list = context().object<Episode>(id)->chapterList();
        EXPECT_EQ(list.removal, (ChapterRemoval{{12000, 17000}})) << "the sound lacks just the segment";
        const ChapterRemoval& videoLacks = list.removalOf(MediaKind::video);
        ASSERT_EQ(videoLacks.size(), 1);
        EXPECT_NEAR(double(videoLacks[0].start) / 1000, from, 0.1);
        EXPECT_NEAR(double(videoLacks[0].end) / 1000, resumesAt, 0.01) << "the video resumes on its key frame";
        const double videoRemoved = double(videoLacks[0].end - videoLacks[0].start) / 1000;
        const double audio = TestSupport::ffprobeDuration(mediaPath(MediaKind::audio));
        const double video = TestSupport::ffprobeDuration(mediaPath(MediaKind::video));
        EXPECT_NEAR(audio, 55, 0.05);
        EXPECT_NEAR(video, 60 - videoRemoved, 0.15);

        // Written as the description writes its lines ("0:12"): only the times change.
        const auto at = [](double seconds) {
            return QStringLiteral("0:%1").arg(int(std::floor(seconds + 1e-6)), 2, 10, QLatin1Char('0'));
        };
        // Lathes started at 17 s, at the end of the segment, or inside what the video lost: it
        // now starts where that ended.
        const QMap<QString, QStringList> chapters{
            {QStringLiteral("audio/mpeg"),
             {at(0) + QStringLiteral(" Intro"), at(12) + QStringLiteral(" Lathes"),
              at(35) + QStringLiteral(" Questions")}},
            {QStringLiteral("video/mp4"),
             {at(0) + QStringLiteral(" Intro"), at(double(videoLacks[0].start) / 1000) + QStringLiteral(" Lathes"),
              at(40 - videoRemoved) + QStringLiteral(" Questions")}}};
        const QMap<QString, double> durations{{QStringLiteral("audio/mpeg"), audio},
                                              {QStringLiteral("video/mp4"), video}};
        const Episode* episode = context().object<Episode>(id);
        const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*episode->feed()));
        ASSERT_EQ(items.size(), 2);
        for (const RoadFixture::ServedItem& item : items) {
            SCOPED_TRACE(item.enclosureType.toStdString());
            EXPECT_EQ(chapterLines(item.description), chapters.value(item.enclosureType))
                << item.description.toStdString();
            EXPECT_EQ(item.duration, QString::number(std::lround(durations.value(item.enclosureType))));
        }
    }

    void expectThePlayerHoldsTheCutVideoFromItsStart(const std::function<void()>& cut);

    QTemporaryDir work;
    QUuid id;
};

// The run finds a sponsor chapter (12–17 s) in the description. Key frames lie at 10, 15 and
// 20 s, so the video resumes at 20 s: 12–20 s leaves the video, and the row in Downloads &
// Processing says so, while the sound loses just 12–17 s.
TEST_F(RoadCut, AProcessingRunCutsTheVideoAndItsSoundByTheSameSegments)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    ASSERT_TRUE(episode->videoFileName().has_value());
    const QString status = processWithASponsorChapter();

    expectEachFileCutByTheSegments();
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
    expectCutOnlyUpToTheNextKeyFrame(
        {12, 20}, QStringLiteral("Also removed 17.0–20.0 s so that the video resumes on a key frame."));
}

TEST_F(RoadCut, AProcessingRunCutsAnIntraRefreshVideoOnlyUpToItsNextRecoveryPoint)
{
    ASSERT_NE(importVideoWithItsSound(QStringLiteral("intra-refresh=1")), nullptr);
    // The picture before the cut ends with its group of reordered frames, at 11.88 s.
    expectCutOnlyUpToTheNextKeyFrame(
        {11.88, 20.48},
        QStringLiteral("Also removed 11.9–12.0 s so that the video stops before the cut on a frame that "
                       "needs nothing of the part cut out. Also removed 17.0–20.5 s so that the video "
                       "resumes on a key frame."));
}

// After the cut the recording resumes where a refresh starts to sweep the picture (it takes a few
// dozen pictures at this width): every picture of the cut video is the recording's at that time,
// those of the sweep included, and the row has nothing to say of a picture that rebuilds.
TEST_F(RoadCut, AProcessingRunKeepsTheRecordingsPicturesWhereAnIntraRefreshResumesAfterTheCut)
{
    ASSERT_NE(importVideoWithItsSound(QStringLiteral("intra-refresh=1"), {320, 176}), nullptr);
    const QString status = expectCutOnlyUpToTheNextKeyFrame(
        {12, 20.12}, QStringLiteral("Also removed 17.0–20.1 s so that the video resumes on a key frame."));
    EXPECT_FALSE(status.contains(QStringLiteral("rebuilds"))) << status.toStdString();
    const QString video = mediaPath(MediaKind::video);
    const QString uncut = keptOriginalPath(video);
    // What the video lacks, which the chapter list keeps (its record keeps the segment as asked).
    Snipwise::TimeRanges videoLacks;
    for (const ChapterSpan& span : context().object<Episode>(id)->chapterList().removalOf(MediaKind::video)) {
        videoLacks.append({double(span.start) / 1000, double(span.end) / 1000});
    }
    TestSupport::expectTheSourcesPictures(TestSupport::decodedPictureHashes(uncut), video, videoLacks);
}

// Where the picture the recording resumes on after the cut does not decode whole (a damaged
// download), it cannot be made whole in the cut video either: the video resumes there all the
// same, its picture rebuilding as the refresh sweeps it, and the row says for how long.
TEST_F(RoadCut, AProcessingRunSaysHowLongThePictureRebuildsWhereAnIntraRefreshCannotBeMadeWhole)
{
    const QString path = recording(QStringLiteral("intra-refresh=1"), {320, 176});
    ASSERT_NO_FATAL_FAILURE(TestSupport::damageThePictureAVideoResumesOnAfter(path, 17));
    ASSERT_NE(importWithItsSound(path), nullptr);
    const QString status = processWithASponsorChapter();
    EXPECT_TRUE(status.contains(QStringLiteral("Also removed 17.0–20.1 s so that the video resumes on a key frame.")))
        << status.toStdString();
    // A sweep of 20 columns of macroblocks, a picture each, 25 a second, and reordered frames.
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("The picture rebuilds for (\\d+\\.\\d) s after each cut\\.")).match(status);
    ASSERT_TRUE(told.hasMatch()) << status.toStdString();
    EXPECT_GT(told.captured(1).toDouble(), 0.7);
    EXPECT_LT(told.captured(1).toDouble(), 2.0);
}

// The pane's player plays the episode's video through Qt Multimedia, paused half-way, when `cut`
// cuts the video and its sound: the player holds the cut video, its length and not the uncut
// one's, from its start, and the episode's place is that start (the place paused at lies on the
// uncut timeline). It stays so when the person goes to another episode and comes back.
void RoadCut::expectThePlayerHoldsTheCutVideoFromItsStart(const std::function<void()>& cut)
{
    playsThroughQtMultimedia = true;
    ASSERT_NE(importVideoWithItsSound(), nullptr);
    importThroughFileChooser({RoadFixture::toneMp3(12)});
    ASSERT_EQ(episodes().size(), 2u);
    const QUuid other = episodes().front()->id() == id ? episodes().back()->id() : episodes().front()->id();
    ASSERT_TRUE(runUntil(
        [&] { return processingIdle() && !program->processor().processingEpisodeIDs().contains(other); }));
    app().setSelectedEpisodeIDs({id});
    settle();
    Brindle::MediaPlayer& player = program->player();
    // Without a picture: Qt's video sink gives up on a file when a busy machine keeps the main
    // thread from it for a moment, which says nothing about which file the player holds.
    player.player().setVideoOutput(nullptr);
    const QUrl video = QUrl::fromLocalFile(mediaPath(MediaKind::video));
    ASSERT_TRUE(runUntil([&] { return std::abs(player.duration() - 60) < 0.5 || !player.errorMessage().isEmpty(); }));
    ASSERT_EQ(player.errorMessage(), QString());
    ASSERT_EQ(app().currentPlayerURL(), video);
    player.seek(30);
    ASSERT_TRUE(runUntil([&] { return std::abs(player.currentTime() - 30) < 0.5; }));

    ASSERT_NO_FATAL_FAILURE(cut());
    const double length = TestSupport::ffprobeDuration(mediaPath(MediaKind::video));
    ASSERT_LT(length, 55) << "the video was cut";

    const auto holdsTheCutFromItsStart = [&] {
        EXPECT_TRUE(runUntil([&] { return std::abs(player.duration() - length) < 0.3; }))
            << "the player holds a file of " << player.duration() << " s; the video is " << length << " s. "
            << player.errorMessage().toStdString();
        // A position held for the new file is applied as soon as it has loaded.
        settle();
        EXPECT_EQ(app().currentPlayerURL(), video);
        EXPECT_LT(player.currentTime(), 0.5);
        EXPECT_EQ(context().object<Episode>(id)->playbackPositionSeconds(), 0);
    };
    {
        SCOPED_TRACE("once cut");
        holdsTheCutFromItsStart();
        const auto* controls = mainWindow()->episodePane().findChild<Brindle::PlayerControlsView*>();
        ASSERT_NE(controls, nullptr);
        EXPECT_EQ(controls->durationLabel()->text().toStdString(),
                  Brindle::MediaPlayer::formatTime(length).toStdString());
    }
    {
        SCOPED_TRACE("after going to another episode and back");
        app().setSelectedEpisodeIDs({other});
        settle();
        EXPECT_EQ(context().object<Episode>(id)->playbackPositionSeconds(), 0);
        app().setSelectedEpisodeIDs({id});
        settle();
        holdsTheCutFromItsStart();
    }
}

// The run stores the cut sound first, which reloads the player with the video before that is cut,
// and then the cut video under the same name.
TEST_F(RoadCut, ThePanesPlayerHoldsTheCutVideoFromItsStartOnceTheProcessingRunHasCutIt)
{
    expectThePlayerHoldsTheCutVideoFromItsStart([&] { processWithASponsorChapter(); });
}

// The cut editor, opened on the video, stores the cut video first, then the sound cut alike.
TEST_F(RoadCut, ThePanesPlayerHoldsTheCutVideoFromItsStartOnceTheCutEditorHasSavedItsCut)
{
    expectThePlayerHoldsTheCutVideoFromItsStart([&] {
        cutInTheCutEditor(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"));
    });
}

// The person opens the cut editor from the pane (on the video), names a sponsor chapter and
// saves: the sound is cut by the same segment as asked, and both records keep it so.
TEST_F(RoadCut, ACutEditorSaveCutsTheVideoAndItsSoundByTheSameSegments)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    episode->setEpisodeDescription(QStringLiteral("Around the shop.\n0:00 Intro\n0:12 Ad break\n0:17 Lathes\n"
                                                  "0:40 Questions"));
    app().saveContext();

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions")));

    expectEachFileCutByTheSegments();
}

// The Transcript tab of an episode cut from its video, and cut again: a line that starts inside a
// cut in the middle keeps what follows the cut, the recogniser's line of the sponsor read, which
// starts a tenth of a second before the cut, goes with it, and the last line, which starts inside
// a cut that reaches the end of the file, is gone.
TEST_F(RoadCut, TheTranscriptTabOfAnEpisodeCutFromItsVideoDropsOnlyWhatTheCutsTook)
{
    Episode* episode = importVideoWithItsSound();
    ASSERT_NE(episode, nullptr);
    Tallyloom::TallyloomProcessingStore::save({{0, QStringLiteral("Intro")},
                                               {11.9, QStringLiteral("A word from our sponsor")},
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
        {"0:00 Intro\n0:17 Lathes\n0:40 Questions\n0:50 Sponsor",
         "0 Intro|12 A word from our sponsor|15 Lathes|30 Questions"},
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

// The cut editor opened from the pane is named as the other tool windows are: after its episode
// and its tool, whichever file it cuts (the media file, or the uncut original after a save).
TEST_F(RoadCut, TheCutEditorIsNamedAfterItsEpisodeAndItsTool)
{
    ASSERT_NE(importAndSelect(RoadFixture::toneMp3(20)), nullptr);

    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(saveCutInTheCutEditor(QStringLiteral("0:00 Intro\n0:05 Sponsor\n0:10 Main"), editor));
    const std::string title = "road-tone-440hz-20s — Snipwise";
    EXPECT_EQ(editor->windowTitle().toStdString(), title);
    ASSERT_TRUE(runUntil([&] { return !editor->model()->isExporting() && processingIdle(); }));
    settle();
    EXPECT_EQ(editor->windowTitle().toStdString(), title) << "after the save too";
}

// The description is edited while the cut editor is open and the thread pool is busy; the list
// then changes. The editor's chapter panel follows only once the new description's chapter lines
// were read on the pool: nothing reads them on the main thread meanwhile.
TEST_F(RoadCut, AnOpenCutEditorFollowsAnEditedDescriptionWithItsLinesReadOnThePool)
{
    Episode* episode = importAndSelect(RoadFixture::toneMp3(20));
    ASSERT_NE(episode, nullptr);
    const QUuid id = episode->id();
    Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(runUntil([&] { return editor->isVisible() && editor->model()->canEdit(); }));
    settle();
    const QString edited = QStringLiteral("Corrected notes.\n0:00 Opening\n0:07 Middle");
    {
        TestSupport::ThreadPoolHold held;
        episode->setEpisodeDescription(edited);
        Q_EMIT program->processor().chapterListChanged(id);
        settle();
        const auto kept = episode->keptDescribedChapters();
        EXPECT_FALSE(kept && kept->isFor(episode->episodeDescription())) << "read on the main thread";
    }
    QStringList shown;
    EXPECT_TRUE(runUntil([&] {
        shown.clear();
        for (const Snipwise::SnipwiseChapter& chapter : editor->model()->chapters()) {
            shown.append(chapter.name);
        }
        return shown == QStringList{QStringLiteral("Opening"), QStringLiteral("Middle")};
    })) << shown.join(QStringLiteral(", ")).toStdString();
    const auto kept = episode->keptDescribedChapters();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isFor(edited));
}

// The person saves a first cut of a video in the cut editor. The video resumes only on its next
// key frame, and the editor says what else left the file; it then goes on with the kept uncut
// file, and what it said stays until the person does something else.
TEST_F(RoadCut, TheCutEditorStillSaysWhatAFirstSaveRemovedOnceItGoesOnWithTheUncutFile)
{
    ASSERT_NE(importAndSelect(recording({})), nullptr);

    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        saveCutInTheCutEditor(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"), editor));
    const std::optional<QUrl> opened = editor->model()->mediaURL();
    ASSERT_TRUE(runUntil([&] {
        return editor->model()->mediaURL() != opened && editor->model()->mediaDuration() &&
               !editor->model()->isExporting() && processingIdle();
    }));
    settle();
    EXPECT_EQ(editor->model()->mediaURL(), QUrl::fromLocalFile(keptOriginalPath(mediaPath(MediaKind::video))))
        << "the editor goes on with the uncut file";
    EXPECT_EQ(editor->model()->status().value_or(QStringLiteral("(none)")).toStdString(),
              "Also removed 11.96–12.00 s so that the video stops before the cut on a frame that needs nothing of "
              "the part cut out. Also removed 17.0–20.0 s so that the video resumes on a key frame.");
}

// The person saves twice in one cut editor, the second time with a second sponsor chapter. The
// video resumes only on its key frames (every 5 s), so each save removes more than was asked:
// after each, the rows and the record keep the segments as asked, while the time removed and
// remaining and the chapters after the cut count what the file really lost, and the time
// remaining is the saved file's length.
TEST_F(RoadCut, AfterEverySaveTheCutEditorCountsWhatTheVideoReallyLost)
{
    ASSERT_NE(importAndSelect(recording({})), nullptr);
    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        saveCutInTheCutEditor(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:40 Questions"), editor));
    Snipwise::AppModel& model = *editor->model();
    const std::optional<QUrl> opened = model.mediaURL();
    ASSERT_TRUE(runUntil([&] {
        return model.mediaURL() != opened && model.mediaDuration() && !model.isExporting() && processingIdle();
    }));
    settle();

    const struct {
        const char* chapters; // what the person lists before the save; none for the first save
        Snipwise::TimeRanges asked;
        Snipwise::TimeRanges removed;
        QList<std::pair<QString, double>> after; // the chapters after the cut, as the inspector lists them
    } saves[] = {
        {nullptr,
         {{12, 17}},
         {{12, 20}},
         {{QStringLiteral("Intro"), 0}, {QStringLiteral("Lathes"), 12}, {QStringLiteral("Questions"), 32}}},
        {"0:00 Intro\n0:12 Sponsor\n0:17 Lathes\n0:32 Sponsor\n0:37 Questions",
         {{12, 17}, {32, 37}},
         {{12, 20}, {32, 40}},
         {{QStringLiteral("Intro"), 0}, {QStringLiteral("Lathes"), 12}, {QStringLiteral("Questions"), 24}}},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.chapters ? save.chapters : "the first save");
        if (save.chapters) {
            const int revision = program->processor().mediaRevision(id);
            model.importChapters(QString::fromUtf8(save.chapters));
            ASSERT_TRUE(model.canExport());
            editor->actionBar()->exportButton()->click();
            ASSERT_TRUE(runUntil([&] {
                return !model.isExporting() && program->processor().mediaRevision(id) > revision && processingIdle();
            }));
            settle();
        }
        const double saved = TestSupport::ffprobeDuration(mediaPath(MediaKind::video));
        const Snipwise::TimeRanges recorded =
            Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::video)));
        EXPECT_EQ(recorded, save.asked) << "the record keeps the segments as asked";
        EXPECT_EQ(model.currentCutRanges(), recorded) << "the rows are the segments as asked";
        const Snipwise::TimeRanges leftTheFile = model.cutRangesInFile();
        ASSERT_EQ(leftTheFile.size(), save.removed.size());
        for (qsizetype i = 0; i < leftTheFile.size(); ++i) {
            EXPECT_NEAR(leftTheFile[i].start, save.removed[i].start, 0.1);
            EXPECT_NEAR(leftTheFile[i].end, save.removed[i].end, 0.01);
        }
        ASSERT_TRUE(model.mediaDuration().has_value());
        EXPECT_NEAR(*model.mediaDuration() - model.totalCutDuration(), saved, 0.15)
            << model.remainingText().value_or(QString()).toStdString() << " while the file lasts " << saved << " s";
        const QList<Snipwise::SnipwiseChapter> after = model.updatedChapters();
        ASSERT_EQ(after.size(), save.after.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, save.after[i].first);
            EXPECT_NEAR(after[i].start, save.after[i].second, 0.1) << after[i].name.toStdString();
        }
    }
}

// Each tool window the pane opens for an episode is named after the episode and then the tool, so
// the windows of one episode and the episodes of one tool are told apart; the chapter editor
// still marks unsaved edits.
TEST_F(RoadCut, EveryToolWindowOfAnEpisodeIsNamedAfterTheEpisodeAndItsTool)
{
    ASSERT_NE(importAndSelect(RoadFixture::toneMp3(20)), nullptr);
    const QString audio = mediaPath(MediaKind::audio);
    const struct {
        QString window;
        QVariant key;
        const char* title;
    } tools[] = {
        {kChapterEditorWindowID, audio, "road-tone-440hz-20s — Cuemark[*]"},
        {kTranscriptWindowID, QVariant::fromValue(id), "road-tone-440hz-20s — Tallyloom"},
        {kCutEditorWindowID, QVariant::fromValue(id), "road-tone-440hz-20s — Snipwise"},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.window.toStdString());
        QPushButton* button = mainWindow()->episodePane().toolButton(tool.window);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* window = nullptr;
        ASSERT_TRUE(runUntil([&] {
            window = program->windows().window(tool.window, tool.key);
            return window && window->isVisible();
        }));
        EXPECT_EQ(window->windowTitle().toStdString(), tool.title);
    }
}

// The person stopped 20 s into a video the run has cut, then extracts its sound: the sound is made
// from the uncut original and cut, but the video, what plays, keeps its timeline, so the episode
// keeps the place where the person stopped, whether the pane still shows the episode when the
// sound is stored or the person has gone on to another one.
TEST_F(RoadCut, ExtractingTheSoundOfACutVideoKeepsWhereThePersonStoppedInTheVideo)
{
    ASSERT_NE(importAndSelect(recording({})), nullptr);
    importThroughFileChooser({RoadFixture::toneMp3(12)});
    ASSERT_EQ(episodes().size(), 2u);
    const QUuid other = episodes().front()->id() == id ? episodes().back()->id() : episodes().front()->id();
    ASSERT_TRUE(runUntil([&] { return !program->processor().processingEpisodeIDs().contains(other); }));
    app().setSelectedEpisodeIDs({id});
    settle();
    processWithASponsorChapter();
    ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)))) << "the video was cut";
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the episode shown" : "another episode shown");
        Episode* episode = context().object<Episode>(id);
        if (episode->audioFileName()) {
            app().deleteMediaKind(episode, MediaKind::audio);
        }
        app().setSelectedEpisodeIDs({other});
        settle();
        episode->setPlaybackPositionSeconds(20);
        app().saveContext();
        app().setSelectedEpisodeIDs({id});
        settle();
        ASSERT_EQ(program->player().currentTime(), 20);
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("extractAudio"));
        if (!shown) {
            app().setSelectedEpisodeIDs({other});
        }
        ASSERT_TRUE(runUntil([&] {
            const Episode* found = context().object<Episode>(id);
            return found && found->audioFileName() && !app().isExtractingAudio(id) && processingIdle();
        }));
        settle();
        ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::audio)))) << "the sound was not cut";
        EXPECT_EQ(context().object<Episode>(id)->playbackPositionSeconds(), 20);
        if (shown) {
            EXPECT_EQ(program->player().currentTime(), 20);
        }
    }
}

// The person's recording (open groups) is cut by the run first and its sound extracted after:
// the sound is made from the uncut original the cut kept and cut once by the same segment, so
// the episode is as one whose sound was extracted before the cut. Process Again leaves it so.
TEST_F(RoadCut, ASoundExtractedAfterTheRunCutALocalVideoIsCutOnceBySameSegment)
{
    ASSERT_NE(importAndSelect(recording(QStringLiteral("open-gop=1"))), nullptr);
    processWithASponsorChapter();
    ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)))) << "the video was cut";
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("extractAudio"));
    ASSERT_TRUE(runUntil([&] {
        const Episode* found = context().object<Episode>(id);
        return found && found->audioFileName() && !app().isExtractingAudio(id) && processingIdle();
    }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    {
        SCOPED_TRACE("extracted");
        expectEachFileCutByTheSegments();
    }
    const qsizetype runs = program->processor().processingActivities().size();
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
    ASSERT_TRUE(runUntil([&] { return program->processor().processingActivities().size() > runs && processingIdle(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    {
        SCOPED_TRACE("processed again");
        expectEachFileCutByTheSegments();
    }
}
