// The road of what a video episode's files lose after the first cut: the segment database's
// later answers change the cuts without undoing what the person chose in the cut editor, and a
// video version fetched days later, once the uncut original is gone, loses what its sound lost.
// The files, the cut editor and the served feed are judged by ffmpeg, ffprobe and feedparser.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "SnipwiseKit/Views/SegmentListModel.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace Wavelore;
using RoadFixture::databaseAnswer;
using RoadFixture::RoadTest;
using RoadFixture::Silence;
using RoadFixture::silences;
using RoadFixture::talkRecipe;

class RoadRemoval : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        answerSegmentLookups();
        // Days pass on the program's clock: the refresh's half hour, the original's three days.
        programClock = &clock;
        preferences.setHasCompletedOnboarding(true);
    }

    // Pastes the talk's link; the downloader brings its sound, and the first run cuts what the
    // database answers.
    Episode* downloadTheTalk()
    {
        setScenario(videoMetadata(QStringLiteral("Garden Talk")),
                    TestSupport::fixtureMedia(QStringLiteral("road-removal-talk.mp3"), talkRecipe(false)),
                    QStringLiteral("mp3"));
        startProgram();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        EXPECT_TRUE(runUntil([&] {
            return episodes().size() == 1 && jobsSettled() && processingIdle(episodes().front()->id()) &&
                   program->processor().hasKeptOriginal(*episodes().front());
        }));
        if (episodes().size() != 1) {
            return nullptr;
        }
        id = episodes().front()->id();
        select();
        return episode();
    }

    // The talk pasted, its sound downloaded and processed with no segments known yet, and chosen.
    void pasteTheTalkAsItsSoundAlone()
    {
        setScenario(videoMetadata(QStringLiteral("Garden Talk")),
                    TestSupport::fixtureMedia(QStringLiteral("road-removal-talk.mp3"), talkRecipe(false)),
                    QStringLiteral("mp3"));
        startProgram();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        ASSERT_TRUE(runUntil([&] {
            return episodes().size() == 1 && jobsSettled() && processingIdle(episodes().front()->id());
        }));
        id = episodes().front()->id();
        select();
    }
    Episode* episode() { return context().object<Episode>(id); }
    void select()
    {
        app().setSelectedFeedID(episode()->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
    }
    QString mediaPath(MediaKind kind) { return app().mediaURL(*episode(), kind)->toLocalFile(); }

    // The segments recorded beside the sound's uncut original, by start: "read off, promo on".
    std::string recordedSwitches()
    {
        QStringList switches;
        if (const auto record = Snipwise::SnipwiseStore::readRecord(keptOriginalPath(mediaPath(MediaKind::audio)))) {
            for (const Snipwise::SnipwiseSegment& segment : record->segments) {
                switches.append(segment.id + (segment.isEnabled ? QStringLiteral(" on") : QStringLiteral(" off")));
            }
        }
        return switches.join(QStringLiteral(", ")).toStdString();
    }

    // Opens the cut editor from the pane's button, once it shows the recorded segments.
    Snipwise::MainSnipwiseView* openCutEditor()
    {
        QPushButton* cutButton = mainWindow()->episodePane().toolButton(kCutEditorWindowID);
        EXPECT_NE(cutButton, nullptr);
        if (!cutButton) {
            return nullptr;
        }
        cutButton->click();
        Snipwise::MainSnipwiseView* editor = nullptr;
        EXPECT_TRUE(runUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window); view && view->isVisible()) {
                    editor = view;
                }
            }
            return editor && editor->model()->mediaDuration() && !editor->model()->isFetching() &&
                   !editor->model()->segments().isEmpty();
        }));
        return editor;
    }
    // The editor's segment rows as a person reads them: "read off, promo on".
    static std::string shownSwitches(const Snipwise::MainSnipwiseView& editor)
    {
        QStringList shown;
        const Snipwise::SegmentListModel* rows = editor.segmentList()->listModel();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row);
            shown.append(index.data(Snipwise::SegmentListModel::IDRole).toString() +
                         (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                              ? QStringLiteral(" on")
                              : QStringLiteral(" off")));
        }
        return shown.join(QStringLiteral(", ")).toStdString();
    }

    // Every item of the served feed as feedparser reads it, with the served file fetched and
    // measured by ffprobe: its stated duration and its file's rounded one.
    struct Served {
        QString type;
        QString duration;
        QString fileDuration;
    };
    QList<Served> servedAndMeasured()
    {
        const QString document = work.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, servedFeed(*episode()->feed()));
        QList<Served> served;
        int fetched = 0;
        for (const QJsonValue& entry : TestSupport::feedparserEntries(document)) {
            // The feed names the computer as the LAN knows it; the test reaches it on loopback.
            QUrl enclosure(entry[QStringLiteral("enclosure")].toString());
            enclosure.setHost(QStringLiteral("127.0.0.1"));
            const QString file = work.filePath(
                QStringLiteral("served-%1.%2").arg(++fetched).arg(QFileInfo(enclosure.path()).suffix()));
            const TestSupport::ProcessResult curl = ImportFixture::runWhileServing(
                QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                         QStringLiteral("-o"), file, enclosure.toString(QUrl::FullyEncoded)});
            EXPECT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
            served.append({QFileInfo(file).suffix(), entry[QStringLiteral("duration")].toString(),
                           QString::number(std::lround(TestSupport::ffprobeDuration(file)))});
        }
        return served;
    }

    QTemporaryDir work;
    QUuid id;
};

