// Recordings as other programs make them, taken the roads a person takes them: a screen recording
// without sound whose audio track is asked for, a video whose sound begins after its picture,
// an MP3 from lame whose tag and chapters another tagger wrote, cut in the cut editor twice and
// served to a podcast app, a cut saved while the episode is renamed, and a recording the
// recogniser cannot transcribe.
#include "RoadFixture.h"

#include "BrindleKit/WaveformDrawing.h"
#include "BrindleKit/WaveformView.h"
#include "TallyloomKit/Transcriber.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "support/FileSizeLimit.h"
#include "support/MediaFixtures.h"

#include <QMessageBox>

#include <cerrno>
#include <cstring>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadOtherRecordings : public RoadTest {
protected:
    Episode* episode() { return context().object<Episode>(id); }
    QString mediaPath(MediaKind kind) { return app().mediaURL(*episode(), kind)->toLocalFile(); }

    // Imports "Harbour Talk", two minutes of video with sound, as a person's file; its first run
    // has ended and its feed is written.
    void importHarbourTalk()
    {
        const QString recording = scratch.filePath(QStringLiteral("Harbour Talk.mp4"));
        ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(recording, 120, 25, true), QString());
        Episode* imported = importAndSelect(recording);
        ASSERT_NE(imported, nullptr);
        id = imported->id();
        TestSupport::await(app().feedWritesFinished());
    }

    // How a write the disk refused in that folder is told: "File too large" for a file past
    // the size the process may write.
    static QString tooLargeFor(const QString& folder)
    {
        return QStringLiteral("Could not write to %1: %2.")
            .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(EFBIG)));
    }

    // Chooses Extract Audio Track in the episode pane's menu, as a person does, and waits until
    // the extraction has ended, whatever it came to.
    void extractFromThePane()
    {
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("extractAudio"));
        ASSERT_TRUE(runUntil([&] { return !app().isExtractingAudio(id) && processingIdle(id); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    // The main window's message about an Extract Audio Track that came to nothing.
    QMessageBox* whyNoSoundCame()
    {
        QMessageBox* told = nullptr;
        EXPECT_TRUE(runUntil([&] {
            told = mainWindow()->findChild<QMessageBox*>(QStringLiteral("actionError"));
            return told != nullptr;
        })) << "Extract Audio Track came to nothing, and nothing said so";
        return told;
    }

    // Opens the cut editor from the pane, names these chapters (sponsors among them), saves and
    // waits until the save and what follows it have ended; closes the editor.
    void cutInTheCutEditor(const QString& chapters)
    {
        Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
        ASSERT_NE(editor, nullptr);
        editor->model()->importChapters(chapters);
        ASSERT_TRUE(editor->model()->canExport());
        const int written = program->processor().mediaRevision(id);
        editor->actionBar()->exportButton()->click();
        ASSERT_TRUE(runUntil([&] {
            return program->processor().mediaRevision(id) > written && !editor->model()->isExporting() &&
                   processingIdle(id);
        }));
        TestSupport::await(app().feedWritesFinished());
        editor->close();
        settle();
    }

    // The served enclosure of the feed's one item, fetched as a podcast app fetches it: the head
    // of the file by a range request, then the whole.
    struct Fetched {
        QString path;
        QString rangeHead;
        QByteArray rangeBody;
        RoadFixture::ServedItem item;
    };
    // The item served with the sound, once the served feed's items hold.
    Fetched fetchServedSound(const std::function<bool(const RoadFixture::ServedItem&)>& holds)
    {
        Fetched fetched;
        const auto sound = [](const QList<RoadFixture::ServedItem>& items) {
            const auto found = std::find_if(items.cbegin(), items.cend(), [](const RoadFixture::ServedItem& item) {
                return item.enclosureType == QLatin1String("audio/mpeg");
            });
            return found == items.cend() ? std::optional<RoadFixture::ServedItem>() : *found;
        };
        const std::optional<RoadFixture::ServedItem> item =
            sound(servedItems(servedFeedOnce(*episode()->feed(), [&](const QList<RoadFixture::ServedItem>& served) {
                const std::optional<RoadFixture::ServedItem> listed = sound(served);
                return listed && holds(*listed);
            })));
        if (!item) {
            return fetched;
        }
        fetched.item = *item;
        QUrl url(fetched.item.enclosureURL);
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(app().server().port());
        fetched.path = scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".served"));
        const auto whole = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("-o"), fetched.path, url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(whole.exitCode, 0) << whole.standardError.toStdString();
        const auto range = ImportFixture::runWhileServing(
            QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("-D"),
             QStringLiteral("-"), QStringLiteral("-r"), QStringLiteral("100-1099"), url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(range.exitCode, 0) << range.standardError.toStdString();
        const qsizetype split = range.standardOutput.indexOf("\r\n\r\n");
        fetched.rangeHead = QString::fromLatin1(range.standardOutput.left(split));
        fetched.rangeBody = range.standardOutput.mid(split + 4);
        return fetched;
    }

    // A chapter service that reads the transcript it is sent, as a language model does: one
    // chapter at each line's time, titled as `titles` names the line (else by its words).
    void answerAChapterForEachLine(const QHash<QString, QString>& titles)
    {
        chapterService.setHandler([this, titles](const TestSupport::FakeHttpServer::Request& request) {
            if (request.url().path() == QLatin1String("/chapters/usage")) {
                return TestSupport::FakeHttpServer::text(200, usageReply, "application/json");
            }
            const QString transcript =
                QJsonDocument::fromJson(request.body).object()[QStringLiteral("transcript")].toString();
            static const QRegularExpression line(QStringLiteral("^\\[([0-9:]+)\\]\\s+(.*)$"),
                                                 QRegularExpression::MultilineOption);
            QJsonArray chapters;
            for (auto match = line.globalMatch(transcript); match.hasNext();) {
                const QRegularExpressionMatch one = match.next();
                const QString words = one.captured(2).trimmed();
                chapters.append(QJsonObject{{QStringLiteral("timestamp"), one.captured(1)},
                                            {QStringLiteral("title"), titles.value(words, words)}});
            }
            const QString text = QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("chapters"), chapters}}).toJson(QJsonDocument::Compact));
            const QJsonObject part{{QStringLiteral("text"), text}};
            const QJsonObject content{{QStringLiteral("parts"), QJsonArray{part}}};
            const QJsonObject reply{{QStringLiteral("candidates"), QJsonArray{QJsonObject{{QStringLiteral("content"), content}}}}};
            return TestSupport::FakeHttpServer::text(200, QJsonDocument(reply).toJson(QJsonDocument::Compact),
                                                     "application/json");
        });
    }

    // The lines of the pane's Transcript tab, "start–end text", once it shows them.
    std::string transcriptTab()
    {
        mainWindow()->episodePane().setSection(EpisodeDetailView::Section::transcript);
        QStringList lines;
        EXPECT_TRUE(runUntil([&] {
            lines.clear();
            const Tallyloom::PlaybackTranscriptView* view = mainWindow()->episodePane().transcriptView();
            for (const Tallyloom::TallyloomSegment& line :
                 view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{}) {
                lines.append(QStringLiteral("%1–%2 %3")
                                 .arg(line.start, 0, 'f', 1)
                                 .arg(line.end.value_or(line.start), 0, 'f', 1)
                                 .arg(line.text));
            }
            return !lines.isEmpty();
        })) << "the Transcript tab shows no line";
        return lines.join(QStringLiteral(", ")).toStdString();
    }

    // Where the pane's waveform draws sound: the runs of tall bars, placed on the timeline of the
    // file it shows (a bar's place across the waveform's width is that share of the file's length),
    // once the waveform is drawn.
    Snipwise::TimeRanges waveformSound(double fileSeconds)
    {
        Brindle::WaveformView* waveform = mainWindow()->episodePane().player()->findChild<Brindle::WaveformView*>();
        EXPECT_NE(waveform, nullptr);
        if (!waveform) {
            return {};
        }
        std::vector<QRectF> bars;
        EXPECT_TRUE(runUntil([&] {
            bars.clear();
            for (const Brindle::WaveformDrawing::Command& command : waveform->drawing()) {
                if (command.layer == Brindle::WaveformDrawing::Layer::Bars) {
                    bars.insert(bars.end(), command.bars.begin(), command.bars.end());
                }
            }
            return !bars.empty();
        })) << "the waveform draws no bars";
        std::sort(bars.begin(), bars.end(), [](const QRectF& a, const QRectF& b) { return a.x() < b.x(); });
        const double width = waveform->width();
        Snipwise::TimeRanges sound;
        for (const QRectF& bar : bars) {
            if (bar.height() < waveform->height() / 4.0) {
                continue;
            }
            const double start = bar.left() / width * fileSeconds;
            const double end = bar.right() / width * fileSeconds;
            if (!sound.isEmpty() && start - sound.last().end < 0.1) {
                sound.last().end = end;
            } else {
                sound.append({start, end});
            }
        }
        return sound;
    }

    // 30 s of a tone quiet at 10–12 s as lame makes it at a variable bit rate without the header
    // that states the length (-V 5 -t): the container, like any player, only guesses the length
    // from the first frames, and guesses it more than a second short of the frames' own.
    QString lameWithoutALengthHeader()
    {
        const QString wav = scratch.filePath(QStringLiteral("talk.wav"));
        const auto recorded = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=30,volume=enable='between(t,10,12)':volume=0"),
             QStringLiteral("-ac"), QStringLiteral("2"), wav});
        EXPECT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
        const QString mp3 = scratch.filePath(QStringLiteral("Harbour Talk.mp3"));
        const auto lame = TestSupport::runProcess(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-V"),
                                                                          QStringLiteral("5"), QStringLiteral("-t"), wav, mp3});
        EXPECT_EQ(lame.exitCode, 0) << lame.standardError.toStdString();
        EXPECT_LT(TestSupport::ffprobeDuration(mp3), TestSupport::decodedAudio(mp3).length - 1)
            << "the container guesses the length short";
        return mp3;
    }

    QUuid id;
};

