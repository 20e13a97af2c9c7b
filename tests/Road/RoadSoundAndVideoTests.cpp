// The road of a video fetched as video and sound (format "Both") whose sound track ends before its
// pictures do, as a camera's recording does when its microphone stopped early: the sound the
// program makes from it is shorter than the video, and each file, each served item and the
// chapter editor name the publisher's chapters as that file has them.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "Platform/Symbols.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Wavelore;
using RoadFixture::RoadTest;

class RoadSoundAndVideo : public RoadTest {
protected:
    // 20 s of pictures (x264) over a sound track (AAC) of espeak-ng speech that stops at
    // `soundSeconds`.
    QString recordingWithShortSound(double soundSeconds)
    {
        const QString wav = work.filePath(QStringLiteral("said.wav"));
        const auto spoken = TestSupport::runProcess(
            QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, QStringLiteral("welcome to the workshop tour")});
        EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
        const QString video = work.filePath(QStringLiteral("tour.mp4"));
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=160x96:rate=25:duration=20"), QStringLiteral("-i"), wav,
             QStringLiteral("-filter_complex"),
             QStringLiteral("[1:a]apad,atrim=end=%1,aresample=44100[a]").arg(soundSeconds, 0, 'f', 3),
             QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("[a]"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
             QStringLiteral("-g"), QStringLiteral("50"), QStringLiteral("-c:a"), QStringLiteral("aac"),
             QStringLiteral("-b:a"), QStringLiteral("64k"), video});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return video;
    }

    // Pastes the video's link with "Both" (or the format given) as the import format, and waits
    // until the files of that format are in and processed; the episode is shown in the pane.
    void fetchBoth(const QString& description, double soundSeconds)
    {
        fetchBothOf(recordingWithShortSound(soundSeconds), 20, description);
    }
    void fetchBothOf(const QString& recording, int seconds, const QString& description,
                     ImportFormat format = ImportFormat::both)
    {
        QJsonObject metadata = videoMetadata(QStringLiteral("Workshop Tour"));
        metadata.insert(QStringLiteral("description"), description);
        metadata.insert(QStringLiteral("duration"), seconds);
        setScenario(metadata, recording, QStringLiteral("mp4"));
        preferences.setHasCompletedOnboarding(true);
        preferences.setDefaultImportFormat(format);
        startProgram();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        ASSERT_TRUE(runUntil([&] {
            if (episodes().size() != 1) {
                return false;
            }
            id = episodes().front()->id();
            const Episode* episode = episodes().front();
            return (format == ImportFormat::video || episode->audioFileName()) &&
                   (format == ImportFormat::audio || episode->videoFileName()) && jobsSettled() && processingIdle(id);
        }));
        const Episode* episode = context().object<Episode>(id);
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
    }

    QString mediaPath(MediaKind kind) { return app().mediaURL(*context().object<Episode>(id), kind)->toLocalFile(); }

    // The chapters of a file's tag as ffprobe and as mutagen read them: "start-end title" in
    // milliseconds.
    QStringList taggedByFfprobe(const QString& path)
    {
        QStringList chapters;
        for (const QJsonValue& chapter : RoadFixture::ffprobeChapterArray(path)) {
            chapters.append(QStringLiteral("%1-%2 %3")
                                .arg(std::llround(chapter[QStringLiteral("start_time")].toString().toDouble() * 1000))
                                .arg(std::llround(chapter[QStringLiteral("end_time")].toString().toDouble() * 1000))
                                .arg(chapter[QStringLiteral("tags")][QStringLiteral("title")].toString()));
        }
        return chapters;
    }
    QStringList taggedByMutagen(const QString& path)
    {
        QStringList chapters;
        for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(path)) {
            chapters.append(QStringLiteral("%1-%2 %3")
                                .arg(chapter[QStringLiteral("start")].toInteger())
                                .arg(chapter[QStringLiteral("end")].toInteger())
                                .arg(chapter[QStringLiteral("title")].toString()));
        }
        return chapters;
    }

    // What the chapter editor opened from the pane shows ("start title"), after the person gave
    // the first chapter `firstTitle` and saved, when asked to.
    QStringList shownInChapterEditor(const QString& firstTitle = {})
    {
        QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, mediaPath(MediaKind::audio));
        EXPECT_NE(editor, nullptr);
        if (!editor || !runUntil([&] { return editor->isLoaded(); })) {
            return {};
        }
        if (!firstTitle.isEmpty()) {
            editor->binding()->edit([&](Cuemark::ChapterStore& store) { store.chapters.first().title = firstTitle; });
            bool saved = false;
            QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
            editor->saveAction()->trigger();
            EXPECT_TRUE(runUntil([&] { return saved && processingIdle(id); }));
        }
        QStringList shown;
        for (const Cuemark::CuemarkChapter& chapter : editor->binding()->store().chapters) {
            shown.append(QStringLiteral("%1 %2").arg(chapter.startMs).arg(chapter.title));
        }
        const QPointer<QWidget> open(editor);
        editor->close();
        runUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return open.isNull();
        });
        return shown;
    }

    // Each served item's description as feedparser shows it, by the type of its enclosure.
    QMap<QString, QString> servedDescriptions(qsizetype itemCount = 2)
    {
        const Episode* episode = context().object<Episode>(id);
        const QString document = work.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(
            document, servedFeedOnce(*episode->feed(), [itemCount](const QList<RoadFixture::ServedItem>& items) {
                return items.size() == itemCount;
            }));
        QMap<QString, QString> described;
        const QList<RoadFixture::ServedItem> items = servedItems(TestSupport::readFile(document));
        const QJsonArray shown = TestSupport::feedReadersShow(document);
        EXPECT_EQ(shown.size(), items.size());
        for (qsizetype i = 0; i < std::min<qsizetype>(items.size(), shown.size()); ++i) {
            described.insert(items[i].enclosureType, shown[i][QStringLiteral("feedparser")].toString());
        }
        return described;
    }

    // A minute of pictures (x264, a key frame every 4 s) over a sound track (AAC) that stops at
    // `soundSeconds` (55 s: as a camera's whose microphone stopped early): silent but for 1 s
    // tones at `tonesAt`.
    QString recordingWithTones(int soundSeconds = 55, const QList<double>& tonesAt = {20, 33, 46})
    {
        QStringList toneSpans;
        for (const double at : tonesAt) {
            toneSpans.append(QStringLiteral("between(t,%1,%2)").arg(at).arg(at + 1));
        }
        const QString video = work.filePath(QStringLiteral("tones.mp4"));
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"),
             QStringLiteral("-loglevel"),
             QStringLiteral("error"),
             QStringLiteral("-y"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("testsrc=size=64x48:rate=25:duration=60"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("sine=f=440:d=%1:sample_rate=44100,volume=volume=0:enable='not(%2)'")
                 .arg(soundSeconds)
                 .arg(toneSpans.join(QLatin1Char('+'))),
             QStringLiteral("-c:v"),
             QStringLiteral("libx264"),
             QStringLiteral("-preset"),
             QStringLiteral("ultrafast"),
             QStringLiteral("-x264-params"),
             QStringLiteral("keyint=100:min-keyint=100:scenecut=0"),
             QStringLiteral("-c:a"),
             QStringLiteral("aac"),
             QStringLiteral("-b:a"),
             QStringLiteral("64k"),
             video});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return video;
    }

    // Where the tones of a file's sound start, as ffmpeg's silencedetect hears them, in whole
    // seconds as chapter lines name them ("mm:ss").
    QStringList toneStarts(const QString& path)
    {
        const auto run = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
             QStringLiteral("-vn"), QStringLiteral("-af"), QStringLiteral("silencedetect=noise=-50dB:duration=3"),
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        QStringList starts;
        const QRegularExpression end(QStringLiteral("silence_end: ([0-9.]+)"));
        for (auto match = end.globalMatch(QString::fromUtf8(run.standardError)); match.hasNext();) {
            const int seconds = int(std::floor(match.next().captured(1).toDouble()));
            starts.append(QStringLiteral("%1:%2")
                              .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0')));
        }
        // The last silence ends with the file, not with a tone.
        if (!starts.isEmpty()) {
            starts.removeLast();
        }
        return starts;
    }

    // The times of a served description's chapter lines after the first ("mm:ss").
    static QStringList lineTimes(const QString& description)
    {
        QStringList times;
        for (const QString& line : RoadFixture::chapterLines(description)) {
            times.append(line.section(QLatin1Char(' '), 0, 0));
        }
        if (!times.isEmpty()) {
            times.removeFirst();
        }
        return times;
    }

    // A minute of pictures (x264, a key frame every 4 s at 25 fps) over a sound track (AAC) that
    // is silent but for two words espeak-ng says: "welcome" from 3.40 s and "roses" from 42.40 s.
    QString recordingWithWords()
    {
        QStringList words;
        for (const QString& word : {QStringLiteral("welcome"), QStringLiteral("roses")}) {
            words.append(work.filePath(word + QStringLiteral(".wav")));
            const auto spoken =
                TestSupport::runProcess(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), words.last(), word});
            EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
        }
        const QString video = work.filePath(QStringLiteral("garden.mp4"));
        const auto made = TestSupport::runProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"),
             QStringLiteral("-loglevel"),
             QStringLiteral("error"),
             QStringLiteral("-y"),
             QStringLiteral("-f"),
             QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("testsrc=size=64x48:rate=25:duration=60"),
             QStringLiteral("-i"),
             words[0],
             QStringLiteral("-i"),
             words[1],
             QStringLiteral("-filter_complex"),
             QStringLiteral("[1:a]aresample=44100,adelay=3400:all=1[w];[2:a]aresample=44100,adelay=42400:all=1[r];"
                            "[w][r]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0,apad,"
                            "atrim=end=60[a]"),
             QStringLiteral("-map"),
             QStringLiteral("0:v"),
             QStringLiteral("-map"),
             QStringLiteral("[a]"),
             QStringLiteral("-c:v"),
             QStringLiteral("libx264"),
             QStringLiteral("-preset"),
             QStringLiteral("ultrafast"),
             QStringLiteral("-g"),
             QStringLiteral("100"),
             QStringLiteral("-keyint_min"),
             QStringLiteral("100"),
             QStringLiteral("-sc_threshold"),
             QStringLiteral("0"),
             QStringLiteral("-c:a"),
             QStringLiteral("aac"),
             QStringLiteral("-b:a"),
             QStringLiteral("64k"),
             video});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return video;
    }

    static Snipwise::TimeRanges spoken(const QString& path) { return RoadFixture::spoken(path); }
    static std::string spansText(const Snipwise::TimeRanges& spans) { return RoadFixture::spansText(spans); }

    // "Download Video Version" in the pane, once the episode's sound is in; returns once the video
    // is the episode's and nothing works on it any more.
    void fetchVideoVersionOf(const QString& recording)
    {
        setScenario(videoMetadata(QStringLiteral("Garden Tour")), recording, QStringLiteral("mp4"));
        mainWindow()->episodePane().presenter().trigger(QStringLiteral("downloadVideo"));
        ASSERT_TRUE(runUntil([&] {
            const Episode* episode = context().object<Episode>(id);
            return episode->videoFileName() && jobsSettled() && processingIdle(id) &&
                   !program->processor().isTakingVideoVersion(id);
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    QTemporaryDir work;
    QUuid id;
};

// The description's last chapter line (0:12) lies 40 ms before the sound's end (12.04 s) and
// 8 s before the video's: a chapter of 40 ms in the sound and of 8 s in the video. Nothing was
// cut, so it is in the sound's tag (ending with the sound), in both items' descriptions as the
// publisher wrote it, and in the chapter editor.
TEST_F(RoadSoundAndVideo, ADescriptionLineJustBeforeTheShortSoundsEndIsInItsTagBothItemsAndTheChapterEditor)
{
    const QString description = QStringLiteral("A tour of the workshop.\n0:00 Intro\n0:12 Outro");
    ASSERT_NO_FATAL_FAILURE(fetchBoth(description, 12.04));
    const QString sound = mediaPath(MediaKind::audio);
    const double soundSeconds = TestSupport::ffprobeDuration(sound);
    ASSERT_GT(soundSeconds, 12.0) << "the sound outlasts the chapter line";
    ASSERT_LT(soundSeconds, 12.2) << "the sound ends with the video's sound track";
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::video)), 20, 0.1);

    // The last chapter ends with the sound as players decode it, without the encoder's delay and
    // padding that the container's length counts.
    const qint64 soundEnd = std::llround(TestSupport::decodedAudio(sound).length * 1000);
    const QStringList tagged{QStringLiteral("0-12000 Intro"), QStringLiteral("12000-%1 Outro").arg(soundEnd)};
    const auto near = [soundEnd](QStringList chapters) {
        // The last chapter ends with the sound, as the reader measures it (to a frame).
        for (QString& chapter : chapters) {
            const QRegularExpression last(QStringLiteral("^12000-(\\d+) Outro$"));
            if (const auto match = last.match(chapter); match.hasMatch()) {
                if (std::abs(match.captured(1).toLongLong() - soundEnd) <= 30) {
                    chapter = QStringLiteral("12000-%1 Outro").arg(soundEnd);
                }
            }
        }
        return chapters;
    };
    EXPECT_EQ(near(taggedByFfprobe(sound)), tagged) << "ffprobe";
    EXPECT_EQ(near(taggedByMutagen(sound)), tagged) << "mutagen";

    const QMap<QString, QString> described = servedDescriptions();
    EXPECT_EQ(described.value(QStringLiteral("audio/mpeg")), description);
    EXPECT_EQ(described.value(QStringLiteral("video/mp4")), description);

    EXPECT_EQ(shownInChapterEditor(), (QStringList{QStringLiteral("0 Intro"), QStringLiteral("12000 Outro")}));

    // The person renames the first chapter: the descriptions are written from the chapters, and
    // the short last one is still in every place.
    EXPECT_EQ(shownInChapterEditor(QStringLiteral("Welcome")),
              (QStringList{QStringLiteral("0 Welcome"), QStringLiteral("12000 Outro")}));
    const QStringList renamed{QStringLiteral("0-12000 Welcome"), QStringLiteral("12000-%1 Outro").arg(soundEnd)};
    EXPECT_EQ(near(taggedByFfprobe(sound)), renamed) << "ffprobe";
    EXPECT_EQ(near(taggedByMutagen(sound)), renamed) << "mutagen";
    const QString rewritten = QStringLiteral("A tour of the workshop.\n00:00 Welcome\n00:12 Outro");
    EXPECT_TRUE(runUntil([&] {
        const QMap<QString, QString> served = servedDescriptions();
        return served.value(QStringLiteral("audio/mpeg")) == rewritten &&
               served.value(QStringLiteral("video/mp4")) == rewritten;
    })) << servedDescriptions().value(QStringLiteral("audio/mpeg")).toStdString()
        << " | " << servedDescriptions().value(QStringLiteral("video/mp4")).toStdString();
    EXPECT_EQ(shownInChapterEditor(), (QStringList{QStringLiteral("0 Welcome"), QStringLiteral("12000 Outro")}));
}

