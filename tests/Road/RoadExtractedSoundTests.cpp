// The road of a video fetched as video only, cut on arrival by the segment database, whose sound
// the person extracts afterwards: the sound is cut once, by the segments as asked, whatever runs
// later (Process Again, the sponsor refresh half an hour on). Where the video's uncut original
// was deleted before, the sound is made from the cut video and lacks what it lacks, and nothing
// cuts it again.
#include "RoadFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "TallyloomKit/Transcriber.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <utility>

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

// What a sound cut once by these segments as asked carries: its tag's chapters as mutagen reads
// them ("start title", starts in milliseconds) and its served description as feedparser shows it.
struct SoundCut {
    Snipwise::TimeRanges segments;
    std::string tag;
    std::string served;
};
// Tulips keeps 5.9 s of the sound and is no chapter of it.
const SoundCut kCutBySegments{kSegments, "0 Welcome, 10200 Roses, 31200 Compost",
                              "Garden talk.\n00:00 Welcome\n00:10 Roses\n00:31 Compost"};
// A later answer of the database adds a read at 55.0–57.0 s: Compost keeps 8 s and goes too.
const QByteArray kLaterAnswer = RoadFixture::databaseAnswer({{"read", "sponsor", 10.0, 19.8},
                                                             {"nudge", "interaction", 29.7, 34.6},
                                                             {"shop", "selfpromo", 44.8, 48.9},
                                                             {"late", "sponsor", 55.0, 57.0}});
// The person lets the shop's plug stay (its segment switched off in the cut editor): Tulips keeps
// exactly 10 s and is a chapter again.
const SoundCut kShopKept{{{10.0, 19.8}, {29.7, 34.6}},
                         "0 Welcome, 10200 Roses, 25300 Tulips, 35300 Compost",
                         "Garden talk.\n00:00 Welcome\n00:10 Roses\n00:25 Tulips\n00:35 Compost"};
const SoundCut kCutByTheLaterAnswer{{{10.0, 19.8}, {29.7, 34.6}, {44.8, 48.9}, {55.0, 57.0}},
                                    "0 Welcome, 10200 Roses",
                                    "Garden talk.\n00:00 Welcome\n00:10 Roses"};

} // namespace