namespace {

// Makes a video of that many seconds (a test picture, a key frame every second, AAC sound) whose
// sound track begins 2 s into it, as a recorder that starts the microphone late writes it; `sound`
// is the ffmpeg audio source of the track, its own time 0 being the video's 2 s.
TestSupport::ProcessResult recordLateMicrophone(const QString& path, int seconds, const QString& sound)
{
    return TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds),
         QStringLiteral("-itsoffset"), QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), sound, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
         QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
         QStringLiteral("48k"), path});
}

} // namespace

// A screen recording has pictures and no sound. Extract Audio Track on it says why no sound came,
// where the person asked for it, and leaves nothing behind.
TEST_F(RoadOtherRecordings, ExtractAudioTrackOfAVideoWithoutSoundTellsWhyNoSoundCame)
{
    const QString silent = scratch.filePath(QStringLiteral("Screen Recording.mp4"));
    ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(silent, 4, 25, false), QString());
    Episode* imported = importAndSelect(silent);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    // Without sound there are no words to transcribe, and that is no failure of its processing.
    for (const auto& row : program->processor().processingActivities()) {
        EXPECT_NE(row->phase(), ProcessingActivity::Phase::failed) << program->processor().processingStatusText(*row).toStdString();
    }
    const QStringList before = filesUnderFeeds(true);

    ASSERT_NO_FATAL_FAILURE(extractFromThePane());

    QMessageBox* told = whyNoSoundCame();
    if (told) {
        EXPECT_TRUE(told->text().contains(QStringLiteral("Screen Recording"))) << told->text().toStdString();
        EXPECT_TRUE(told->text().contains(QStringLiteral("no sound"))) << told->text().toStdString();
    }
    EXPECT_FALSE(episode()->audioFileName());
    EXPECT_EQ(filesUnderFeeds(true), before);
}

