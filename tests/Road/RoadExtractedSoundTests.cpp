// The road of a video fetched as video only, cut on arrival by the segment database, whose sound
// the person extracts afterwards: the sound is cut once, by the segments as asked, whatever runs
// later (Process Again, the sponsor refresh half an hour on). Where the video's uncut original
// was deleted before, the sound is made from the cut video and lacks what it lacks, and nothing
// cuts it again.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"

#include <QTemporaryDir>

#include <cmath>

using namespace Wavelore;
using RoadFixture::RoadTest;
using RoadFixture::spansText;
using RoadFixture::spoken;

namespace {

// Where each passage of the talk is said, and what.
struct Passage {
    double at;
    const char* words;
};
// The garden talk: a passage every few seconds, three of them inside the segments below.
const QList<Passage> kTalk{{0.3, "welcome"}, {10.3, "sponsor"}, {20.3, "roses"},  {30.3, "subscribe"},
                           {40.3, "tulips"}, {45.3, "shop"},    {50.3, "compost"}};
const Snipwise::TimeRanges kSegments{{10.0, 19.8}, {29.7, 34.6}, {44.8, 48.9}};
const QString kDescription = QStringLiteral("Garden talk.\n00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:50 Compost");

} // namespace

class RoadExtractedSound : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        segmentAnswer = RoadFixture::databaseAnswer(
            {{"read", "sponsor", 10.0, 19.8}, {"nudge", "interaction", 29.7, 34.6}, {"shop", "selfpromo", 44.8, 48.9}});
        answerSegmentLookups();
        // Half an hour passes on the program's clock before the refresh asks again.
        programClock = &clock;
        preferences.setHasCompletedOnboarding(true);
    }

    // A minute of pictures (x264, a key frame every 3 s at 25 fps) over espeak-ng saying the
    // talk's passages (AAC).
    QString recording()
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"),        QStringLiteral("-y"),
                              QStringLiteral("-f"),           QStringLiteral("lavfi"),
                              QStringLiteral("-i"),           QStringLiteral("testsrc=size=64x48:rate=25:duration=60")};
        QString mix;
        for (qsizetype i = 0; i < kTalk.size(); ++i) {
            const QString wav = work.filePath(QStringLiteral("%1.wav").arg(i));
            const auto spoken = TestSupport::runProcess(QStringLiteral("espeak-ng"),
                                                        {QStringLiteral("-w"), wav, QString::fromUtf8(kTalk[i].words)});
            EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
            arguments << QStringLiteral("-i") << wav;
            mix += QStringLiteral("[%1:a]aresample=44100,adelay=%2:all=1[p%1];")
                       .arg(i + 1)
                       .arg(std::lround(kTalk[i].at * 1000));
        }
        for (qsizetype i = 0; i < kTalk.size(); ++i) {
            mix += QStringLiteral("[p%1]").arg(i + 1);
        }
        mix += QStringLiteral("amix=inputs=%1:duration=longest:dropout_transition=0:normalize=0,apad,atrim=end=60[a]")
                   .arg(kTalk.size());
        const QString video = work.filePath(QStringLiteral("garden.mp4"));
        arguments << QStringLiteral("-filter_complex") << mix << QStringLiteral("-map") << QStringLiteral("0:v")
                  << QStringLiteral("-map") << QStringLiteral("[a]") << QStringLiteral("-c:v")
                  << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
                  << QStringLiteral("-g") << QStringLiteral("75") << QStringLiteral("-keyint_min")
                  << QStringLiteral("75") << QStringLiteral("-sc_threshold") << QStringLiteral("0")
                  << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k")
                  << video;
        const auto made = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return video;
    }

    // Pastes the video's link with "Video" as the import format and waits until its first run has
    // cut it by the segments; the episode is shown in the pane.
    void fetchTheCutVideo(const QString& description = kDescription)
    {
        said = spoken(recordingPath = recording());
        ASSERT_EQ(said.size(), kTalk.size()) << spansText(said);
        QJsonObject metadata = videoMetadata(QStringLiteral("Garden Talk"));
        metadata.insert(QStringLiteral("description"), description);
        metadata.insert(QStringLiteral("duration"), 60);
        setScenario(metadata, recordingPath, QStringLiteral("mp4"));
        preferences.setDefaultImportFormat(ImportFormat::video);
        startProgram();
        const std::optional<QUuid> pasted = pasteForOneEpisode(
            QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), [&](const QUuid& pastedID) {
                id = pastedID;
                return episode()->videoFileName() && jobsSettled() && processingIdle(id) &&
                       QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)));
            });
        ASSERT_TRUE(pasted.has_value());
        app().setSelectedFeedID(episode()->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
    }

    void extractTheSound()
    {
        EpisodePanePresenter& pane = mainWindow()->episodePane().presenter();
        ASSERT_NE(pane.state().moreEntry(QStringLiteral("extractAudio")), nullptr);
        pane.trigger(QStringLiteral("extractAudio"));
        ASSERT_TRUE(
            runUntil([&] { return episode()->audioFileName() && !app().isExtractingAudio(id) && processingIdle(id); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    // Process Again from the pane; returns once its run, which asks the database, has ended.
    void processAgain()
    {
        const qsizetype lookups = sponsorBlock.requests().size();
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
        ASSERT_TRUE(runUntil([&] { return sponsorBlock.requests().size() > lookups && processingIdle(id); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    Episode* episode() { return context().object<Episode>(id); }
    QString mediaPath(MediaKind kind) { return app().mediaURL(*episode(), kind)->toLocalFile(); }

    // The passages said outside every segment, each as long as said, earlier by what the
    // segments before it take.
    Snipwise::TimeRanges leftBySegments() const
    {
        Snipwise::TimeRanges left;
        for (const Snipwise::TimeRange& passage : said) {
            double before = 0;
            bool inside = false;
            for (const Snipwise::TimeRange& segment : kSegments) {
                inside = inside || (passage.start >= segment.start && passage.start < segment.end);
                before += segment.end <= passage.start ? segment.end - segment.start : 0;
            }
            if (!inside) {
                left.append({passage.start - before, passage.end - before});
            }
        }
        return left;
    }

    static void expectHeard(const Snipwise::TimeRanges& heard, const Snipwise::TimeRanges& expected,
                            double slack = 0.05)
    {
        ASSERT_EQ(heard.size(), expected.size())
            << "heard " << spansText(heard) << ", expected " << spansText(expected);
        for (qsizetype i = 0; i < heard.size(); ++i) {
            EXPECT_NEAR(heard[i].start, expected[i].start, slack) << spansText(heard);
            EXPECT_NEAR(heard[i].end, expected[i].end, slack) << spansText(heard);
        }
    }

    // The chapters of the sound's tag as mutagen reads them: "start title, ...", starts in
    // milliseconds.
    std::string taggedChapters()
    {
        QStringList chapters;
        for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(mediaPath(MediaKind::audio))) {
            chapters.append(QStringLiteral("%1 %2")
                                .arg(chapter[QStringLiteral("start")].toInteger())
                                .arg(chapter[QStringLiteral("title")].toString()));
        }
        return chapters.join(QStringLiteral(", ")).toStdString();
    }

    // The served sound's description as feedparser shows it.
    QString servedSoundDescription()
    {
        const QString document = work.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document,
                               servedFeedOnce(*episode()->feed(), [](const auto& items) { return items.size() == 2; }));
        const QList<RoadFixture::ServedItem> items = servedItems(TestSupport::readFile(document));
        const QJsonArray shown = TestSupport::feedReadersShow(document);
        EXPECT_EQ(shown.size(), items.size());
        for (qsizetype i = 0; i < std::min<qsizetype>(items.size(), shown.size()); ++i) {
            if (items[i].enclosureType == QLatin1String("audio/mpeg")) {
                return shown[i][QStringLiteral("feedparser")].toString();
            }
        }
        return {};
    }

    // The sound as one fetched with its video is: it keeps every passage the segments leave,
    // whole; its own uncut original lies beside it with the segments recorded; its tag and its
    // served item name the chapters the segments leave 10 s or more, where the sound has them;
    // the episode's length is the sound's.
    void expectTheSoundCutOnceByTheSegments()
    {
        const QString sound = mediaPath(MediaKind::audio);
        expectHeard(spoken(sound), leftBySegments());
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 60 - 18.8, 0.06);
        EXPECT_NEAR(episode()->durationSeconds(), 60 - 18.8, 0.06) << "the pane's length";
        ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(sound)));
        EXPECT_NEAR(TestSupport::ffprobeDuration(keptOriginalPath(sound)), 60, 0.06) << "the uncut sound is kept";
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(sound)), kSegments);
        EXPECT_EQ(episode()->chapterList().removal, (ChapterRemoval{{10000, 19800}, {29700, 34600}, {44800, 48900}}));
        // Tulips keeps 5.9 s of the sound and is no chapter of it.
        EXPECT_EQ(taggedChapters(), "0 Welcome, 10200 Roses, 31200 Compost");
        EXPECT_EQ(servedSoundDescription().toStdString(), "Garden talk.\n00:00 Welcome\n00:10 Roses\n00:31 Compost");
        EXPECT_TRUE(program->processor().hasKeptOriginal(*episode()));
        EXPECT_NE(mainWindow()->episodePane().presenter().state().moreEntry(QStringLiteral("deleteOriginal")), nullptr)
            << "the menu offers the sound's kept original";
    }

    QTemporaryDir work;
    QString recordingPath;
    Snipwise::TimeRanges said;
    QUuid id;
};