// The description's lines "00:12 End part" and "00:16 Outro" lie past the sound's end (12.04 s)
// but inside the video (20 s). The episode's chapters keep every line: the video item serves them
// all, as feedparser reads it, and so does the sound's, whose tag ends with the sound. A line the
// person adds later in Edit Episode ("00:18 Credits") is served with both items too.
TEST_F(RoadSoundAndVideo, DescriptionLinesPastTheShortSoundsEndButInsideTheVideoAreServedWithBothItems)
{
    const QString description =
        QStringLiteral("A tour of the workshop.\n00:00 Intro\n00:05 Middle part\n00:12 End part\n00:16 Outro");
    ASSERT_NO_FATAL_FAILURE(fetchBoth(description, 12.04));
    QMap<QString, QString> described = servedDescriptions();
    EXPECT_EQ(described.value(QStringLiteral("video/mp4")), description);
    EXPECT_EQ(described.value(QStringLiteral("audio/mpeg")), description);

    const QString credited = description + QStringLiteral("\n00:18 Credits");
    QPointer<EpisodeEditorView> sheet = openEpisodeEditor(mainWindow(), app(), id);
    ASSERT_FALSE(sheet.isNull());
    ASSERT_TRUE(runUntil([&] { return sheet->model().isDescriptionLoaded(); }));
    sheet->descriptionEditor().setPlainText(credited);
    sheet->save();
    ASSERT_TRUE(runUntil([&] {
        const EpisodeChapters& list = context().object<Episode>(id)->chapterList();
        return processingIdle(id) &&
               std::any_of(list.chapters.begin(), list.chapters.end(), [](const ListedChapter& c) {
                   return c.title == QStringLiteral("Credits") && c.startMs == 18000;
               });
    })) << "the episode's chapters take the line";
    described = servedDescriptions();
    EXPECT_EQ(described.value(QStringLiteral("video/mp4")), credited);
    EXPECT_EQ(described.value(QStringLiteral("audio/mpeg")), credited);
    EXPECT_EQ(taggedByMutagen(mediaPath(MediaKind::audio)).size(), 3) << "Intro, Middle part and End part";
}