// The database first names the silent sponsor read (10–20 s) and a self-promotion (40–45 s). The
// person switches the read back on in the cut editor: it stays in the file. Half an hour later
// the database also names an interaction reminder (25–30 s): the next sync's refresh cuts it, and
// only it, while the read the person kept stays kept.
TEST_F(RoadRemoval, ARefreshWithAChangedAnswerCutsTheNewSegmentAndKeepsWhatThePersonSwitchedOff)
{
    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}, {"promo", "selfpromo", 40, 45}});
    ASSERT_NE(downloadTheTalk(), nullptr);
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::audio)), 45, 0.15);

    Snipwise::MainSnipwiseView* editor = openCutEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(shownSwitches(*editor), "read on, promo on");
    Snipwise::SegmentListModel* rows = editor->segmentList()->listModel();
    ASSERT_TRUE(rows->setData(rows->index(0), Qt::Unchecked, Qt::CheckStateRole));
    editor->actionBar()->exportButton()->click();
    ASSERT_TRUE(runUntil([&] {
        return recordedSwitches() == "read off, promo on" && processingIdle(id) &&
               std::abs(episode()->durationSeconds() - 55) < 0.15;
    })) << recordedSwitches();
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::audio)), 55, 0.15) << "the read is back";
    editor->close();
    settle();

    segmentAnswer =
        databaseAnswer({{"read", "sponsor", 10, 20}, {"nudge", "interaction", 25, 30}, {"promo", "selfpromo", 40, 45}});
    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));

    EXPECT_EQ(recordedSwitches(), "read off, nudge on, promo on");
    const QString audio = mediaPath(MediaKind::audio);
    const double length = TestSupport::ffprobeDuration(audio);
    EXPECT_NEAR(length, 50, 0.15) << "the reminder and the promotion left, the read stayed";
    const QList<Silence> quiet = silences(audio);
    ASSERT_EQ(quiet.size(), 1) << "the sponsor read the person kept";
    EXPECT_NEAR(quiet[0].start, 10, 0.2);
    EXPECT_NEAR(quiet[0].end - quiet[0].start, 10, 0.3);
    EXPECT_NEAR(episode()->durationSeconds(), length, 0.05);

    editor = openCutEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(shownSwitches(*editor), "read off, nudge on, promo on");
    EXPECT_NEAR(editor->model()->totalCutDuration(), 60 - length, 0.15);
    editor->close();
    settle();

    const QList<Served> served = servedAndMeasured();
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].duration, served[0].fileDuration);
    EXPECT_EQ(served[0].duration, QStringLiteral("50"));
}