class RoadExtractedSound : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        segmentAnswer = RoadFixture::databaseAnswer(
            {{"read", "sponsor", 10.0, 19.8}, {"nudge", "interaction", 29.7, 34.6}, {"shop", "selfpromo", 44.8, 48.9}});
        // The database answers at once, or holds its next answer back (the head sent, the body not)
        // until the road releases it: the run or the refresh that asked waits on it meanwhile.
        sponsorBlock.setHandler([this](const TestSupport::FakeHttpServer::Request&) {
            auto answer = TestSupport::FakeHttpServer::text(200, segmentAnswer, "application/json");
            if (std::exchange(holdNextLookup, false)) {
                answer.holdAfter = 0;
            }
            return answer;
        });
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
        ASSERT_NO_FATAL_FAILURE(pasteTheVideo(description, [&] {
            return episode()->videoFileName() && jobsSettled() && processingIdle(id) &&
                   QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)));
        }));
    }

    // Pastes the video's link with "Both" as the import format and waits until its first run has
    // cut both files by the segments, each keeping its uncut original.
    void fetchBothCut()
    {
        pasteFormat = ImportFormat::both;
        ASSERT_NO_FATAL_FAILURE(pasteTheVideo(kDescription, [&] {
            return episode()->audioFileName() && episode()->videoFileName() && jobsSettled() && processingIdle(id) &&
                   QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::audio))) &&
                   QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)));
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    // Pastes the video's link with pasteFormat as the import format and waits until `ready` holds for
    // its episode; the episode is shown in the pane.
    void pasteTheVideo(const QString& description, const std::function<bool()>& ready)
    {
        said = spoken(recordingPath = recording());
        ASSERT_EQ(said.size(), kTalk.size()) << spansText(said);
        QJsonObject metadata = videoMetadata(QStringLiteral("Garden Talk"));
        metadata.insert(QStringLiteral("description"), description);
        metadata.insert(QStringLiteral("duration"), 60);
        setScenario(metadata, recordingPath, QStringLiteral("mp4"));
        preferences.setDefaultImportFormat(pasteFormat);
        startProgram();
        const std::optional<QUuid> pasted = pasteForOneEpisode(
            QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), [&](const QUuid& pastedID) {
                id = pastedID;
                return ready();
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

    // Chooses Extract Audio Track while the database holds back the answer a run or a refresh of
    // the episode waits on, lets the sound be made meanwhile (its staged file is in the episode's
    // folder) and `meanwhile` run, then lets the database answer; returns once the sound is the
    // episode's and nothing works on the episode any more.
    void extractWhileTheLookupIsHeld(qsizetype heldBefore, const std::function<void()>& meanwhile = {})
    {
        ASSERT_TRUE(runUntil([&] { return sponsorBlock.heldAnswers().size() > heldBefore; }));
        EpisodePanePresenter& pane = mainWindow()->episodePane().presenter();
        ASSERT_NE(pane.state().moreEntry(QStringLiteral("extractAudio")), nullptr);
        pane.trigger(QStringLiteral("extractAudio"));
        const QDir folder = QFileInfo(mediaPath(MediaKind::video)).dir();
        const QRegularExpression made(QStringLiteral("^\\.extracting-[0-9A-F-]{36}\\.mp3$"));
        ASSERT_TRUE(runUntil([&] {
            const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
            return std::any_of(names.cbegin(), names.cend(),
                               [&](const QString& name) { return made.match(name).hasMatch(); });
        })) << "the sound was never made";
        EXPECT_FALSE(episode()->audioFileName().has_value()) << "the sound waits for the run";
        if (meanwhile) {
            ASSERT_NO_FATAL_FAILURE(meanwhile());
        }
        sponsorBlock.releaseHeldBodies();
        ASSERT_TRUE(passTimeUntil([&] {
            return episode()->audioFileName() && !app().isExtractingAudio(id) && processingIdle(id) &&
                   !program->processor().isRefreshingSponsorSegments();
        }));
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
    Snipwise::TimeRanges leftBySegments(const Snipwise::TimeRanges& segments = kSegments) const
    {
        Snipwise::TimeRanges left;
        for (const Snipwise::TimeRange& passage : said) {
            double before = 0;
            bool inside = false;
            for (const Snipwise::TimeRange& segment : segments) {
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

    // The served sound's description as feedparser shows it; podcastparser finds the sound's
    // enclosure as long as its file and its duration as long as ffprobe hears it. The episode is
    // served as `itemCount` items (its sound and its video, or its sound alone).
    QString servedSoundDescription(qsizetype itemCount = 2)
    {
        const QString document = work.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, servedFeedOnce(*episode()->feed(), [&](const auto& items) {
                                   return items.size() == itemCount;
                               }));
        const QString sound = mediaPath(MediaKind::audio);
        const TestSupport::ProcessResult read = TestSupport::runProcess(
            TestSupport::python3(),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, podcastparser\n"
                            "p = podcastparser.parse('http://127.0.0.1/feed.xml', open(sys.argv[1], 'rb'))\n"
                            "for e in p['episodes']:\n"
                            "    for enc in e['enclosures']:\n"
                            "        if enc['mime_type'] == 'audio/mpeg':\n"
                            "            print(enc['file_size'], e['total_time'])\n"),
             document});
        EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        const QStringList served = QString::fromUtf8(read.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(served.size(), 1) << read.standardOutput.toStdString();
        if (served.size() == 1) {
            const QStringList fields = served.front().split(QLatin1Char(' '));
            EXPECT_EQ(fields.value(0).toLongLong(), QFileInfo(sound).size()) << "the served sound's length";
            EXPECT_NEAR(fields.value(1).toDouble(), TestSupport::ffprobeDuration(sound), 1.0)
                << "the served sound's duration";
        }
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
    void expectTheSoundCutOnceByTheSegments(const SoundCut& cut = kCutBySegments, qsizetype itemCount = 2)
    {
        const QString sound = mediaPath(MediaKind::audio);
        expectHeard(spoken(sound), leftBySegments(cut.segments));
        double removed = 0;
        for (const Snipwise::TimeRange& segment : cut.segments) {
            removed += segment.end - segment.start;
        }
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 60 - removed, 0.06);
        EXPECT_NEAR(episode()->durationSeconds(), 60 - removed, 0.06) << "the pane's length";
        ASSERT_TRUE(QFileInfo::exists(keptOriginalPath(sound)));
        EXPECT_NEAR(TestSupport::ffprobeDuration(keptOriginalPath(sound)), 60, 0.06) << "the uncut sound is kept";
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(sound)), cut.segments);
        EXPECT_EQ(episode()->chapterList().removal, inMilliseconds(cut.segments));
        EXPECT_EQ(taggedChapters(), cut.tag);
        EXPECT_EQ(servedSoundDescription(itemCount).toStdString(), cut.served);
        EXPECT_TRUE(program->processor().hasKeptOriginal(*episode()));
        EXPECT_NE(mainWindow()->episodePane().presenter().state().moreEntry(QStringLiteral("deleteOriginal")), nullptr)
            << "the menu offers the sound's kept original";
    }

    static ChapterRemoval inMilliseconds(const Snipwise::TimeRanges& segments)
    {
        ChapterRemoval removal;
        for (const Snipwise::TimeRange& segment : segments) {
            removal.append({std::llround(segment.start * 1000), std::llround(segment.end * 1000)});
        }
        return removal;
    }

    bool holdNextLookup = false;
    ImportFormat pasteFormat = ImportFormat::video;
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

// The work on the episode that Extract Audio Track is chosen during.
enum class WorkUnderWay {
    // The first processing run, before it cut the video: the sound is made from the uncut video.
    firstRun,
    // Process Again of the video cut on arrival: the sound is made from the kept uncut original
    // while the run holds the episode, and stored after it.
    processAgain,
    // A refresh half an hour on, whose answer adds a read: the video is cut anew while the sound is
    // made from the kept uncut original.
    refresh,
    // Process Again with the same answer, while the person saves in the cut editor with the shop's
    // plug switched off: the save waits for the run, as the sound does.
    cutEditorSave,
};

class RoadExtractedSoundDuringWork : public RoadExtractedSound, public ::testing::WithParamInterface<WorkUnderWay> {};

// The person chooses Extract Audio Track while a run or a refresh of the episode waits on the
// database's answer; the sound is made before the answer comes. Once stored, it is the sound of
// the segments in force when the work ended, cut once: every passage they leave is heard whole,
// its length is the uncut minute less the segments, its own uncut original and record lie beside
// it, its tag and its served item name the chapters those segments leave 10 s or more.
TEST_P(RoadExtractedSoundDuringWork, TheSoundIsCutOnceByTheSegmentsInForceWhenTheWorkEnds)
{
    const WorkUnderWay work = GetParam();
    const SoundCut& expected = work == WorkUnderWay::refresh         ? kCutByTheLaterAnswer
                               : work == WorkUnderWay::cutEditorSave ? kShopKept
                                                                     : kCutBySegments;
    qsizetype held = 0;
    std::function<void()> meanwhile;
    Snipwise::MainSnipwiseView* editor = nullptr;
    if (work == WorkUnderWay::firstRun) {
        holdNextLookup = true;
        ASSERT_NO_FATAL_FAILURE(pasteTheVideo(
            kDescription, [&] { return episode()->videoFileName() && !sponsorBlock.heldAnswers().isEmpty(); }));
        ASSERT_FALSE(QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video)))) << "the video is not cut yet";
    } else {
        ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
        if (work == WorkUnderWay::refresh) {
            segmentAnswer = kLaterAnswer;
        } else if (work == WorkUnderWay::cutEditorSave) {
            meanwhile = [&] {
                editor = openCutEditorFromPane();
                ASSERT_NE(editor, nullptr);
                for (const Snipwise::SnipwiseSegment& segment : editor->model()->segments()) {
                    if (segment.category == Snipwise::SponsorCategory::selfpromo) {
                        editor->model()->setSegmentEnabled(segment.id, false);
                    }
                }
                ASSERT_TRUE(editor->model()->canExport());
                editor->actionBar()->exportButton()->click();
                ASSERT_TRUE(runUntil([&] { return !editor->model()->isExporting(); }));
            };
        }
        held = sponsorBlock.heldAnswers().size();
        holdNextLookup = true;
        if (work != WorkUnderWay::refresh) {
            mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
        } else {
            clock.advance(std::chrono::minutes(31));
            QToolButton& sync = mainWindow()->feedDetail().syncButton();
            ASSERT_TRUE(runUntil([&] { return sync.isEnabled(); }));
            sync.click();
        }
    }
    ASSERT_NO_FATAL_FAILURE(extractWhileTheLookupIsHeld(held, meanwhile));
    if (editor) {
        // The save and the sound take turns after the run, in either order.
        ASSERT_TRUE(passTimeUntil([&] {
            return processingIdle(id) && episode()->chapterList().removal == inMilliseconds(kShopKept.segments) &&
                   Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::audio))) ==
                       kShopKept.segments;
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }
    {
        SCOPED_TRACE("extracted");
        expectTheSoundCutOnceByTheSegments(expected);
    }

    // Nothing later cuts it again.
    ASSERT_NO_FATAL_FAILURE(processAgain());
    SCOPED_TRACE("processed again");
    expectTheSoundCutOnceByTheSegments(expected);
}