// Extract Audio Track while the disk takes no more of the sound: this process may write no file
// larger than 1 MiB, so the encoder's write fails part-way through the three megabytes of a
// two-minute sound, as it fails on a full disk. The person is told that the sound could not be
// written to the episode's folder and why, not that the video may be damaged; nothing of the
// half-made sound is left, and the episode keeps its video alone.
TEST_F(RoadOtherRecordings, ASoundTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    ASSERT_NO_FATAL_FAILURE(importHarbourTalk());
    const QStringList before = filesUnderFeeds(true);
    const QString folder = QFileInfo(mediaPath(MediaKind::video)).path();

    TestSupport::FileSizeLimit limit(1 << 20);
    ASSERT_NO_FATAL_FAILURE(extractFromThePane());
    QMessageBox* told = whyNoSoundCame();
    limit.lift();

    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text().toStdString(),
              (QStringLiteral("The audio track of “Harbour Talk” could not be extracted. ") + tooLargeFor(folder))
                  .toStdString());
    EXPECT_FALSE(episode()->audioFileName());
    EXPECT_EQ(filesUnderFeeds(true), before);
}

// A sponsor read cut from a two-minute video in the cut editor, on a disk that takes no more
// than half the video: the cut editor says that the cut could not be written to the episode's
// folder and why, in the words an extraction's failed write uses, not the path of a file the
// person never named; nothing of the half-made file is left, and the video is as it was.
TEST_F(RoadOtherRecordings, AVideosCutTheDiskTakesNoMoreOfIsToldAsAFailedWriteIntoItsFolder)
{
    ASSERT_NO_FATAL_FAILURE(importHarbourTalk());
    const QString video = mediaPath(MediaKind::video);
    const QByteArray before = TestSupport::readFile(video);
    const QStringList files = filesUnderFeeds(true);

    Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
    ASSERT_NE(editor, nullptr);
    editor->model()->importChapters(QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Harbour"));
    ASSERT_TRUE(editor->model()->canExport());
    // The cut keeps 110 of the 120 seconds: far more than the disk takes.
    TestSupport::FileSizeLimit limit(rlim_t(before.size() / 2));
    editor->actionBar()->exportButton()->click();
    ASSERT_TRUE(runUntil([&] { return !editor->model()->isExporting() && processingIdle(id); }));
    limit.lift();

    EXPECT_EQ(editor->model()->status().value_or(QString()).toStdString(),
              tooLargeFor(QFileInfo(video).path()).toStdString());
    editor->close();
    settle();
    TestSupport::await(app().feedWritesFinished());
    EXPECT_EQ(mediaPath(MediaKind::video), video);
    EXPECT_TRUE(TestSupport::readFile(video) == before) << "the video changed";
    EXPECT_EQ(filesUnderFeeds(true), files);
}

// A video whose sound begins two seconds after its picture (the audio track's first stamp is at
// 2 s, as a recorder that starts the microphone late writes it), with a quiet sponsor read from
// 10 to 20 s of the video. Extract Audio Track gives a sound on the video's timeline, quiet where
// the video is; the sponsor read cut in the cut editor, then a second stretch with it, leaves the
// sound without any of the read and as long as the video's talk, served whole to a podcast app.
TEST_F(RoadOtherRecordings, TheSoundOfAVideoWhoseAudioStartsLateKeepsTheVideosTimelineThroughTwoCuts)
{
    const QString video = scratch.filePath(QStringLiteral("Late Microphone.mp4"));
    // Its own 8–18 s are the video's 10–20 s.
    const auto made = recordLateMicrophone(
        video, 60, QStringLiteral("sine=frequency=440:duration=58,volume=enable='between(t,8,18)':volume=0"));
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    Episode* imported = importAndSelect(video);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    const QList<RoadFixture::Silence> videoQuiet = RoadFixture::silences(mediaPath(MediaKind::video));
    ASSERT_EQ(videoQuiet.size(), 1);
    ASSERT_NEAR(videoQuiet.front().start, 10, 0.1);

    ASSERT_NO_FATAL_FAILURE(extractFromThePane());
    ASSERT_TRUE(episode()->audioFileName());
    const QList<RoadFixture::Silence> soundQuiet = RoadFixture::silences(mediaPath(MediaKind::audio));
    ASSERT_EQ(soundQuiet.size(), 1);
    EXPECT_NEAR(soundQuiet.front().start, videoQuiet.front().start, 0.1);
    EXPECT_NEAR(soundQuiet.front().end, videoQuiet.front().end, 0.1);
    EXPECT_NEAR(TestSupport::decodedAudio(mediaPath(MediaKind::audio)).length, 60, 0.1);

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Workshop\n0:45 Questions")));
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(
        QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Workshop\n0:30 Sponsor\n0:35 Lathes\n0:45 Questions")));

    // What stays quiet is the two seconds before the video's sound begins, nothing of the read.
    const QString sound = mediaPath(MediaKind::audio);
    QStringList quietLeft;
    for (const RoadFixture::Silence& quiet : RoadFixture::silences(sound, 0.5)) {
        quietLeft.append(QStringLiteral("%1–%2 s").arg(quiet.start, 0, 'f', 1).arg(quiet.end, 0, 'f', 1));
    }
    EXPECT_EQ(quietLeft.join(QStringLiteral(", ")).toStdString(), "0.0–2.0 s");
    EXPECT_NEAR(TestSupport::decodedAudio(sound).length, 45, 0.1);
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
    const Fetched served = fetchServedSound([](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("45"); });
    ASSERT_FALSE(served.path.isEmpty());
    EXPECT_EQ(TestSupport::readFile(served.path), TestSupport::readFile(sound));
    EXPECT_TRUE(served.rangeHead.startsWith(QStringLiteral("HTTP/1.1 206"))) << served.rangeHead.toStdString();
    EXPECT_EQ(served.rangeBody, TestSupport::readFile(sound).mid(100, 1000));
    EXPECT_NEAR(TestSupport::ffprobeDuration(served.path), 45, 0.15);
}

// An MP3 as lame makes it at a variable bit rate (its Xing and LAME header first), whose ID3
// version 2.3 tag mutagen wrote, imported and cut twice in the cut editor: each cut serves a file
// as long as its sound, which ffprobe, mp3val, mutagen and eyeD3 read, with its chapters, its
// title and its version 2.3 tag; a range request of it answers with those bytes.
TEST_F(RoadOtherRecordings, AVariableRateMP3TaggedByMutagenCutTwiceIsServedWholeWithItsTagAndChapters)
{
    const QString wav = scratch.filePath(QStringLiteral("talk.wav"));
    ASSERT_EQ(RoadFixture::recordTone(wav, QStringLiteral("60")).exitCode, 0);
    const QString mp3 = scratch.filePath(QStringLiteral("Lathe Talk.mp3"));
    const auto lame = TestSupport::runProcess(QStringLiteral("lame"),
                                              {QStringLiteral("--quiet"), QStringLiteral("-V"), QStringLiteral("4"), wav, mp3});
    ASSERT_EQ(lame.exitCode, 0) << lame.standardError.toStdString();
    const auto tagged = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import sys\n"
                        "from mutagen.id3 import ID3, TIT2, TPE1, COMM, CHAP, CTOC, CTOCFlags\n"
                        "t = ID3()\n"
                        "marks = [(0, 15000, 'Intro'), (15000, 35000, 'Lathes'), (35000, 50000, 'Chucks'),\n"
                        "         (50000, 60000, 'Questions')]\n"
                        "for n, (start, end, title) in enumerate(marks):\n"
                        "    t.add(CHAP(element_id='ch%d' % n, start_time=start, end_time=end,\n"
                        "               sub_frames=[TIT2(encoding=1, text=title)]))\n"
                        "t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,\n"
                        "           child_element_ids=['ch%d' % n for n in range(len(marks))], sub_frames=[]))\n"
                        "t.add(TIT2(encoding=1, text='Lathe Talk \u00e9'))\n"
                        "t.add(TPE1(encoding=1, text='Turner'))\n"
                        "t.add(COMM(encoding=1, lang='eng', desc='', text='kept'))\n"
                        "t.save(sys.argv[1], v2_version=3)\n"),
         mp3});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();
    Episode* imported = importAndSelect(mp3);
    ASSERT_NE(imported, nullptr);
    id = imported->id();

    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Intro\n0:08 Sponsor\n0:12 Lathes\n0:50 Questions")));
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(
        QStringLiteral("0:00 Intro\n0:08 Sponsor\n0:12 Lathes\n0:20 Sponsor\n0:25 Chucks\n0:50 Questions")));

    const QString sound = mediaPath(MediaKind::audio);
    EXPECT_NEAR(TestSupport::decodedAudio(sound).length, 51, 0.1);
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
    const Fetched served = fetchServedSound([](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("51"); });
    ASSERT_FALSE(served.path.isEmpty());
    EXPECT_EQ(TestSupport::readFile(served.path), TestSupport::readFile(sound));
    EXPECT_EQ(served.item.enclosureLength, QFileInfo(sound).size());
    EXPECT_TRUE(served.rangeHead.startsWith(QStringLiteral("HTTP/1.1 206"))) << served.rangeHead.toStdString();
    EXPECT_TRUE(served.rangeHead.contains(QStringLiteral("Content-Range: bytes 100-1099/%1").arg(QFileInfo(sound).size()),
                                          Qt::CaseInsensitive))
        << served.rangeHead.toStdString();
    EXPECT_EQ(served.rangeBody, TestSupport::readFile(sound).mid(100, 1000));
    EXPECT_NEAR(TestSupport::ffprobeDuration(served.path), 51, 0.15);

    QStringList titles;
    for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(served.path)) {
        titles.append(QStringLiteral("%1 %2")
                          .arg(chapter.toObject()[QStringLiteral("start")].toInt())
                          .arg(chapter.toObject()[QStringLiteral("title")].toString()));
    }
    EXPECT_EQ(titles.join(QStringLiteral(", ")).toStdString(), "0 Intro, 11000 Lathes, 26000 Chucks, 41000 Questions");
    const auto read = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                        "print(t.version[1], t['TIT2'].text[0], t['TPE1'].text[0], t.getall('COMM')[0].text[0])\n"),
         served.path});
    EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.standardOutput).trimmed(), QStringLiteral("3 Lathe Talk \u00e9 Turner kept"));
    const auto eyed3 = TestSupport::runProcess(QStringLiteral("eyeD3"), {QStringLiteral("--no-color"), served.path});
    EXPECT_EQ(eyed3.exitCode, 0) << eyed3.standardError.toStdString();
    EXPECT_FALSE(QString::fromUtf8(eyed3.standardError).contains(QStringLiteral("Invalid")))
        << eyed3.standardError.toStdString();
}