// The tester's road: the video was cut on arrival (it resumes on key frames every 3 s, so it
// lacks more than the segments), then the person extracts its sound. The sound is made from the
// video's uncut original and cut by the segments as asked; Process Again and the refresh half an
// hour later find it cut and leave it as it is.
TEST_F(RoadExtractedSound, TheSoundOfACutVideoIsCutOnceByTheSegmentsAsAskedWhateverRunsLater)
{
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
    ASSERT_NO_FATAL_FAILURE(extractTheSound());
    {
        SCOPED_TRACE("extracted");
        expectTheSoundCutOnceByTheSegments();
    }

    ASSERT_NO_FATAL_FAILURE(processAgain());
    {
        SCOPED_TRACE("processed again");
        expectTheSoundCutOnceByTheSegments();
    }

    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));
    {
        SCOPED_TRACE("refreshed");
        expectTheSoundCutOnceByTheSegments();
    }
}

// The person deleted the video's uncut original before extracting its sound: the sound is made
// from the cut video and lacks what the video lacks (silencedetect hears what the video says, no
// more and no less), its tag places the chapters by that, its row says so, and neither Process
// Again nor a refresh cuts it again.
TEST_F(RoadExtractedSound, ASoundMadeFromACutVideoWithoutItsOriginalLacksWhatTheVideoLacksAndIsNeverCutAgain)
{
    // Each chapter keeps 10 s or more of the video, which lacks more than the segments.
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo(QStringLiteral("Garden talk.\n00:00 Welcome\n00:36 Tulips")));
    EpisodePanePresenter& pane = mainWindow()->episodePane().presenter();
    ASSERT_NE(pane.state().moreEntry(QStringLiteral("deleteOriginal")), nullptr);
    pane.trigger(QStringLiteral("deleteOriginal"));
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video))); }));
    settle();
    const ChapterRemoval videoLacks = episode()->chapterList().removalOf(MediaKind::video);
    ASSERT_FALSE(videoLacks.isEmpty());
    const Snipwise::TimeRanges videoSays = spoken(mediaPath(MediaKind::video));

    ASSERT_NO_FATAL_FAILURE(extractTheSound());
    const auto expectTheSoundAsTheVideoIs = [&] {
        const QString sound = mediaPath(MediaKind::audio);
        expectHeard(spoken(sound), videoSays, 0.06);
        EXPECT_FALSE(QFileInfo::exists(keptOriginalPath(sound)));
        EXPECT_EQ(episode()->chapterList().removal, videoLacks);
        const qint64 tulips = ChapterTimeline::toCut(videoLacks, 36000);
        EXPECT_EQ(taggedChapters(), QStringLiteral("0 Welcome, %1 Tulips").arg(tulips).toStdString());
        EXPECT_EQ(servedSoundDescription().toStdString(), QStringLiteral("Garden talk.\n00:00 Welcome\n00:%1 Tulips")
                                                              .arg(tulips / 1000, 2, 10, QLatin1Char('0'))
                                                              .toStdString());
    };
    {
        SCOPED_TRACE("extracted");
        expectTheSoundAsTheVideoIs();
        const auto& rows = program->processor().processingActivities();
        ASSERT_FALSE(rows.isEmpty());
        const QString told = program->processor().processingStatusText(*rows.last());
        QStringList lacks;
        for (const ChapterSpan& span : videoLacks) {
            lacks.append(QStringLiteral("%1–%2 s")
                             .arg(double(span.start) / 1000, 0, 'f', 2)
                             .arg(double(span.end) / 1000, 0, 'f', 2));
        }
        EXPECT_TRUE(told.contains(QStringLiteral("made from the cut video")) &&
                    told.contains(lacks.join(QStringLiteral(", "))))
            << told.toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(processAgain());
    {
        SCOPED_TRACE("processed again");
        expectTheSoundAsTheVideoIs();
    }

    // Half an hour on, inside the watch window, a refresh pass runs as the sync starts it.
    clock.advance(std::chrono::minutes(35));
    TestSupport::await(app().refreshSponsorSegments());
    ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
    TestSupport::await(app().feedWritesFinished());
    {
        SCOPED_TRACE("refreshed");
        expectTheSoundAsTheVideoIs();
    }
}