// The video's sound track stops 5 s before its pictures, so the run that cuts the sponsor read at
// 0–6.3 s (the middle of the video's first group of pictures) cuts only the sound: a video whose
// timeline differs from its sound's is not cut with it. Each served item's chapter lines name
// where the tones are in its own file, as silencedetect hears them: the sound's 6.3 s earlier,
// the video's where the publisher wrote them, also after the program starts again. In the cut
// sound, which ends at 55 s, "00:46 Compost" keeps 9 s and is no chapter.
TEST_F(RoadSoundAndVideo, EachServedItemPlacesTheDescriptionLinesThroughWhatItsOwnFileLacks)
{
    segmentAnswer = RoadFixture::databaseAnswer({{"read", "sponsor", 0, 6.3}});
    answerSegmentLookups();
    const QString description = QStringLiteral("Tour.\n00:00 Intro\n00:20 Roses\n00:33 Tulips\n00:46 Compost");
    ASSERT_NO_FATAL_FAILURE(fetchBothOf(recordingWithTones(), 60, description));
    ASSERT_TRUE(runUntil([&] { return !context().object<Episode>(id)->chapterList().removal.isEmpty(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const QStringList soundTones = toneStarts(mediaPath(MediaKind::audio));
    const QStringList videoTones = toneStarts(mediaPath(MediaKind::video));
    const auto joined = [](const QStringList& times) { return times.join(QLatin1Char(' ')).toStdString(); };
    ASSERT_EQ(joined(soundTones), "00:13 00:26 00:39") << "the sound lost the read";
    ASSERT_EQ(joined(videoTones), "00:20 00:33 00:46") << "the video was not cut";
    const auto expectServedWhereTheTonesAre = [&] {
        const QMap<QString, QString> described = servedDescriptions();
        EXPECT_EQ(joined(lineTimes(described.value(QStringLiteral("audio/mpeg")))), joined(soundTones.first(2)));
        EXPECT_EQ(joined(lineTimes(described.value(QStringLiteral("video/mp4")))), joined(videoTones));
        EXPECT_EQ(described.value(QStringLiteral("video/mp4")).toStdString(), description.toStdString());
    };
    expectServedWhereTheTonesAre();

    restart();
    settle();
    expectServedWhereTheTonesAre();
}

// The tester's road: a video fetched as video only, or as video and sound of one length, with its
// intro (0–5.5 s) cut on arrival. The intro ends inside the video's second group of pictures,
// which the video loses whole (it resumes on its key frame at 8 s), while the sound of a video
// fetched with it loses just the intro. The served items' chapter lines name where the tones (at
// 20.3, 33.3 and 46.3 s, under lines at 00:20, 00:33 and 00:46) are in each served file, as
// silencedetect hears them, to the second as the lines print it.
class RoadSoundAndVideoIntroCut : public RoadSoundAndVideo, public ::testing::WithParamInterface<ImportFormat> {};

TEST_P(RoadSoundAndVideoIntroCut, EachServedItemNamesWhereItsOwnFileSpeaks)
{
    const ImportFormat format = GetParam();
    segmentAnswer = RoadFixture::databaseAnswer({{"opening", "intro", 0, 5.5}});
    answerSegmentLookups();
    const QString description = QStringLiteral("Tour.\n00:00 Intro\n00:20 Roses\n00:33 Tulips\n00:46 Compost");
    ASSERT_NO_FATAL_FAILURE(fetchBothOf(recordingWithTones(60, {20.3, 33.3, 46.3}), 60, description, format));
    ASSERT_TRUE(runUntil([&] { return !context().object<Episode>(id)->chapterList().removal.isEmpty(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const auto joined = [](const QStringList& times) { return times.join(QLatin1Char(' ')).toStdString(); };
    const QStringList videoTones = toneStarts(mediaPath(MediaKind::video));
    ASSERT_EQ(joined(videoTones), "00:12 00:25 00:38") << "the video lost the intro to its key frame at 8 s";
    const QMap<QString, QString> described = servedDescriptions(format == ImportFormat::both ? 2 : 1);
    EXPECT_EQ(joined(lineTimes(described.value(QStringLiteral("video/mp4")))), joined(videoTones));
    if (format == ImportFormat::both) {
        const QStringList soundTones = toneStarts(mediaPath(MediaKind::audio));
        EXPECT_EQ(joined(soundTones), "00:14 00:27 00:40") << "the sound lost just the intro";
        EXPECT_EQ(joined(lineTimes(described.value(QStringLiteral("audio/mpeg")))), joined(soundTones));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoadSoundAndVideoIntroCut, ::testing::Values(ImportFormat::video, ImportFormat::both),
                         [](const ::testing::TestParamInfo<ImportFormat>& info) {
                             return info.param == ImportFormat::video ? std::string("Video") : std::string("Both");
                         });

// The publisher's video has a key frame every 4 s (x264 -g 100 at 25 fps); espeak-ng says
// "welcome" at 3.40 s and "roses" at 42.40 s, and the segment database names an intro (0–3.0 s)
// and a sponsor read (28.85–40.95 s). Pasted with "Both", or as "Audio" and later fetched again as
// a video version: the sound loses just what the segments name, so silencedetect hears both
// words, whole, 3.0 s and 15.1 s earlier than in the recording; the video resumes on its key
// frames (4 s and 44 s) and the row of the run that cut it says what else it lost; the records
// keep the segments as the database named them, and the chapter list what each file lacks.
class RoadSoundAndVideoKeyFrames : public RoadSoundAndVideo, public ::testing::WithParamInterface<bool> {};

TEST_P(RoadSoundAndVideoKeyFrames, TheSoundKeepsEveryWordTheSegmentsLeaveWhileTheVideoResumesOnKeyFrames)
{
    const bool videoFetchedLater = GetParam();
    segmentAnswer = RoadFixture::databaseAnswer({{"opening", "intro", 0, 3.0}, {"read", "sponsor", 28.85, 40.95}});
    answerSegmentLookups();
    const QString recording = recordingWithWords();
    const Snipwise::TimeRanges said = spoken(recording);
    ASSERT_EQ(said.size(), 2) << spansText(said);
    ASSERT_NEAR(said[0].start, 3.40, 0.03);
    ASSERT_NEAR(said[1].start, 42.40, 0.03);
    const QString description = QStringLiteral("Garden tour.\n00:00 Welcome\n00:40 Roses");
    if (videoFetchedLater) {
        ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 60, description, ImportFormat::audio));
        ASSERT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*context().object<Episode>(id)); }));
        ASSERT_NO_FATAL_FAILURE(fetchVideoVersionOf(recording));
    } else {
        ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 60, description));
    }
    ASSERT_TRUE(runUntil([&] { return !context().object<Episode>(id)->chapterList().removal.isEmpty(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const QString sound = mediaPath(MediaKind::audio);
    const Snipwise::TimeRanges heard = spoken(sound);
    const Snipwise::TimeRanges expected{{said[0].start - 3.0, said[0].end - 3.0},
                                        {said[1].start - 15.1, said[1].end - 15.1}};
    ASSERT_EQ(heard.size(), expected.size()) << "heard " << spansText(heard) << ", said " << spansText(said);
    for (qsizetype i = 0; i < heard.size(); ++i) {
        EXPECT_NEAR(heard[i].start, expected[i].start, 0.05) << spansText(heard);
        EXPECT_NEAR(heard[i].end, expected[i].end, 0.05) << spansText(heard);
    }
    EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 60 - 15.1, 0.05);

    // The video resumes on its key frames at 4 s and 44 s.
    const Episode* episode = context().object<Episode>(id);
    const EpisodeChapters& list = episode->chapterList();
    EXPECT_EQ(list.removal, (ChapterRemoval{{0, 3000}, {28850, 40950}}));
    const ChapterRemoval& videoLacks = list.removalOf(MediaKind::video);
    ASSERT_EQ(videoLacks.size(), 2);
    EXPECT_EQ(videoLacks[0], (ChapterSpan{0, 4000}));
    EXPECT_NEAR(double(videoLacks[1].start), 28850, 50);
    EXPECT_EQ(videoLacks[1].end, 44000);
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::video)),
                60 - double(ChapterTimeline::removedLength(videoLacks)) / 1000, 0.1);

    // Both records keep the segments as asked.
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        SCOPED_TRACE(kind == MediaKind::audio ? "sound" : "video");
        const auto record = Snipwise::SnipwiseStore::readRecord(keptOriginalPath(mediaPath(kind)));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(Snipwise::cutRanges(record->segments), (Snipwise::TimeRanges{{0, 3.0}, {28.85, 40.95}}));
    }
    // What the video lost besides is told in the row of the run that cut it.
    const auto& rows = program->processor().processingActivities();
    ASSERT_FALSE(rows.isEmpty());
    const QString told = program->processor().processingStatusText(*rows.last());
    EXPECT_TRUE(told.contains(QStringLiteral("Also removed 3.0–4.0 s")) &&
                told.contains(QStringLiteral("so that the video resumes on a key frame")))
        << told.toStdString();
    EXPECT_NE(rows.last()->phase(), ProcessingActivity::Phase::failed) << told.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RoadSoundAndVideoKeyFrames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("SoundThenVideoVersion") : std::string("Both");
                         });