// The recogniser breaks down a second into a person's recording: the recording is served all the
// same, and its row in Downloads & Processing says the transcript was not made and how to try
// again, marked as failed, rather than "Ready".
TEST_F(RoadOtherRecordings, ATranscriptThatCannotBeMadeIsToldOnTheRecordingsRowNotAsReady)
{
    speech.script = {{QStringLiteral("welcome to the garden show"), 0, 4}};
    speech.failAtSeconds = 1.0;
    Episode* imported = importAndSelect(RoadFixture::toneMp3(6, 330));
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->audioFileName());

    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    QStringList rows;
    bool failed = false;
    for (int row = 0; row < downloads->model().rowCount(); ++row) {
        const QModelIndex index = downloads->model().index(row);
        if (index.data(DownloadsModel::KindRole).toInt() == int(DownloadsModel::Kind::activity)) {
            rows.append(index.data(DownloadsModel::SubtitleRole).toString());
            failed = index.data(DownloadsModel::SymbolRole).toString() == QLatin1String("exclamationmark.circle.fill");
        }
    }
    ASSERT_EQ(rows.size(), 1) << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rows.front().contains(QStringLiteral("Transcript not made"))) << rows.front().toStdString();
    EXPECT_TRUE(rows.front().contains(QStringLiteral("Process Again"))) << rows.front().toStdString();
    EXPECT_TRUE(failed) << "the row is not marked as failed";
    downloads->close();
}