INSTANTIATE_TEST_SUITE_P(Work, RoadExtractedSoundDuringWork,
                         ::testing::Values(WorkUnderWay::firstRun, WorkUnderWay::processAgain, WorkUnderWay::refresh,
                                           WorkUnderWay::cutEditorSave),
                         [](const ::testing::TestParamInfo<WorkUnderWay>& info) {
                             switch (info.param) {
                             case WorkUnderWay::firstRun:
                                 return std::string("FirstRun");
                             case WorkUnderWay::processAgain:
                                 return std::string("ProcessAgain");
                             case WorkUnderWay::refresh:
                                 return std::string("Refresh");
                             case WorkUnderWay::cutEditorSave:
                                 return std::string("CutEditorSave");
                             }
                             return std::string();
                         });

// The cut editor's save on an episode with its sound and its video, both cut on arrival. The
// editor cuts the video's processing source; the sound follows by the same segments as asked, cut
// once from where it can be: its own uncut original. Without uncut media it is left as it is.
class RoadBothCutInTheEditor : public RoadExtractedSound {
protected:
    // Opens the cut editor from the pane, lets `edit` change what it cuts, saves, and waits until the
    // save and whatever follows it have ended; the editor's window is left open.
    Snipwise::MainSnipwiseView* saveInTheCutEditor(const std::function<void(Snipwise::AppModel&)>& edit)
    {
        Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
        EXPECT_NE(editor, nullptr);
        if (!editor) {
            return nullptr;
        }
        edit(*editor->model());
        EXPECT_TRUE(editor->model()->canExport());
        const int written = program->processor().mediaRevision(id);
        editor->actionBar()->exportButton()->click();
        EXPECT_TRUE(runUntil([&] {
            return program->processor().mediaRevision(id) > written && !editor->model()->isExporting() &&
                   processingIdle(id);
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        return editor;
    }
};

// The person lets the shop's plug stay (switches its segment off) and saves. The video is cut anew
// from its uncut original; so is the sound, once, by the two segments left: the shop's passage is
// heard again, which no cut of the already-cut sound could give back, and nothing else goes.
TEST_F(RoadBothCutInTheEditor, TheSoundIsCutOnceFromItsUncutOriginalBySegmentsTheVideosSaveAsks)
{
    ASSERT_NO_FATAL_FAILURE(fetchBothCut());
    {
        SCOPED_TRACE("fetched");
        expectTheSoundCutOnceByTheSegments();
    }
    const double videoBefore = TestSupport::ffprobeDuration(mediaPath(MediaKind::video));

    Snipwise::MainSnipwiseView* editor = saveInTheCutEditor([](Snipwise::AppModel& model) {
        for (const Snipwise::SnipwiseSegment& segment : model.segments()) {
            if (segment.category == Snipwise::SponsorCategory::selfpromo) {
                model.setSegmentEnabled(segment.id, false);
            }
        }
    });
    ASSERT_NE(editor, nullptr);

    {
        SCOPED_TRACE("saved");
        expectTheSoundCutOnceByTheSegments(kShopKept);
    }
    const QString video = mediaPath(MediaKind::video);
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(video)), kShopKept.segments);
    EXPECT_NEAR(TestSupport::ffprobeDuration(keptOriginalPath(video)), 60, 0.06) << "the uncut video is kept";
    // The video, cut anew from its original, resumes on key frames: it lacks more than the sound,
    // and less than before.
    const double videoAfter = TestSupport::ffprobeDuration(video);
    EXPECT_LT(videoAfter, 60 - 14.7);
    EXPECT_GT(videoAfter, videoBefore + 2);
    editor->close();
    settle();
}

// Where no uncut media is left (a file manager took the originals), the cut editor cuts the video
// as it is, and the sound follows only from the same timeline.
enum class SoundBeside {
    // Fetched with the video and cut on arrival: it lacks only the segments, the video more.
    cutByTheSegments,
    // Extracted from the cut video: it lacks what the video lacks.
    madeFromTheCutVideo,
};

class RoadCutVideoInTheEditor : public RoadBothCutInTheEditor, public ::testing::WithParamInterface<SoundBeside> {};

// The person cuts the tulips passage (22–26 s of the cut video) in the editor; the segment
// database, whose times lie on the uncut video, is not asked for this file. A sound on the
// video's own timeline loses the same 4 s, once: it says what it said less the tulips, the rest
// earlier by 4 s. A sound on another timeline (the segments' alone) is left as it is, since the
// editor's ranges are no place of it, and Downloads & Processing says so once.
TEST_P(RoadCutVideoInTheEditor, TheSoundIsCutByTheSameRangesOnlyFromTheVideosTimeline)
{
    if (GetParam() == SoundBeside::cutByTheSegments) {
        ASSERT_NO_FATAL_FAILURE(fetchBothCut());
        ASSERT_TRUE(QFile::remove(keptOriginalPath(mediaPath(MediaKind::audio))));
        ASSERT_TRUE(QFile::remove(keptOriginalPath(mediaPath(MediaKind::video))));
    } else {
        ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
        ASSERT_TRUE(QFile::remove(keptOriginalPath(mediaPath(MediaKind::video))));
        ASSERT_NO_FATAL_FAILURE(extractTheSound());
        ASSERT_EQ(episode()->chapterList().removal, episode()->chapterList().removalOf(MediaKind::video));
    }
    const QString sound = mediaPath(MediaKind::audio);
    const QString video = mediaPath(MediaKind::video);
    const double soundLength = TestSupport::ffprobeDuration(sound);
    const Snipwise::TimeRanges soundSays = spoken(sound);
    const double videoLength = TestSupport::ffprobeDuration(video);
    const Snipwise::TimeRanges videoSays = spoken(video);
    ASSERT_TRUE(std::any_of(videoSays.cbegin(), videoSays.cend(),
                            [](const Snipwise::TimeRange& passage) { return passage.start > 22 && passage.end < 26; }))
        << "the tulips passage lies at 22–26 s of the cut video: " << spansText(videoSays);
    program->processor().clearFinishedActivities();

    Snipwise::MainSnipwiseView* editor = saveInTheCutEditor([](Snipwise::AppModel& model) {
        model.importChapters(QStringLiteral("0:00 Welcome\n0:22 Sponsor\n0:26 Tulips"));
    });
    ASSERT_NE(editor, nullptr);

    // The video loses the tulips passage and what it takes to resume on its next key frame (at most
    // 3 s more), nothing of the segment database's times laid over its cut timeline.
    const double videoAfter = TestSupport::ffprobeDuration(video);
    EXPECT_LT(videoAfter, videoLength - 3.9) << "the editor's cut of the video";
    EXPECT_GT(videoAfter, videoLength - 7.1) << "the editor's cut of the video";
    EXPECT_EQ(spoken(video).size(), videoSays.size() - 1) << spansText(spoken(video));
    QStringList told;
    for (const auto& row : program->processor().processingActivities()) {
        told.append(program->processor().processingStatusText(*row));
    }
    if (GetParam() == SoundBeside::cutByTheSegments) {
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), soundLength, 0.01);
        expectHeard(spoken(sound), soundSays, 0.01);
        EXPECT_EQ(told.filter(QStringLiteral("“Garden Talk.mp3” was left as it is")).size(), 1)
            << told.join(QStringLiteral("\n")).toStdString();
    } else {
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), soundLength - 4, 0.06);
        Snipwise::TimeRanges left;
        for (const Snipwise::TimeRange& passage : soundSays) {
            if (passage.end <= 22) {
                left.append(passage);
            } else if (passage.start >= 26) {
                left.append({passage.start - 4, passage.end - 4});
            }
        }
        ASSERT_LT(left.size(), soundSays.size());
        expectHeard(spoken(sound), left);
        EXPECT_TRUE(told.filter(QStringLiteral("was left as it is")).isEmpty())
            << told.join(QStringLiteral("\n")).toStdString();
    }
    editor->close();
    settle();
}