// The talk's sound was cut (the read, 10–20 s) and its uncut original deleted after three days.
// A video version fetched then loses the same stretch as its sound, and each served item states
// its own file's length. Fetched again where what the sound lost is no longer on record, the
// video is served uncut with its own length, and the Downloads & Processing row says why.
TEST_F(RoadRemoval, AVideoVersionFetchedAfterTheOriginalExpiredLosesWhatItsSoundLost)
{
    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}});
    ASSERT_NE(downloadTheTalk(), nullptr);
    const QString audio = mediaPath(MediaKind::audio);
    EXPECT_NEAR(TestSupport::ffprobeDuration(audio), 50, 0.15);

    // Three days on, the program is started again and lets the original go.
    clock.advance(std::chrono::hours(3 * 24 + 1));
    restart();
    ASSERT_TRUE(runUntil([&] { return episode() && episode()->originalRemoved(); }));
    EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(audio)));
    select();

    const auto fetchVideoVersion = [&] {
        setScenario(videoMetadata(QStringLiteral("Garden Talk")),
                    TestSupport::fixtureMedia(QStringLiteral("road-removal-talk.mp4"), talkRecipe(true)),
                    QStringLiteral("mp4"));
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
        return runUntil([&] { return episode()->videoFileName() && jobsSettled() && processingIdle(id); });
    };
    ASSERT_TRUE(fetchVideoVersion());
    const QString video = mediaPath(MediaKind::video);
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), TestSupport::ffprobeDuration(audio), 0.1);
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), 50, 0.15);
    for (const QString& file : {audio, video}) {
        EXPECT_TRUE(silences(file).isEmpty()) << "the silent read left " << file.toStdString();
    }
    EXPECT_TRUE(episode()->originalRemoved()) << "no new original is kept for a cut whose originals are gone";
    EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(video)));
    const auto& rows = program->processor().processingActivities();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last()->phase(), ProcessingActivity::Phase::done)
        << program->processor().processingStatusText(*rows.last()).toStdString();
    QList<Served> served = servedAndMeasured();
    ASSERT_EQ(served.size(), 2);
    for (const Served& item : served) {
        SCOPED_TRACE(item.type.toStdString());
        EXPECT_EQ(item.duration, item.fileDuration);
        EXPECT_EQ(item.duration, QStringLiteral("50"));
    }

    // A library whose original went before what the cuts removed was kept on record.
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("deleteVideoTrack"));
    ASSERT_TRUE(runUntil([&] { return !episode()->videoFileName(); }));
    ASSERT_TRUE(QFile::remove(Snipwise::SnipwiseStore::sidecarPath(keptOriginalPath(audio))));
    ASSERT_TRUE(fetchVideoVersion());
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::video)), 60, 0.15) << "served uncut";
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last()->phase(), ProcessingActivity::Phase::failed);
    EXPECT_EQ(program->processor().processingStatusText(*rows.last()),
              QStringLiteral("Test Channel · Video version served uncut: what was cut from its sound is no longer "
                             "known."));
    served = servedAndMeasured();
    ASSERT_EQ(served.size(), 2);
    for (const Served& item : served) {
        SCOPED_TRACE(item.type.toStdString());
        EXPECT_EQ(item.duration, item.fileDuration) << "each item states its own file's length";
    }
}

// The talk's sound comes uncut (the database names nothing yet), and ⋮ Download Video Version
// begins. While the video downloads, the database names the read and a sync's refresh cuts it from
// the sound, keeping the uncut original and its record beside it. The video's download then fails:
// its row says why, and the sound's uncut original and record stay where the refresh put them.
TEST_F(RoadRemoval, AVideoVersionFailingAfterARefreshCutItsSoundLeavesTheSoundsOriginalInPlace)
{
    ASSERT_NO_FATAL_FAILURE(pasteTheTalkAsItsSoundAlone());
    ASSERT_FALSE(program->processor().hasKeptOriginal(*episode()));

    QTemporaryDir gates;
    const QString gate = gates.filePath(QStringLiteral("open"));
    const QString started = gates.filePath(QStringLiteral("video.pid"));
    const QJsonObject failingVideo{{QStringLiteral("arg"), QStringLiteral("bestvideo")},
                                   {QStringLiteral("pidfile"), started},
                                   {QStringLiteral("download_gate"), gate},
                                   {QStringLiteral("stderr"), QStringLiteral("ERROR: [youtube] abcdefghijk: Connection reset\n")},
                                   {QStringLiteral("exit"), 1}};
    setScenario(videoMetadata(QStringLiteral("Garden Talk")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{failingVideo}}});
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(started); })) << "the video's download has not begun";

    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}});
    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));
    const QString original = keptOriginalPath(mediaPath(MediaKind::audio));
    ASSERT_TRUE(QFileInfo::exists(original)) << "the refresh cut nothing";
    ASSERT_EQ(recordedSwitches(), "read on");

    TestSupport::writeFile(gate, "open");
    const auto videoVersionFailed = [&] {
        for (const DownloadJobPtr& job : app().downloads().downloadQueue().jobs()) {
            if (job->episodeID() == id && job->phase().kind == DownloadJob::Phase::Kind::failed) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return videoVersionFailed() && jobsSettled(); })) << "the failure is not told";
    EXPECT_TRUE(QFileInfo::exists(original)) << "the sound's uncut original went with the failed video";
    EXPECT_TRUE(QFileInfo::exists(Snipwise::SnipwiseStore::sidecarPath(original))) << "its record went";
    EXPECT_EQ(recordedSwitches(), "read on");
    EXPECT_TRUE(program->processor().hasKeptOriginal(*episode()));
}