// A transcript that could not be made, tried again with Process Again from the episode's row menu:
// while the recogniser still breaks down, Downloads & Processing shows one failed row, the new
// run's, not a second beside the first; once Process Again makes the transcript, no row says any
// more that it was not made.
TEST_F(RoadOtherRecordings, ProcessAgainTakesThePlaceOfTheFailedRunItTriesAgain)
{
    speech.script = {{QStringLiteral("welcome to the garden show"), 0, 4}};
    speech.failAtSeconds = 1.0;
    Episode* imported = importAndSelect(RoadFixture::toneMp3(6, 330));
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    // The processing rows of Downloads & Processing: their status line, marked "failed" when so.
    const auto processingRows = [&] {
        QStringList rows;
        for (int row = 0; row < downloads->model().rowCount(); ++row) {
            const QModelIndex index = downloads->model().index(row);
            if (index.data(DownloadsModel::KindRole).toInt() == int(DownloadsModel::Kind::activity)) {
                const bool failed =
                    index.data(DownloadsModel::SymbolRole).toString() == QLatin1String("exclamationmark.circle.fill");
                rows.append((failed ? QStringLiteral("failed: ") : QString()) +
                            index.data(DownloadsModel::SubtitleRole).toString());
            }
        }
        return rows.join(QLatin1Char('\n')).toStdString();
    };
    const std::string notMade = "failed: General · Transcript not made: The recogniser broke down. Choose Process "
                                "Again to try again.";
    ASSERT_EQ(processingRows(), notMade);

    const auto processAgain = [&] {
        EpisodeListView& list = mainWindow()->feedDetail().episodeList();
        bool chosen = false;
        for (const EpisodeMenuItem& item : list.menuItems(list.model().rowOfEpisode(id))) {
            if (item.label == QStringLiteral("Process Again") && item.enabled) {
                item.run();
                chosen = true;
            }
        }
        ASSERT_TRUE(chosen) << "the row menu offers no Process Again";
        ASSERT_TRUE(runUntil([&] { return !processingIdle(id); }));
        ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
        settle();
    };
    ASSERT_NO_FATAL_FAILURE(processAgain());
    EXPECT_EQ(processingRows(), notMade);

    speech.failAtSeconds.reset();
    ASSERT_NO_FATAL_FAILURE(processAgain());
    EXPECT_EQ(processingRows(),
              "General · Transcript made; chapters skipped: the recording is too short to divide into chapters.");
    downloads->close();
}

namespace {

// A talk of 40 s (or up to `until`): words at 4–8 s, 10–14 s and 25–29 s (a 440 Hz tone), quiet
// between them, as a filter of ffmpeg's audio sources; `from` seconds of it left off its beginning.
QString talkFrom(double from, double until = 40)
{
    return QStringLiteral("aevalsrc='0.5*sin(2*PI*440*t)*(between(t+%1,4,8)+between(t+%1,10,14)+between(t+%1,25,29))'"
                          ":s=44100:d=%2")
        .arg(from)
        .arg(until - from);
}

// Where ffmpeg hears the talk in a file: its stretches of sound from where its sound track begins
// (silencedetect hears nothing at all before that, not silence).
Snipwise::TimeRanges talkIn(const QString& path)
{
    const double begins = TestSupport::decodedAudio(path).startTime;
    Snipwise::TimeRanges spans = RoadFixture::spoken(path);
    spans.removeIf([begins](const Snipwise::TimeRange& span) { return span.end <= begins + 0.01; });
    return spans;
}

// Stretches to a tenth of a second ("3.0–9.0, 10.0–17.0"): a sound is cut on its frames, and an
// encoder rings on for a few milliseconds after a tone stops.
std::string tenths(const Snipwise::TimeRanges& spans)
{
    QStringList texts;
    for (const Snipwise::TimeRange& span : spans) {
        texts.append(QStringLiteral("%1–%2").arg(span.start, 0, 'f', 1).arg(span.end, 0, 'f', 1));
    }
    return texts.join(QStringLiteral(", ")).toStdString();
}

struct Recording {
    const char* name;
    QStringList ffmpeg; // what ffmpeg makes it from; none: lame makes it from the talk, so:
    QStringList lame;
    // Where its first picture is: the import starts the file there, so its talk comes that much
    // earlier in the file the player plays.
    double firstPicture = 0;
};

} // namespace