// The person opens the cut editor on the same recording fetched with "Both" (it cuts the video)
// and saves sponsor reads at 10–14.5 s and 30–33 s. The video resumes on its key frames at 16 s and
// 36 s; the sound loses just the two reads, and the records beside both uncut files keep them as
// the person named them.
TEST_F(RoadSoundAndVideo, ACutEditorSaveOfBothFilesRecordsTheSegmentsAsAskedAndCutsTheSoundByThem)
{
    const QString recording = recordingWithWords();
    ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 60, QStringLiteral("Garden tour.")));
    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(saveCutInTheCutEditor(
        QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:14.5 Beds\n0:30 Sponsor\n0:33 Roses"), editor));
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(id);
        return program->processor().hasKeptOriginal(*episode) &&
               QFileInfo::exists(keptOriginalPath(mediaPath(MediaKind::video))) &&
               !episode->chapterList().removal.isEmpty() && !editor->model()->isExporting() && processingIdle(id);
    }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    const Snipwise::TimeRanges asked{{10, 14.5}, {30, 33}};
    for (const MediaKind kind : {MediaKind::audio, MediaKind::video}) {
        SCOPED_TRACE(kind == MediaKind::audio ? "sound" : "video");
        const auto record = Snipwise::SnipwiseStore::readRecord(keptOriginalPath(mediaPath(kind)));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(Snipwise::cutRanges(record->segments), asked);
    }
    const EpisodeChapters& list = context().object<Episode>(id)->chapterList();
    EXPECT_EQ(list.removal, (ChapterRemoval{{10000, 14500}, {30000, 33000}}));
    EXPECT_EQ(list.removalOf(MediaKind::video), (ChapterRemoval{{10000, 16000}, {30000, 36000}}));
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::audio)), 60 - 7.5, 0.05);
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::video)), 60 - 12, 0.1);
    const Snipwise::TimeRanges heard = spoken(mediaPath(MediaKind::audio));
    ASSERT_EQ(heard.size(), 2) << spansText(heard);
    EXPECT_NEAR(heard[0].start, 3.40, 0.05);
    EXPECT_NEAR(heard[1].start, 42.40 - 7.5, 0.05);
    editor->close();
    settle();
}