// ⋮ Download Video Version begins and the person cancels it from its row in Downloads &
// Processing while the downloader has written part of the video: the episode's folder is left
// as it was before, with no partial download, no work folder and no video of the job's own; the
// log alone says that the job ended, and how.
TEST_F(RoadRemoval, AVideoVersionThePersonCancelsLeavesNothingOfItsOwnInTheEpisodesFolderButALogLine)
{
    ImportFixture::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(pasteTheTalkAsItsSoundAlone());
    const QString folder = QFileInfo(mediaPath(MediaKind::audio)).path();
    const QStringList before = RoadFixture::everythingIn(folder);
    ASSERT_FALSE(before.isEmpty());

    QTemporaryDir gates;
    const QString started = gates.filePath(QStringLiteral("video.pid"));
    const QJsonObject heldVideo{
        {QStringLiteral("arg"), QStringLiteral("bestvideo")},
        {QStringLiteral("pidfile"), started},
        {QStringLiteral("download_gate"), gates.filePath(QStringLiteral("never"))},
        {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::smallMkv()},
                                                        {QStringLiteral("ext"), QStringLiteral("mkv")}}}}};
    setScenario(videoMetadata(QStringLiteral("Garden Talk")), {}, {},
                QJsonObject{{QStringLiteral("when"), QJsonArray{heldVideo}}});
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
    const auto partOfTheVideo = [&] {
        const QStringList now = RoadFixture::everythingIn(folder);
        return std::any_of(now.begin(), now.end(), [](const QString& entry) { return entry.endsWith(QStringLiteral(".mkv")); });
    };
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(started) && partOfTheVideo(); }))
        << "the downloader wrote no part of the video";
    const qint64 downloader = TestSupport::readFile(started).toLongLong();

    DownloadQueue& queue = app().downloads().downloadQueue();
    DownloadJobPtr job;
    for (const DownloadJobPtr& listed : queue.jobs()) {
        if (listed->episodeID() == id) {
            job = listed;
        }
    }
    ASSERT_NE(job, nullptr);
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    const int row = rowOfJob(*downloads, job->id());
    ASSERT_GE(row, 0);
    downloads->model().cancelJobAt(row);

    ASSERT_TRUE(runUntil([&] { return jobsSettled() && !RoadFixture::processRuns(downloader); }))
        << "the cancelled download goes on";
    EXPECT_TRUE(runUntil([&] { return RoadFixture::everythingIn(folder) == before; }))
        << RoadFixture::everythingIn(folder).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(rowOfJob(*downloads, job->id()), -1) << "the cancelled download is still listed";
    EXPECT_FALSE(episode()->videoFileName().has_value());
    EXPECT_GT(QFileInfo(mediaPath(MediaKind::audio)).size(), 0);
    const QStringList told =
        ImportFixture::LogCapture::lines().filter(job->id().toString(QUuid::WithoutBraces), Qt::CaseInsensitive);
    ASSERT_EQ(told.size(), 1) << ImportFixture::LogCapture::lines().join(u'\n').toStdString();
    EXPECT_TRUE(told.front().contains(QStringLiteral("download cancelled for Garden Talk"))) << told.front().toStdString();
    EXPECT_TRUE(told.front().contains(QStringLiteral("while downloading"))) << told.front().toStdString();
}