// Recordings of one talk as other programs leave them: videos whose sound begins 2 s after their
// picture (its track's first stamp at 2 s, as a recorder that starts the microphone late writes
// it), one of them also ending 4 s before its picture does, one from x264 with B-frames and an
// open GOP whose picture itself starts 0.2 s into the file; and sound files whose encoders delay
// their first frame (lame's MP3s at a constant and a variable rate, an AAC M4A, an Opus file). The Transcript tab has each line where it is spoken
// in the file the player plays, the waveform draws the sound where it is, and the chapters
// generated from the transcript start at their lines.
TEST_F(RoadOtherRecordings, TheTranscriptWaveformAndChaptersOfARecordingLieWhereItsSoundIsInTheFile)
{
    preferences.setGenerateChaptersEnabled(true);
    speech.hearsSound = true;
    speech.script = {{QStringLiteral("welcome to the workshop"), 0, 0},
                     {QStringLiteral("today the lathe"), 0, 0},
                     {QStringLiteral("questions at the end"), 0, 0}};
    answerAChapterForEachLine({{QStringLiteral("welcome to the workshop"), QStringLiteral("Welcome")},
                               {QStringLiteral("today the lathe"), QStringLiteral("Lathes")},
                               {QStringLiteral("questions at the end"), QStringLiteral("Questions")}});
    const QString picture = QStringLiteral("testsrc=size=64x48:rate=25:duration=40");
    const Recording recordings[] = {
        // Its sound also stops 4 s before its picture does.
        {"Late Microphone.mp4",
         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), picture, QStringLiteral("-itsoffset"),
          QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), talkFrom(2, 36),
          QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"),
          QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("48k")}},
        {"Late Microphone B-frames.mkv",
         {QStringLiteral("-itsoffset"), QStringLiteral("0.2"), QStringLiteral("-f"), QStringLiteral("lavfi"),
          QStringLiteral("-i"), picture, QStringLiteral("-itsoffset"), QStringLiteral("2"), QStringLiteral("-f"),
          QStringLiteral("lavfi"), QStringLiteral("-i"), talkFrom(2), QStringLiteral("-c:v"), QStringLiteral("libx264"),
          QStringLiteral("-bf"), QStringLiteral("3"), QStringLiteral("-x264-params"), QStringLiteral("open-gop=1"),
          QStringLiteral("-g"), QStringLiteral("250"), QStringLiteral("-c:a"), QStringLiteral("aac"),
          QStringLiteral("-b:a"), QStringLiteral("48k")},
         {},
         0.2},
        {"Lathe Talk.mp3", {}, {QStringLiteral("-b"), QStringLiteral("64")}},
        // At a variable rate, in one channel at 22.05 kHz: frames of MPEG-2 layer III.
        {"Lathe Talk Mono.mp3",
         {},
         {QStringLiteral("-V"), QStringLiteral("4"), QStringLiteral("-m"), QStringLiteral("m"),
          QStringLiteral("--resample"), QStringLiteral("22.05")}},
        {"Workshop Talk.opus",
         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), talkFrom(0), QStringLiteral("-c:a"),
          QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("48k")}},
        {"Workshop Talk.m4a",
         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), talkFrom(0), QStringLiteral("-c:a"),
          QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("48k")}},
    };
    QStringList files;
    for (const Recording& recording : recordings) {
        const QString path = scratch.filePath(QString::fromUtf8(recording.name));
        if (recording.ffmpeg.isEmpty()) {
            const QString wav = scratch.filePath(QStringLiteral("talk.wav"));
            const auto made = TestSupport::runProcess(
                QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"), talkFrom(0), wav});
            ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
            const auto lame = TestSupport::runProcess(
                QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + recording.lame + QStringList{wav, path});
            ASSERT_EQ(lame.exitCode, 0) << lame.standardError.toStdString();
        } else {
            const auto made = TestSupport::runProcess(
                QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + recording.ffmpeg + QStringList{path});
            ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        }
        files.append(path);
    }

    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser(files);
    ASSERT_EQ(episodes().size(), files.size());
    for (Episode* imported : episodes()) {
        const QUuid each = imported->id();
        ASSERT_TRUE(runUntil([&] { return processingIdle(each); }));
    }

    for (const Recording& recording : recordings) {
        const std::vector<Episode*> all = episodes();
        const auto named = std::find_if(all.begin(), all.end(), [&](const Episode* each) {
            return QFileInfo(QString::fromUtf8(recording.name)).completeBaseName() == each->title();
        });
        ASSERT_NE(named, all.end()) << recording.name;
        Episode* imported = *named;
        id = imported->id();
        SCOPED_TRACE(recording.name);
        app().setSelectedFeedID(imported->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        const MediaKind kind = imported->videoFileName() ? MediaKind::video : MediaKind::audio;
        const QString played = mediaPath(kind);
        // Where the talk is heard in the file the player plays, as ffmpeg hears it.
        const Snipwise::TimeRanges spoken = talkIn(played);
        const double early = recording.firstPicture;
        ASSERT_EQ(tenths(spoken), tenths({{4 - early, 8 - early}, {10 - early, 14 - early}, {25 - early, 29 - early}}))
            << "the talk as made";

        QStringList heard;
        const QStringList words = {QStringLiteral("welcome to the workshop"), QStringLiteral("today the lathe"),
                                   QStringLiteral("questions at the end")};
        for (qsizetype line = 0; line < spoken.size(); ++line) {
            heard.append(QStringLiteral("%1–%2 %3")
                             .arg(spoken[line].start, 0, 'f', 1)
                             .arg(spoken[line].end, 0, 'f', 1)
                             .arg(words[line]));
        }
        EXPECT_EQ(transcriptTab(), heard.join(QStringLiteral(", ")).toStdString());

        Snipwise::TimeRanges drawn = waveformSound(TestSupport::ffprobeDuration(played));
        ASSERT_EQ(drawn.size(), spoken.size()) << RoadFixture::spansText(drawn);
        for (qsizetype run = 0; run < drawn.size(); ++run) {
            // A bar spans 1/800 of the file.
            EXPECT_NEAR(drawn[run].start, spoken[run].start, 0.15) << RoadFixture::spansText(drawn);
            EXPECT_NEAR(drawn[run].end, spoken[run].end, 0.15) << RoadFixture::spansText(drawn);
        }

        QStringList chapters;
        for (const ListedChapter& chapter : episode()->chapterList().ofOrigin(ChapterOrigin::generated)) {
            chapters.append(QStringLiteral("%1 %2").arg(double(chapter.startMs) / 1000.0).arg(chapter.title));
        }
        // The service is sent whole seconds.
        EXPECT_EQ(chapters.join(QStringLiteral(", ")).toStdString(),
                  QStringLiteral("%1 Welcome, %2 Lathes, %3 Questions")
                      .arg(std::nearbyint(spoken[0].start))
                      .arg(std::nearbyint(spoken[1].start))
                      .arg(std::nearbyint(spoken[2].start))
                      .toStdString());
    }
}

// A video whose sound begins 2 s after its picture, with a sponsor read at 10–18 s of the video
// and a pause after it up to the next line at 20 s. The chapters generated from its transcript
// name the read, and the processing cuts it: the video loses 10–20 s, nothing of the welcome
// before it (3–9 s), so a podcast app plays the welcome whole, then the lathe at 10 s.
TEST_F(RoadOtherRecordings, ASponsorReadHeardInAVideoWhoseSoundStartsLateIsCutWhereItIsInTheVideo)
{
    preferences.setGenerateChaptersEnabled(true);
    speech.hearsSound = true;
    speech.script = {{QStringLiteral("welcome to the workshop"), 0, 0},
                     {QStringLiteral("a word from our sponsor"), 0, 0},
                     {QStringLiteral("now the lathe"), 0, 0},
                     {QStringLiteral("questions at the end"), 0, 0}};
    answerAChapterForEachLine({{QStringLiteral("welcome to the workshop"), QStringLiteral("Welcome")},
                               {QStringLiteral("a word from our sponsor"), QStringLiteral("Sponsor")},
                               {QStringLiteral("now the lathe"), QStringLiteral("Lathes")},
                               {QStringLiteral("questions at the end"), QStringLiteral("Questions")}});
    const QString video = scratch.filePath(QStringLiteral("Late Microphone.mp4"));
    // Its own time t is the video's t + 2.
    const auto made = recordLateMicrophone(
        video, 40,
        QStringLiteral("aevalsrc='0.5*sin(2*PI*440*t)*(between(t+2,3,9)+between(t+2,10,18)+between(t+2,20,27)+"
                       "between(t+2,30,37))':s=44100:d=38"));
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    ASSERT_EQ(tenths(talkIn(video)), "3.0–9.0, 10.0–18.0, 20.0–27.0, 30.0–37.0")
        << "the talk as made";

    Episode* imported = importAndSelect(video);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    ASSERT_TRUE(imported->videoFileName());
    const QString cut = mediaPath(MediaKind::video);
    EXPECT_EQ(tenths(talkIn(cut)), "3.0–9.0, 10.0–17.0, 20.0–27.0");
    EXPECT_NEAR(TestSupport::ffprobeDuration(cut), 30, 0.1);
    EXPECT_EQ(transcriptTab(), "3.0–9.0 welcome to the workshop, 10.0–17.0 now the lathe, 20.0–27.0 questions at the end");
}



namespace {

// How long each kind of stream of a file lasts as ffprobe reads it ("video", "audio").
QHash<QString, double> streamLengths(const QString& path)
{
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_type,duration"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), path});
    EXPECT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    QHash<QString, double> lengths;
    for (const QString& line : QString::fromUtf8(probed.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        lengths.insert(line.section(QLatin1Char(','), 0, 0), line.section(QLatin1Char(','), 1, 1).toDouble());
    }
    return lengths;
}

// The silent stretches of a file's sound of half a second or more, "5.0–7.0", as silencedetect
// hears them from the file's first moment.
std::string quietIn(const QString& path)
{
    QStringList quiet;
    for (const RoadFixture::Silence& silence : RoadFixture::silences(path, 0.5)) {
        quiet.append(QStringLiteral("%1–%2").arg(silence.start, 0, 'f', 1).arg(silence.end, 0, 'f', 1));
    }
    return quiet.join(QStringLiteral(", ")).toStdString();
}

} // namespace

// A camera that stamps each clip with the time since its recording began writes a video whose
// timeline starts 10 s in (its tracks' edit lists begin with about 10 s of empty time, the
// sound's 24 ms less, which its encoder's priming fills); its picture has a key frame every
// second and no reordered frames, and its sound is quiet at 10–12 s from its first moment. Its
// sound is extracted, then the first 5 s are cut in the cut editor, then also the last 5 s up to
// its measured end: each time the video and its sound lose those seconds, counted from the
// video's first moment as the person sees them, the picture and the sound of the video staying
// within a frame of each other and of the extracted sound.
TEST_F(RoadOtherRecordings, AVideoWhoseTimelineStartsLateLosesJustTheSecondsCutAtItsStartAndItsEnd)
{
    const QString video = scratch.filePath(QStringLiteral("Camera Clip.mp4"));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=30"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:duration=30,volume=enable='between(t,10,12)':volume=0"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"),
         QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("48k"),
         QStringLiteral("-output_ts_offset"), QStringLiteral("10"),
         video});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    ASSERT_EQ(quietIn(video), "10.0–12.0") << "the clip as made";
    Episode* imported = importAndSelect(video);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    ASSERT_NO_FATAL_FAILURE(extractFromThePane());
    ASSERT_TRUE(episode()->audioFileName());

    const auto expectBoth = [&](double seconds, const std::string& quiet) {
        const QString cutVideo = mediaPath(MediaKind::video);
        const QString sound = mediaPath(MediaKind::audio);
        // A frame lasts 40 ms; the sound's frames 21 ms (the video's) and 26 ms (the MP3's).
        const QHash<QString, double> lengths = streamLengths(cutVideo);
        EXPECT_NEAR(lengths.value(QStringLiteral("video")), seconds, 0.041);
        EXPECT_NEAR(lengths.value(QStringLiteral("audio")), lengths.value(QStringLiteral("video")), 0.041);
        EXPECT_NEAR(TestSupport::decodedAudio(sound).length, seconds, 0.027);
        EXPECT_EQ(quietIn(cutVideo), quiet) << "the video";
        EXPECT_EQ(quietIn(sound), quiet) << "the sound";
        EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
    };
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Sponsor\n0:05 Garden")));
    {
        SCOPED_TRACE("the start cut");
        expectBoth(25, "5.0–7.0");
    }
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Sponsor\n0:05 Garden\n0:25 Sponsor")));
    {
        SCOPED_TRACE("the end cut too");
        expectBoth(20, "5.0–7.0");
    }
    const Fetched served = fetchServedSound([](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("20"); });
    ASSERT_FALSE(served.path.isEmpty());
    EXPECT_EQ(TestSupport::readFile(served.path), TestSupport::readFile(mediaPath(MediaKind::audio)));
    EXPECT_TRUE(served.rangeHead.startsWith(QStringLiteral("HTTP/1.1 206"))) << served.rangeHead.toStdString();
    const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*episode()->feed()));
    const auto shownVideo = std::find_if(items.cbegin(), items.cend(), [](const RoadFixture::ServedItem& item) {
        return item.enclosureType == QLatin1String("video/mp4");
    });
    ASSERT_NE(shownVideo, items.cend());
    EXPECT_EQ(shownVideo->duration.toStdString(), "20");
    EXPECT_EQ(shownVideo->enclosureLength, QFileInfo(mediaPath(MediaKind::video)).size());
}