// The sound track stops at 12.04 s, the pictures at 20 s; the segment database names an intro of
// 1 s, which only the sound loses (a video of another length is not cut with it). The
// description's "00:12 End part" keeps 34 ms of the cut sound: it is no chapter of the sound's
// tag (ffprobe, mutagen), nor of the sound's served description (feedparser), while the uncut
// video's item keeps the lines as the publisher wrote them.
TEST_F(RoadSoundAndVideo, AChapterTheCutSoundKeepsFor34MillisecondsIsInNoPlaceOfTheSound)
{
    segmentAnswer = RoadFixture::databaseAnswer({{"opening", "intro", 0, 1.0}});
    answerSegmentLookups();
    const QString description = QStringLiteral("A tour of the workshop.\n00:00 Intro\n00:12 End part\n00:16 Outro");
    ASSERT_NO_FATAL_FAILURE(fetchBoth(description, 12.04));
    ASSERT_TRUE(runUntil([&] { return !context().object<Episode>(id)->chapterList().removal.isEmpty(); }));
    TestSupport::await(app().feedWritesFinished());
    settle();
    const QString sound = mediaPath(MediaKind::audio);
    ASSERT_NEAR(TestSupport::ffprobeDuration(sound), TestSupport::ffprobeDuration(keptOriginalPath(sound)) - 1.0, 0.05)
        << "the sound lost its first second";
    EXPECT_NEAR(TestSupport::ffprobeDuration(mediaPath(MediaKind::video)), 20, 0.1) << "the video was not cut";

    const auto titles = [](const QStringList& chapters) {
        QStringList named;
        for (const QString& chapter : chapters) {
            named.append(chapter.section(QLatin1Char(' '), 1));
        }
        return named;
    };
    EXPECT_EQ(titles(taggedByFfprobe(sound)), QStringList{QStringLiteral("Intro")}) << "ffprobe";
    EXPECT_EQ(titles(taggedByMutagen(sound)), QStringList{QStringLiteral("Intro")}) << "mutagen";
    const QMap<QString, QString> described = servedDescriptions();
    EXPECT_EQ(described.value(QStringLiteral("audio/mpeg")), QStringLiteral("A tour of the workshop.\n00:00 Intro"));
    EXPECT_EQ(described.value(QStringLiteral("video/mp4")), description);
}