INSTANTIATE_TEST_SUITE_P(Sounds, RoadCutVideoInTheEditor,
                         ::testing::Values(SoundBeside::cutByTheSegments, SoundBeside::madeFromTheCutVideo),
                         [](const ::testing::TestParamInfo<SoundBeside>& info) {
                             return info.param == SoundBeside::cutByTheSegments ? std::string("CutByTheSegments")
                                                                                : std::string("MadeFromTheCutVideo");
                         });

// The person lets the shop's plug stay in the extracted sound's episode and saves, then changes
// their mind and cuts it again: each save cuts the video anew from its uncut original and the
// sound once more from its own, by the segments that save asks for; the shop's passage comes
// back, then goes, and nothing is cut twice.
TEST_F(RoadBothCutInTheEditor, AnExtractedSoundFollowsEachSaveOnceFromItsUncutOriginal)
{
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
    ASSERT_NO_FATAL_FAILURE(extractTheSound());
    for (const bool shopKept : {true, false}) {
        SCOPED_TRACE(shopKept ? "the shop's plug kept" : "the shop's plug cut again");
        Snipwise::MainSnipwiseView* editor = saveInTheCutEditor([&](Snipwise::AppModel& model) {
            for (const Snipwise::SnipwiseSegment& segment : model.segments()) {
                if (segment.category == Snipwise::SponsorCategory::selfpromo) {
                    model.setSegmentEnabled(segment.id, !shopKept);
                }
            }
        });
        ASSERT_NE(editor, nullptr);
        const SoundCut& expected = shopKept ? kShopKept : kCutBySegments;
        expectTheSoundCutOnceByTheSegments(expected);
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(mediaPath(MediaKind::video))),
                  expected.segments);
        editor->close();
        settle();
    }
}