// lame's variable bit rate without the header that states the length (lameWithoutALengthHeader).
// Imported, its first 5 s cut in the cut editor, then also the last 5 s up to its measured end,
// each counted on the frames: the sound loses just those seconds, whole frames aside, keeps its
// quiet stretch where it was less the start cut, mp3val finds nothing wrong with its frames, and
// it is served whole.
TEST_F(RoadOtherRecordings, AVariableRateMP3WithoutALengthHeaderLosesJustTheSecondsCutUpToItsMeasuredEnd)
{
    const QString mp3 = lameWithoutALengthHeader();
    ASSERT_FALSE(HasFailure());
    const double measured = TestSupport::decodedAudio(mp3).length;
    ASSERT_EQ(quietIn(mp3), "10.0–12.0") << "as made";
    Episode* imported = importAndSelect(mp3);
    ASSERT_NE(imported, nullptr);
    id = imported->id();

    // A frame lasts 26 ms.
    const auto expectCut = [&](double removed) {
        const QString sound = mediaPath(MediaKind::audio);
        EXPECT_NEAR(TestSupport::decodedAudio(sound).length, measured - removed, 0.027);
        EXPECT_EQ(quietIn(sound), "5.0–7.0");
        // mp3val notes a file without any tag; that is how this one was made.
        QStringList problems = TestSupport::mp3valProblems(sound);
        problems.removeIf([](const QString& line) { return line.endsWith(QStringLiteral("No supported tags in the file")); });
        EXPECT_EQ(problems, QStringList());
    };
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Sponsor\n0:05 Harbour")));
    {
        SCOPED_TRACE("the start cut");
        expectCut(5);
    }
    ASSERT_NO_FATAL_FAILURE(cutInTheCutEditor(QStringLiteral("0:00 Sponsor\n0:05 Harbour\n0:25 Sponsor")));
    {
        SCOPED_TRACE("the end cut too");
        expectCut(measured - 20);
    }
    const QString sound = mediaPath(MediaKind::audio);
    const Fetched served = fetchServedSound([](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("20"); });
    ASSERT_FALSE(served.path.isEmpty());
    EXPECT_EQ(TestSupport::readFile(served.path), TestSupport::readFile(sound));
    EXPECT_EQ(served.item.enclosureLength, QFileInfo(sound).size());
    EXPECT_TRUE(served.rangeHead.startsWith(QStringLiteral("HTTP/1.1 206"))) << served.rangeHead.toStdString();
    EXPECT_EQ(served.rangeBody, TestSupport::readFile(sound).mid(100, 1000));
}