// A minute of a garden talk that espeak-ng reads, a passage every ten seconds or so (welcome at 0,
// a sponsor read at 10, roses at 20, a plea to like and subscribe at 30, tulips at 40, the shop at
// 45, compost at 50), as a publisher's video: x264 pictures with a key frame every 3 s (25 fps,
// B-frames as x264 makes them by default) over its AAC sound. The segment database names the
// sponsor read, the plea and the shop; the description names four chapters.
class RoadSoundAndVideoTenSeconds : public RoadSoundAndVideo {
protected:
    QString gardenTalk()
    {
        const std::vector<std::pair<int, QString>> passages{
            {0, QStringLiteral("welcome to the garden hour")},
            {10, QStringLiteral("this part is brought to you by our sponsor")},
            {20, QStringLiteral("roses want sun and patience")},
            {30, QStringLiteral("please like and subscribe")},
            {40, QStringLiteral("tulips come up in spring")},
            {45, QStringLiteral("visit our shop")},
            {50, QStringLiteral("compost feeds the soil")}};
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y"),           QStringLiteral("-f"),       QStringLiteral("lavfi"),
                              QStringLiteral("-i"),           QStringLiteral("testsrc=size=320x240:rate=25:duration=60")};
        QString graph;
        QString mixed;
        for (std::size_t i = 0; i < passages.size(); ++i) {
            const QString wav = work.filePath(QStringLiteral("passage%1.wav").arg(i));
            const auto spoken =
                TestSupport::runProcess(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, passages[i].second});
            EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
            arguments << QStringLiteral("-i") << wav;
            graph += QStringLiteral("[%1:a]aresample=44100,adelay=%2:all=1[p%1];").arg(i + 1).arg(passages[i].first * 1000);
            mixed += QStringLiteral("[p%1]").arg(i + 1);
        }
        graph += mixed + QStringLiteral("amix=inputs=%1:duration=longest:dropout_transition=0:normalize=0,apad,"
                                        "atrim=end=60[a]")
                             .arg(passages.size());
        const QString video = work.filePath(QStringLiteral("garden-talk.mp4"));
        arguments << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("0:v")
                  << QStringLiteral("-map") << QStringLiteral("[a]") << QStringLiteral("-c:v") << QStringLiteral("libx264")
                  << QStringLiteral("-g") << QStringLiteral("75") << QStringLiteral("-keyint_min") << QStringLiteral("75")
                  << QStringLiteral("-sc_threshold") << QStringLiteral("0") << QStringLiteral("-c:a")
                  << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k") << video;
        const auto made = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return video;
    }

    static QString gardenDescription()
    {
        return QStringLiteral("The garden hour.\n00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:50 Compost");
    }

    // Fetches the talk as `arrival` says, once the segment database answers with `segments`, and
    // waits until every file is cut and the feed written.
    void fetchGardenTalk(const QByteArray& segments, const std::string& arrival)
    {
        segmentAnswer = segments;
        answerSegmentLookups();
        const QString recording = gardenTalk();
        if (arrival == "SoundThenVideoVersion") {
            ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 60, gardenDescription(), ImportFormat::audio));
            ASSERT_TRUE(runUntil([&] { return program->processor().hasKeptOriginal(*context().object<Episode>(id)); }));
            ASSERT_NO_FATAL_FAILURE(fetchVideoVersionOf(recording));
        } else {
            ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 60, gardenDescription(),
                                                arrival == "Video" ? ImportFormat::video : ImportFormat::both));
        }
        ASSERT_TRUE(runUntil([&] { return !context().object<Episode>(id)->chapterList().removal.isEmpty(); }));
        TestSupport::await(app().feedWritesFinished());
        settle();
    }

    // The titles of a served description's chapter lines.
    static QStringList lineTitles(const QString& description)
    {
        QStringList titles;
        for (const QString& line : RoadFixture::chapterLines(description)) {
            titles.append(line.section(QLatin1Char(' '), 1));
        }
        return titles;
    }

    // "start title" of each chapter of taggedByMutagen's list.
    static QStringList startsAndTitles(const QStringList& chapters)
    {
        QStringList shown;
        for (const QString& chapter : chapters) {
            shown.append(chapter.section(QLatin1Char('-'), 0, 0) + u' ' + chapter.section(QLatin1Char(' '), 1));
        }
        return shown;
    }

    // What the rows of Downloads & Processing say about processing.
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
};