// The person deletes the video version of the episode whose sound was extracted: the sound,
// cut once by the segments, stays as it was and is served alone; nothing of the video is left
// on disk. Process Again and a restart leave it so.
TEST_F(RoadExtractedSound, DeletingTheVideoAfterTheExtractionLeavesTheSoundCutOnceAndServedAlone)
{
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
    ASSERT_NO_FATAL_FAILURE(extractTheSound());
    const QString video = mediaPath(MediaKind::video);
    const QDir folder = QFileInfo(video).dir();
    EpisodePanePresenter& pane = mainWindow()->episodePane().presenter();
    ASSERT_NE(pane.state().moreEntry(QStringLiteral("deleteVideoTrack")), nullptr);
    pane.trigger(QStringLiteral("deleteVideoTrack"));
    ASSERT_TRUE(runUntil([&] { return !episode()->videoFileName() && processingIdle(id); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    const auto expectTheSoundAlone = [&] {
        expectTheSoundCutOnceByTheSegments(kCutBySegments, 1);
        QStringList left = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeAll(QStringLiteral("thumbnail.jpg"));
        left.removeAll(QFileInfo(mediaPath(MediaKind::audio)).fileName());
        left.removeAll(QFileInfo(keptOriginalPath(mediaPath(MediaKind::audio))).fileName());
        left.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".json")); });
        EXPECT_TRUE(left.filter(QStringLiteral(".mp4")).isEmpty()) << left.join(u' ').toStdString();
    };
    {
        SCOPED_TRACE("the video deleted");
        expectTheSoundAlone();
    }
    ASSERT_NO_FATAL_FAILURE(processAgain());
    {
        SCOPED_TRACE("processed again");
        expectTheSoundAlone();
    }
    restart();
    app().setSelectedFeedID(episode()->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();
    {
        SCOPED_TRACE("restarted");
        expectTheSoundAlone();
    }
}