// The same MP3 whose description names a sponsor chapter from 25 s to its end: Process Again
// cuts the sponsor up to the end the frames give, not the one the container guesses, and the
// sound keeps everything before it.
TEST_F(RoadOtherRecordings, ASponsorChapterToTheEndOfAnMP3WithoutALengthHeaderIsCutUpToItsMeasuredEnd)
{
    const QString mp3 = lameWithoutALengthHeader();
    ASSERT_FALSE(HasFailure());
    Episode* imported = importAndSelect(mp3);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    episode()->setEpisodeDescription(QStringLiteral("Around the harbour.\n0:00 Harbour\n0:25 Sponsor"));
    app().saveContext();
    mainWindow()->episodePane().presenter().trigger(QStringLiteral("processAgain"));
    ASSERT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*episode()); }));
    ASSERT_TRUE(runUntil([&] { return processingIdle(id); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const QString sound = mediaPath(MediaKind::audio);
    // A frame lasts 26 ms.
    EXPECT_NEAR(TestSupport::decodedAudio(sound).length, 25, 0.027);
    EXPECT_EQ(quietIn(sound), "10.0–12.0");
    const Fetched served = fetchServedSound([](const RoadFixture::ServedItem& item) { return item.duration == QLatin1String("25"); });
    ASSERT_FALSE(served.path.isEmpty());
    EXPECT_EQ(TestSupport::readFile(served.path), TestSupport::readFile(sound));
    EXPECT_EQ(served.item.enclosureLength, QFileInfo(sound).size());
}

// The person saves a cut in the cut editor and, while it is being made, gives the episode another
// title, which renames its files. The cut is made all the same, on the files under their new
// names: the video and its sound lack the read, each kept original lies beside its file with
// the cut on record, and nothing is left under the old name.
TEST_F(RoadOtherRecordings, ACutSavedWhileTheEpisodeIsRenamedIsMadeOnTheRenamedFiles)
{
    const QString path = scratch.filePath(QStringLiteral("Long Tour.mp4"));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=10:duration=60"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("aevalsrc=0.3*sin(2*PI*300*t)*not(between(t\\,10\\,20)):s=44100:d=60"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("10"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"),
         QStringLiteral("-shortest"), path});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    Episode* imported = importAndSelect(path);
    ASSERT_NE(imported, nullptr);
    id = imported->id();
    ASSERT_NO_FATAL_FAILURE(extractFromThePane());
    ASSERT_TRUE(episode()->audioFileName());
    const QString folder = QFileInfo(mediaPath(MediaKind::video)).path();

    Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
    ASSERT_NE(editor, nullptr);
    editor->model()->importChapters(QStringLiteral("0:00 Intro\n0:10 Sponsor\n0:20 Tour"));
    ASSERT_TRUE(editor->model()->canExport());
    const QPointer<EpisodeEditorView> sheet = editorWithTitleTyped(episode(), QStringLiteral("Rose Garden"));
    ASSERT_NE(sheet, nullptr);
    // The save starts the cut, and the title is saved while it is being made.
    const int written = program->processor().mediaRevision(id);
    editor->actionBar()->exportButton()->click();
    ASSERT_TRUE(editor->model()->isExporting());
    sheet->saveButton().click();
    ASSERT_EQ(episode()->videoFileName(), QStringLiteral("Rose Garden.mp4")) << "the title renamed the files";
    ASSERT_TRUE(runUntil([&] {
        return !editor->model()->isExporting() && program->processor().mediaRevision(id) > written &&
               processingIdle(id);
    })) << editor->model()->status().value_or(QString()).toStdString();
    TestSupport::await(app().feedWritesFinished());
    settle();

    EXPECT_FALSE(editor->model()->status().value_or(QString()).contains(QStringLiteral("Long Tour")))
        << editor->model()->status()->toStdString();
    for (const MediaKind kind : {MediaKind::video, MediaKind::audio}) {
        const QString file = mediaPath(kind);
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Rose Garden.")));
        EXPECT_NEAR(TestSupport::ffprobeDuration(file), 50, 0.2);
        EXPECT_TRUE(RoadFixture::silences(file).isEmpty()) << "the read is still heard";
        EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(keptOriginalPath(file)), (Snipwise::TimeRanges{{10, 20}}));
    }
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    left.removeAll(QStringLiteral("thumbnail.jpg"));
    EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(),
              "Rose Garden.mp3, Rose Garden.mp4, Rose Garden.original.mp3, Rose Garden.original.mp3.snipwise.json, "
              "Rose Garden.original.mp4, Rose Garden.original.mp4.snipwise.json");
    editor->close();
    settle();
}