// The video's uncut original went by another way than the program's own (a file manager): the
// video still lacks what its cut took, and no uncut media is left. Process Again leaves the video
// as it is, rather than cutting the segments out of its cut timeline a second time, and its row
// in Downloads & Processing says why; so do the refresh passes after it, once.
TEST_F(RoadExtractedSound, ProcessAgainAndTheRefreshLeaveACutVideoWhoseOriginalIsGoneAsItIsAndSayWhyOnce)
{
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
    const QString video = mediaPath(MediaKind::video);
    ASSERT_TRUE(QFile::remove(keptOriginalPath(video)));
    const double length = TestSupport::ffprobeDuration(video);
    const Snipwise::TimeRanges says = spoken(video);

    ASSERT_NO_FATAL_FAILURE(processAgain());

    EXPECT_NEAR(TestSupport::ffprobeDuration(video), length, 0.01);
    expectHeard(spoken(video), says, 0.01);
    const auto& rows = program->processor().processingActivities();
    ASSERT_FALSE(rows.isEmpty());
    const QString told = program->processor().processingStatusText(*rows.last());
    EXPECT_TRUE(told.contains(QStringLiteral("“Garden Talk.mp4” was left as it is")) &&
                told.contains(QStringLiteral("its uncut original is gone")))
        << told.toStdString();

    // The refresh passes of the watch window leave it as it is too, and say so once, not once a
    // pass.
    program->processor().clearFinishedActivities();
    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));
    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), length, 0.01);
    QStringList leftRows;
    for (const auto& row : program->processor().processingActivities()) {
        const QString text = program->processor().processingStatusText(*row);
        if (text.contains(QStringLiteral("was left as it is"))) {
            leftRows.append(text);
        }
    }
    EXPECT_EQ(leftRows.size(), 1) << leftRows.join(QStringLiteral("\n")).toStdString();
}