// The first run transcribed the video's uncut original. The Transcript tab follows the file that
// plays, the video: once the sound is extracted it still shows each line the video keeps where
// the video says it, nothing of what the video lacks; Process Again leaves it so.
TEST_F(RoadExtractedSound, TheTranscriptTabKeepsFollowingTheVideoOnceTheSoundIsExtracted)
{
    for (const Passage& passage : kTalk) {
        speech.script.push_back({QString::fromUtf8(passage.words), passage.at, passage.at + 0.5});
    }
    ASSERT_NO_FATAL_FAILURE(fetchTheCutVideo());
    ASSERT_NO_FATAL_FAILURE(extractTheSound());
    EpisodeDetailView& pane = mainWindow()->episodePane();
    pane.setSection(EpisodeDetailView::Section::transcript);
    settle();
    const auto shown = [&] {
        QStringList lines;
        Tallyloom::PlaybackTranscriptView* view = pane.transcriptView();
        for (const Tallyloom::TallyloomSegment& line :
             view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{}) {
            lines.append(QStringLiteral("%1 %2").arg(line.start, 0, 'f', 1).arg(line.text));
        }
        return lines.join(QStringLiteral(", ")).toStdString();
    };
    const ChapterRemoval videoLacks = episode()->chapterList().removalOf(MediaKind::video);
    ASSERT_FALSE(videoLacks.isEmpty());
    QStringList kept;
    for (const Passage& passage : kTalk) {
        const qint64 at = std::llround(passage.at * 1000);
        if (std::none_of(videoLacks.cbegin(), videoLacks.cend(),
                         [&](const ChapterSpan& span) { return at >= span.start && at < span.end; })) {
            kept.append(QStringLiteral("%1 %2")
                            .arg(double(ChapterTimeline::toCut(videoLacks, at)) / 1000, 0, 'f', 1)
                            .arg(QString::fromUtf8(passage.words)));
        }
    }
    const std::string expected = kept.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(runUntil([&] { return shown() == expected; })) << shown();
    ASSERT_NO_FATAL_FAILURE(processAgain());
    pane.setSection(EpisodeDetailView::Section::transcript);
    settle();
    EXPECT_TRUE(runUntil([&] { return shown() == expected; })) << "processed again: " << shown();
}