// The road: the sponsor read 10.0–19.8 leaves Welcome (0–20) 10.2 s, and the shop
// (44.8–48.9) leaves Tulips 5.9 s. The video stops a frame before each segment and resumes on its
// next key frame (21 s, 36 s, 51 s), so it keeps just 9.96 s of Welcome and 9 s of Compost: both
// stay in every item all the same, as the segments leave them, and Tulips goes from every item.
// Downloads & Processing tells every stretch the video lost besides, none of them as nothing
// ("9.96–10.0" reads "10.0–10.0" in tenths).
class RoadSoundAndVideoTenSecondsArrivals : public RoadSoundAndVideoTenSeconds,
                                           public ::testing::WithParamInterface<std::string> {};

TEST_P(RoadSoundAndVideoTenSecondsArrivals, ChaptersTheSegmentsLeaveTenSecondsStayInEveryItemAndEveryExtraIsTold)
{
    const std::string arrival = GetParam();
    ASSERT_NO_FATAL_FAILURE(fetchGardenTalk(
        RoadFixture::databaseAnswer(
            {{"read", "sponsor", 10.0, 19.8}, {"plea", "interaction", 29.7, 34.6}, {"shop", "selfpromo", 44.8, 48.9}}),
        arrival));
    const QStringList kept{QStringLiteral("Welcome"), QStringLiteral("Roses"), QStringLiteral("Compost")};
    const bool hasSound = arrival != "Video";
    const QMap<QString, QString> described = servedDescriptions(hasSound ? 2 : 1);
    if (hasSound) {
        const QString sound = mediaPath(MediaKind::audio);
        EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 60 - 18.8, 0.1);
        EXPECT_EQ(startsAndTitles(taggedByMutagen(sound)),
                  (QStringList{QStringLiteral("0 Welcome"), QStringLiteral("10200 Roses"),
                               QStringLiteral("31200 Compost")}))
            << "mutagen";
        EXPECT_EQ(RoadFixture::chapterLines(described.value(QStringLiteral("audio/mpeg"))),
                  (QStringList{QStringLiteral("00:00 Welcome"), QStringLiteral("00:10 Roses"),
                               QStringLiteral("00:31 Compost")}));
    }
    const QString video = described.value(QStringLiteral("video/mp4"));
    EXPECT_EQ(lineTitles(video), kept) << video.toStdString();
    EXPECT_TRUE(video.contains(QStringLiteral("00:00 Welcome"))) << video.toStdString();

    const QString told = processingRows().join(u'\n');
    // The frame before the sponsor read needs the read's first picture; the plea starts inside a
    // frame, and the one before that needs the plea's too.
    EXPECT_TRUE(told.contains(QStringLiteral("9.96–10.00 s")) &&
                told.contains(QRegularExpression(QStringLiteral("29\\.6[0-9]–29\\.70 s"))))
        << told.toStdString();
    const QRegularExpression span(QStringLiteral("([0-9.]+)–([0-9.]+) s"));
    for (auto match = span.globalMatch(told); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        EXPECT_NE(one.captured(1), one.captured(2)) << "a stretch told as nothing: " << told.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RoadSoundAndVideoTenSecondsArrivals,
                         ::testing::Values("Both", "Video", "SoundThenVideoVersion"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The exact boundary, on the sponsor read alone and format "Both": read from 10.0 s to 20.0 s it
// leaves Welcome exactly 10 s, and Welcome stays in the sound's tag and in both served items,
// though the video keeps less of it (it stops a frame early); read from 9.99 s it leaves 9.99 s,
// and Welcome goes from every item, Roses taking its place at the start.
class RoadSoundAndVideoTenSecondsBoundary : public RoadSoundAndVideoTenSeconds,
                                           public ::testing::WithParamInterface<double> {};

TEST_P(RoadSoundAndVideoTenSecondsBoundary, WelcomeStaysInEveryItemWhenTheReadLeavesItTenSecondsAndGoesBelow)
{
    const double readStart = GetParam();
    const bool welcomeStays = readStart >= 10.0;
    ASSERT_NO_FATAL_FAILURE(
        fetchGardenTalk(RoadFixture::databaseAnswer({{"read", "sponsor", readStart, 20.0}}), "Both"));
    const QStringList expected = welcomeStays ? QStringList{QStringLiteral("Welcome"), QStringLiteral("Roses"),
                                                            QStringLiteral("Tulips"), QStringLiteral("Compost")}
                                              : QStringList{QStringLiteral("Roses"), QStringLiteral("Tulips"),
                                                            QStringLiteral("Compost")};
    QStringList tagged;
    for (const QString& chapter : taggedByMutagen(mediaPath(MediaKind::audio))) {
        tagged.append(chapter.section(QLatin1Char(' '), 1));
    }
    EXPECT_EQ(tagged, expected) << "mutagen";
    const QMap<QString, QString> described = servedDescriptions();
    for (const QString& type : {QStringLiteral("audio/mpeg"), QStringLiteral("video/mp4")}) {
        EXPECT_EQ(lineTitles(described.value(type)), expected) << type.toStdString();
        EXPECT_TRUE(RoadFixture::chapterLines(described.value(type)).value(0).startsWith(QStringLiteral("00:00 ")))
            << type.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(ReadStarts, RoadSoundAndVideoTenSecondsBoundary, ::testing::Values(10.0, 9.99),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param >= 10.0 ? std::string("LeavesTenSeconds")
                                                       : std::string("LeavesNineSecondsAnd990Milliseconds");
                         });

namespace {

// The pane of a window at the size it opens at, too narrow to put the player beside the media,
// showing the thumbnail of the sound episode `sound`.
EpisodePlayer* narrowPaneShowingTheThumbnailOf(MainWindow& window, Wavelore::AppController& app, const QUuid& sound)
{
    window.resize(1280, 780);
    app.setSelectedEpisodeIDs({sound});
    EpisodePlayer* player = window.episodePane().player();
    if (!ImportFixture::spinUntil([&] { return player->mediaKind() == QStringLiteral("thumbnail"); })) {
        ADD_FAILURE() << "the thumbnail is shown";
        return nullptr;
    }
    if (player->width() >= 700) {
        ADD_FAILURE() << "the pane stacks the media above the player: " << player->width();
        return nullptr;
    }
    return player;
}

// A picture asked for at a size that cannot be made fails with this warning of Qt's.
QString picturesThatFailed(const ImportFixture::LogCapture& log)
{
    return log.lines().filter(QStringLiteral("QImage")).join(QLatin1Char('\n'));
}

} // namespace

// A sound episode shows its thumbnail in a pane too narrow to put the player beside it; its video
// version arrives while it is shown. The pane turns to the video without ever asking for the
// thumbnail at the video's size, which has no bounds in a narrow pane: such a picture cannot be
// made, and asking for it only fails.
TEST_F(RoadSoundAndVideo, TheVideoVersionReplacesTheShownThumbnailWithoutScalingItBeyondItsBounds)
{
    Platform::useFallbackIconTheme(); // as the program does at start; the buttons show symbols
    const QString recording = recordingWithShortSound(12.04);
    ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 20, QStringLiteral("A tour."), ImportFormat::audio));
    EpisodePlayer* player = narrowPaneShowingTheThumbnailOf(*mainWindow(), app(), id);
    ASSERT_NE(player, nullptr);

    ImportFixture::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(fetchVideoVersionOf(recording));
    EXPECT_EQ(player->mediaKind(), QStringLiteral("video"));
    EXPECT_EQ(picturesThatFailed(log).toStdString(), "");
}

// The same pane turns from a sound episode's thumbnail to another episode's video when the person
// chooses that episode.
TEST_F(RoadSoundAndVideo, ChoosingAVideoEpisodeAfterAShownThumbnailScalesNoPictureBeyondItsBounds)
{
    Platform::useFallbackIconTheme();
    const QString recording = recordingWithShortSound(12.04);
    ASSERT_NO_FATAL_FAILURE(fetchBothOf(recording, 20, QStringLiteral("A tour."), ImportFormat::video));
    const QUuid video = id;
    QJsonObject metadata = videoMetadata(QStringLiteral("Garden Walk"));
    metadata.insert(QStringLiteral("id"), QStringLiteral("bcdefghijkl"));
    setScenario(metadata, recording, QStringLiteral("mp4"));
    app().setImportFormat(ImportFormat::audio);
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=bcdefghijkl"));
    QUuid sound;
    ASSERT_TRUE(runUntil([&] {
        for (const Episode* episode : episodes()) {
            if (episode->id() != video && episode->audioFileName()) {
                sound = episode->id();
            }
        }
        return !sound.isNull() && jobsSettled() && processingIdle(sound);
    }));
    EpisodePlayer* player = narrowPaneShowingTheThumbnailOf(*mainWindow(), app(), sound);
    ASSERT_NE(player, nullptr);

    ImportFixture::LogCapture log;
    app().setSelectedEpisodeIDs({video});
    ASSERT_TRUE(runUntil([&] { return player->mediaKind() == QStringLiteral("video"); }));
    settle();
    EXPECT_EQ(picturesThatFailed(log).toStdString(), "");
}