// A publisher's video item offered only as a stream (its segments MPEG-TS, the pictures x264 with a
// key frame every 2 s), its sound LAME's MP3 in the same segments, or AAC in a rendition of its own
// that the master playlist names beside the pictures (ffmpeg's -var_stream_map): it is stored as
// one MP4 holding the pictures and the sound, each as long as the other to a frame, and served as
// stored. Extract Audio Track makes its sound as long as the video, starting with it. The feed
// serves both at their own lengths and durations, and nothing of the stream's download or of the
// extraction is left beside them.
TEST_F(RoadExtractedSound, TheSoundOfAVideoStoredFromAStreamIsAsLongAsItAndNothingIsLeftBeside)
{
    struct Offer {
        QString name;
        QStringList sound;
        QString playlist;
    };
    const QList<Offer> offers = {
        {QStringLiteral("muxed"),
         {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("96k")},
         QStringLiteral("stream.m3u8")},
        {QStringLiteral("apart"),
         {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
          QStringLiteral("-master_pl_name"), QStringLiteral("master.m3u8"), QStringLiteral("-var_stream_map"),
          QStringLiteral("v:0,agroup:talk a:0,agroup:talk,default:yes")},
         QStringLiteral("stream_%v.m3u8")},
    };
    for (const Offer& offer : offers) {
        const QString stream = work.filePath(offer.name);
        ASSERT_TRUE(QDir().mkpath(stream));
        const TestSupport::ProcessResult made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                        QStringLiteral("-i"), QStringLiteral("testsrc=size=96x64:rate=25:duration=8"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=300:duration=8"), QStringLiteral("-map"), QStringLiteral("0:v"),
                        QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v"),
                        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                        QStringLiteral("-x264-params"), QStringLiteral("keyint=50:min-keyint=50:bframes=2")} +
                offer.sound +
                QStringList{QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                            QStringLiteral("2"), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                            QDir(stream).filePath(offer.playlist)});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    }
    TestSupport::FakeHttpServer publisher;
    publisher.setHandler([&](const TestSupport::FakeHttpServer::Request& request) {
        const QString path = request.url().path();
        const QString form = path.section(QLatin1Char('/'), 1, 1);
        const QString name = path.section(QLatin1Char('/'), 2);
        if (name == QLatin1String("feed.xml")) {
            const QString item =
                QStringLiteral("<item><guid>film-1</guid><title>Moving Pictures</title>"
                               "<pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
                               "<enclosure url=\"%1/media/missing.mp4\" type=\"video/mp4\" length=\"1000\"/>"
                               "<podcast:alternateEnclosure type=\"application/x-mpegURL\">"
                               "<podcast:source uri=\"%1/%2/%3\"/></podcast:alternateEnclosure></item>")
                    .arg(publisher.baseUrl(), form,
                         form == QLatin1String("muxed") ? QStringLiteral("stream.m3u8") : QStringLiteral("master.m3u8"));
            QByteArray document = RoadFixture::podcastFeedXML(QStringLiteral("Film Show ") + form, item);
            document.replace("<rss version=\"2.0\"",
                             "<rss version=\"2.0\" xmlns:podcast=\"https://podcastindex.org/namespace/1.0\"");
            return TestSupport::FakeHttpServer::text(200, document, "application/rss+xml");
        }
        const QString file = QDir(work.filePath(form)).filePath(name);
        if (!form.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo::exists(file)) {
            return TestSupport::FakeHttpServer::text(200, TestSupport::readFile(file),
                                                     name.endsWith(QLatin1String(".m3u8"))
                                                         ? "application/vnd.apple.mpegurl"
                                                         : "video/mp2t");
        }
        return TestSupport::FakeHttpServer::text(404, "Not Found");
    });
    preferences.setDefaultImportFormat(ImportFormat::video);
    startProgram();
    app().setImportFormat(ImportFormat::video);
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.name.toStdString());
        const QString title = QStringLiteral("Film Show ") + offer.name;
        TestSupport::await(app().subscribeToFeedURL(
            QUrl(publisher.baseUrl() + QLatin1Char('/') + offer.name + QStringLiteral("/feed.xml")), std::nullopt));
        ASSERT_TRUE(runUntil([&] {
            for (const Episode* found : episodes()) {
                if (found->feed() && found->feed()->title() == title) {
                    id = found->id();
                    return found->videoFileName() && jobsSettled() && processingIdle(id);
                }
            }
            return false;
        })) << "the video never came";
        app().setSelectedFeedID(episode()->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();

        const QString video = mediaPath(MediaKind::video);
        const std::optional<double> pictures = RoadFixture::ffprobeStreamDuration(video, QStringLiteral("v:0"));
        const std::optional<double> sound = RoadFixture::ffprobeStreamDuration(video, QStringLiteral("a:0"));
        ASSERT_TRUE(pictures.has_value()) << "the video holds pictures";
        ASSERT_TRUE(sound.has_value()) << "the video holds its sound";
        EXPECT_NEAR(*pictures, 8, 0.05);
        // The sound ends with its last whole frame (LAME's of 1,152 samples at 44.1 kHz, or AAC's
        // of 1,024), the pictures with theirs (1/25 s).
        EXPECT_NEAR(*pictures, *sound, 1.0 / 25 + 1152.0 / 44100) << "a frame of each apart at most";
        RoadFixture::ServedItem served;
        servedFeedOnce(*episode()->feed(), [&](const QList<RoadFixture::ServedItem>& items) {
            served = items.value(0);
            return items.size() == 1;
        });
        EXPECT_EQ(served.enclosureType, QStringLiteral("video/mp4"));
        expectServedAsStored(served, video, work.filePath(offer.name + QStringLiteral("-served.mp4")));

        ASSERT_NO_FATAL_FAILURE(extractTheSound());
        const QString extracted = mediaPath(MediaKind::audio);
        EXPECT_NEAR(TestSupport::ffprobeDuration(extracted), TestSupport::ffprobeDuration(video), 0.1);
        EXPECT_NEAR(episode()->durationSeconds(), TestSupport::ffprobeDuration(extracted), 0.1) << "the pane's length";
        EXPECT_EQ(servedSoundDescription(), QString());
        QStringList left = QFileInfo(extracted).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                               QDir::NoDotAndDotDot);
        left.removeAll(QFileInfo(extracted).fileName());
        left.removeAll(QFileInfo(video).fileName());
        left.removeAll(QStringLiteral("thumbnail.jpg"));
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }
}
