/*
 * Exports small media files, made with ffmpeg, through MediaExporter and judges the results with
 * independent tools such as ffprobe and mutagen. Most tests follow one path: a fixture function
 * gives an input, exportError runs the blocking export and turns the outcome into one string, and
 * probes then read the written file. Cuts are pairs of start and end in seconds, naming what is
 * taken out and not what is kept. Each test writes into its own temporary folder, so leftovers can
 * be found by listing it. The last test exports nothing: it feeds hand-made results to the
 * function that words what was lost beyond the cuts.
 */
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

// Three seconds at 25 frames a second, with a key frame every 10 frames, so every 0.4 s. The zero
// scene threshold stops the encoder from adding key frames of its own. The two B-frames make
// decoding order differ from display order, which a cutter must allow for when it picks the frames
// to keep.
QString videoWithBFrames()
{
    // No edit list, so ffprobe's times are the sample tables' own and can judge the cut.
    return TestSupport::fixtureMedia(QStringLiteral("bframes.mp4"),
                                     {QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=96x64:rate=25:duration=3"),
                                      QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"),
                                      QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"),
                                      QStringLiteral("-preset"),
                                      QStringLiteral("ultrafast"),
                                      QStringLiteral("-bf"),
                                      QStringLiteral("2"),
                                      QStringLiteral("-g"),
                                      QStringLiteral("10"),
                                      QStringLiteral("-sc_threshold"),
                                      QStringLiteral("0"),
                                      QStringLiteral("-c:a"),
                                      QStringLiteral("aac"),
                                      QStringLiteral("-b:a"),
                                      QStringLiteral("48k"),
                                      QStringLiteral("-use_editlist"),
                                      QStringLiteral("0"),
                                      QStringLiteral("-shortest")});
}

QString videoWithEditList()
{
    // Nothing here turns edit lists off, so the muxer writes them: reordered B-frames and the AAC
    // encoder's priming samples both make the first shown moment differ from the first stored
    // sample. The title gives the metadata check something to look for.
    return TestSupport::fixtureMedia(
        QStringLiteral("edits.mp4"),
        {QStringLiteral("-f"),        QStringLiteral("lavfi"),
         QStringLiteral("-i"),        QStringLiteral("testsrc=size=96x64:rate=25:duration=2"),
         QStringLiteral("-f"),        QStringLiteral("lavfi"),
         QStringLiteral("-i"),        QStringLiteral("sine=duration=2"),
         QStringLiteral("-c:v"),      QStringLiteral("libx264"),
         QStringLiteral("-preset"),   QStringLiteral("ultrafast"),
         QStringLiteral("-bf"),       QStringLiteral("2"),
         QStringLiteral("-g"),        QStringLiteral("10"),
         QStringLiteral("-c:a"),      QStringLiteral("aac"),
         QStringLiteral("-metadata"), QStringLiteral("title=Has metadata"),
         QStringLiteral("-shortest")});
}

QString audioOnlyM4A()
{
    // The sine source runs at 44100 Hz unless told otherwise, so one AAC frame lasts 1024 / 44100
    // = 0.0232 s. The tolerances of 0.024 s in the duration checks rest on that.
    return TestSupport::fixtureMedia(QStringLiteral("audio.m4a"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=300:duration=2"), QStringLiteral("-c:a"),
                                      QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"),
                                      QStringLiteral("-use_editlist"), QStringLiteral("0")});
}

QString fragmentedMP4()
{
    // With empty_moov the header at the front lists no samples, and frag_keyframe starts a new
    // fragment at each key frame. The sample tables a cutter would edit are therefore empty, and
    // the exporter is expected to refuse the file.
    return TestSupport::fixtureMedia(QStringLiteral("fragmented.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=64x48:rate=10:duration=1"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                      QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov")});
}

// A raw H.264 stream under an MP4 name: the media framework opens it but knows no duration.
QString streamWithoutDuration()
{
    // The last -f sets the output format and so overrules the .mp4 name, by which ffmpeg would
    // otherwise choose the container.
    return TestSupport::fixtureMedia(QStringLiteral("raw-h264.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=32x24:rate=5:duration=1"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                      QStringLiteral("-f"), QStringLiteral("h264")});
}

// Runs an export to its end and returns either "domain: message" or a fixed word for success, so
// that one string comparison checks both whether it failed and where. Only Platform::Error is
// caught; another type of exception escapes and fails the test that called.
QString exportError(const QString& input, const QString& output, const TimeRanges& cuts)
{
    try {
        MediaExporter::exportMediaNow(input, output, cuts);
    } catch (const Platform::Error& error) {
        return error.domain() + QStringLiteral(": ") + error.message();
    }
    // The brackets keep success apart from the error form, which starts with a domain and a colon.
    // A test that expects an error therefore also fails when the export goes through.
    return QStringLiteral("(exported)");
}

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, because a temporary file left behind may have a name that
    // starts with a dot and would otherwise go unnoticed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// An M4A file as podcast tools make it: 30 s of sound, three ten-second chapters in a chapter
// track, a title, an artist and a cover picture.
QString m4aWithChaptersAndTags(const QTemporaryDir& dir)
{
    const QString chapters = dir.filePath(QStringLiteral("chapters.txt"));
    // The first line marks the text as ffmpeg metadata. Keys above the first [CHAPTER] belong to
    // the whole file, so this title is the file's, while a title further down names its chapter.
    QByteArray text = ";FFMETADATA1\ntitle=Cut Me\nartist=Someone\n";
    const char* names[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        // Times are in thousandths of a second, as TIMEBASE says. For i = 1 this writes
        // START=10000 and END=20000, which is "Two" from 10 s to 20 s. Each chapter ends where the
        // next begins, so there are no gaps.
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + QByteArray::number(i * 10000) +
                "\nEND=" + QByteArray::number((i + 1) * 10000) + "\ntitle=" + names[i] + "\n";
    }
    TestSupport::writeFile(chapters, text);
    const QString path = dir.filePath(QStringLiteral("chapters.m4a"));
    // Inputs are numbered in the order given: 0 is the sound, 1 the chapter text, 2 a one-frame
    // red picture. The maps take sound from 0 and the picture from 2, while metadata and chapters
    // come from 1. The attached_pic disposition is what makes the muxer store the picture as a
    // cover and not as a video track.
    const auto made =
        TestSupport::runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                                           QStringLiteral("error"),
                                                           QStringLiteral("-f"),
                                                           QStringLiteral("lavfi"),
                                                           QStringLiteral("-i"),
                                                           QStringLiteral("sine=frequency=300:duration=30"),
                                                           QStringLiteral("-i"),
                                                           chapters,
                                                           QStringLiteral("-f"),
                                                           QStringLiteral("lavfi"),
                                                           QStringLiteral("-i"),
                                                           QStringLiteral("color=c=red:s=32x32:d=0.04"),
                                                           QStringLiteral("-map"),
                                                           QStringLiteral("0:a"),
                                                           QStringLiteral("-map"),
                                                           QStringLiteral("2:v"),
                                                           QStringLiteral("-map_metadata"),
                                                           QStringLiteral("1"),
                                                           QStringLiteral("-map_chapters"),
                                                           QStringLiteral("1"),
                                                           QStringLiteral("-frames:v"),
                                                           QStringLiteral("1"),
                                                           QStringLiteral("-c:a"),
                                                           QStringLiteral("aac"),
                                                           QStringLiteral("-c:v"),
                                                           QStringLiteral("png"),
                                                           QStringLiteral("-disposition:v"),
                                                           QStringLiteral("attached_pic"),
                                                           path});
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and so only compiles
    // in a void function. A failure here is recorded with ffmpeg's own words and the path is still
    // returned.
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

// Title, artist, cover and chapters ("start end title" per line) as mutagen and ffprobe read them.
QByteArray tagsAndChapters(const QString& path)
{
    const QByteArray tags = runPython(QStringLiteral("import sys, hashlib, mutagen.mp4\n"
                                                     "t = mutagen.mp4.MP4(sys.argv[1]).tags\n"
                                                     "print(t['\\xa9nam'][0], t['\\xa9ART'][0], "
                                                     "hashlib.md5(bytes(t['covr'][0])).hexdigest())\n"),
                                      {path});
    // With p=0 the csv writer leaves out the section name, so a chapter reads as
    // "0.000000,10.000000,One".
    const auto chapters = TestSupport::runProcess(QStringLiteral("ffprobe"),
                                                  {QStringLiteral("-v"), QStringLiteral("error"),
                                                   QStringLiteral("-show_chapters"), QStringLiteral("-show_entries"),
                                                   QStringLiteral("chapter=start_time,end_time:chapter_tags=title"),
                                                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return tags + chapters.standardOutput;
}

} // namespace

TEST(MediaExporter, KeepsTheMetadataAndCutsTheChapterTrackWithTheSound)
{
    QTemporaryDir dir;
    const QString source = m4aWithChaptersAndTags(dir);
    const QByteArray before = tagsAndChapters(source);
    // Checks the fixture itself first: without the tags in the source, a comparison of before and
    // after would say nothing about the export.
    ASSERT_TRUE(before.startsWith("Cut Me Someone ")) << before.toStdString();
    const QString output = dir.filePath(QStringLiteral("cut.m4a"));
    ASSERT_EQ(exportError(source, output, {{12, 17}}), QStringLiteral("(exported)"));

    const QByteArray cover = before.left(before.indexOf('\n'));
    // The first line, holding title, artist and cover sum, must come back unchanged. The cut from
    // 12 to 17 lies inside "Two", so that chapter shrinks from 10–20 to 10–15, and "Three" moves 5
    // s earlier, from 20–30 to 15–25. "One" ends before the cut and stays as it was.
    EXPECT_EQ(tagsAndChapters(output), cover + "\n0.000000,10.000000,One\n10.000000,15.000000,Two\n"
                                               "15.000000,25.000000,Three\n");
    // The file, its sound and its chapter track all last 25 s (to the sound's frame).
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), 25.0, 0.024);
    EXPECT_EQ(decodeErrors(output), QByteArray());
}

TEST(MediaExporter, KeepsTheEditListsAndMetadataOfVideo)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    ASSERT_EQ(exportError(videoWithEditList(), output, {{0.5, 1.0}}), QStringLiteral("(exported)"));
    EXPECT_EQ(decodeErrors(output), QByteArray());
    // The order matters as well as the set: the index in moov must come before the media data in
    // mdat, so a player can start before it has the end of the file. No other top-level atom may
    // appear.
    EXPECT_EQ(topLevelAtoms(output), QString::fromLatin1("ftyp moov mdat").split(QLatin1Char(' ')));
    EXPECT_EQ(codecParameters(output), codecParameters(videoWithEditList()));
    const auto title = TestSupport::runProcess(QStringLiteral("ffprobe"),
                                               {QStringLiteral("-v"), QStringLiteral("error"),
                                                QStringLiteral("-show_entries"), QStringLiteral("format_tags=title"),
                                                QStringLiteral("-of"), QStringLiteral("csv=p=0"), output});
    EXPECT_EQ(title.standardOutput.trimmed(), QByteArray("Has metadata"));
}

TEST(MediaExporter, SendsAudioOnlyM4AToTheMP4CutterByItsHeader)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("cut.m4a"));
    ASSERT_EQ(exportError(audioOnlyM4A(), output, {{0.5, 1.2}}), QStringLiteral("(exported)"));
    EXPECT_EQ(codecParameters(output), codecParameters(audioOnlyM4A()));
    EXPECT_EQ(decodeErrors(output), QByteArray());
    // 0.7 s of 2 s cut away, give or take one AAC frame (1024 samples at 44.1 kHz).
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), TestSupport::ffprobeDuration(audioOnlyM4A()) - 0.7, 0.024);
}

// An empty list of cuts is a valid request and not an error. The packet hashes must match those of
// the source, which copied packets give and newly encoded ones would not.
TEST(MediaExporter, NoCutsRewriteTheWholeFile)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("whole.mp4"));
    ASSERT_EQ(exportError(videoWithBFrames(), output, {}), QStringLiteral("(exported)"));
    const QList<Packet> before = probePackets(videoWithBFrames());
    const QList<Packet> after = probePackets(output);
    EXPECT_EQ(hashes(after, 0), hashes(before, 0));
    EXPECT_EQ(hashes(after, 1), hashes(before, 1));
}

TEST(MediaExporter, RefusalsLeaveNoOutputAndKeepAnExistingFile)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("existing.mp4"));
    TestSupport::writeFile(existing, "the user's file");
    const QString fresh = dir.filePath(QStringLiteral("fresh.mp4"));
    const QString text = dir.filePath(QStringLiteral("notes.MP4"));
    TestSupport::writeFile(text, QByteArray("just some words, nothing like a movie at all\n").repeated(10));
    // Keeps the first 60 % of the bytes, multiplying before dividing because 6 / 10 alone is 0 in
    // whole numbers. ffmpeg writes moov last unless asked otherwise, so the part lost includes the
    // index and the file can't be opened.
    QByteArray truncated = TestSupport::readFile(videoWithBFrames());
    truncated.truncate(truncated.size() * 6 / 10);
    const QString cutShort = dir.filePath(QStringLiteral("short.mp4"));
    TestSupport::writeFile(cutShort, truncated);

    // The error is only the start of the expected string, as some messages go on after the path.
    // The name is shown when a check fails, to tell the cases apart.
    struct Case {
        const char* name;
        QString input;
        TimeRanges cuts;
        QString error;
    };
    // The domain in each string tells which step refused: "Wavelore" when the file could not be
    // opened, "MediaExporter" for the exporter's own checks. The touching pieces cover the 3 s
    // video only together, with one starting before 0 and the other ending past the end, so the
    // cuts must be joined and limited to the file before they are judged.
    const QList<Case> cases = {
        {"fragmented",
         fragmentedMP4(),
         {{0.2, 0.4}},
         QStringLiteral("MediaExporter: This MP4 file could not be processed (fragmented).")},
        {"everything cut",
         videoWithBFrames(),
         {{0, 100}},
         QStringLiteral("MediaExporter: Selected cuts remove the entire file.")},
        {"everything cut, touching pieces",
         videoWithBFrames(),
         {{-1, 1.5}, {1.5, 3.5}},
         QStringLiteral("MediaExporter: Selected cuts remove the entire file.")},
        // The MP4 branch measures the duration first; what the media framework cannot open fails there.
        {"upper-case extension takes the MP4 branch",
         text,
         {{0, 1}},
         QStringLiteral("Wavelore: Could not open ") + text},
        {"text without the extension",
         dir.filePath(QStringLiteral("notes.txt")),
         {{0, 1}},
         QStringLiteral("MediaExporter: This MP3 file could not be processed.")},
        {"truncated download", cutShort, {{0.5, 1}}, QStringLiteral("Wavelore: Could not open ") + cutShort},
        {"no duration",
         streamWithoutDuration(),
         {{0.2, 0.4}},
         QStringLiteral("MediaExporter: The duration of this file could not be determined.")},
    };
    // The same bytes under another extension end in the MP3 message, which shows that the name
    // chooses the branch here. The copy has to exist before the loop runs, though the list above
    // already holds its path.
    QFile::copy(text, dir.filePath(QStringLiteral("notes.txt")));
    for (const Case& c : cases) {
        // Each refusal is tried against a file that exists and a path that does not. The first
        // must keep its bytes and the second must stay absent, so an export may not open its real
        // output until it is sure to succeed.
        EXPECT_TRUE(exportError(c.input, existing, c.cuts).startsWith(c.error)) << c.name;
        EXPECT_EQ(TestSupport::readFile(existing), QByteArray("the user's file")) << c.name;
        EXPECT_TRUE(exportError(c.input, fresh, c.cuts).startsWith(c.error)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
    }
    EXPECT_FALSE(filesIn(dir.path()).join(QLatin1Char(' ')).contains(QStringLiteral(".part")));
}

TEST(MediaExporter, ReplacesAnExistingOutputOnlyWhenTheCopyIsComplete)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("episode.m4a"));
    TestSupport::writeFile(output, "old");
    ASSERT_EQ(exportError(audioOnlyM4A(), output, {{0.5, 1}}), QStringLiteral("(exported)"));
    EXPECT_EQ(decodeErrors(output), QByteArray());
    // Exactly one file may remain: the new one under the old name, with no temporary file beside
    // it.
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("episode.m4a")});
}

TEST(MediaExporter, RefusesToWriteOverItsOwnInput)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("episode.m4a"));
    // Works on a copy in its own folder, since an export that failed to refuse would destroy the
    // fixture other tests read.
    QFile::copy(audioOnlyM4A(), input);
    const QByteArray original = TestSupport::readFile(input);
    const QString link = dir.filePath(QStringLiteral("link.m4a"));
    QFile::link(input, link);
    const QString expected = QStringLiteral("MediaExporter: The output file must be different from the input file.");
    // Three ways to name one file: the same path, a link to it, and a path with a needless "/./".
    // Comparing the strings would catch only the first, so the exporter has to find out which file
    // each path leads to.
    for (const QString& output : {input, link, dir.path() + QStringLiteral("/./episode.m4a")}) {
        EXPECT_EQ(exportError(input, output, {{0.5, 1}}), expected);
    }
    EXPECT_EQ(TestSupport::readFile(input), original);
}

TEST(MediaExporter, AsyncExportAndDurationRunOffTheCallerAndReportErrors)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    TestSupport::await(MediaExporter::exportMedia(videoWithBFrames(), output, {{1, 2}}));
    EXPECT_TRUE(QFileInfo::exists(output));
    // Taking 1 s out of 3 s leaves 2 s. The margin of 0.2 s is five frames at 25 frames a second,
    // room for a cut that has to fall on whole frames.
    EXPECT_NEAR(TestSupport::await(MediaExporter::assetDuration(output)), 2.0, 0.2);
    EXPECT_NEAR(TestSupport::await(MediaExporter::assetDuration(videoWithBFrames())), 3.0, 0.1);
    try {
        // The cut from 0 to 10 covers all 3 s, and the error must reach the caller through await.
        // FAIL returns from the test and throws nothing the handler below would catch, so a
        // missing error can't pass as the expected one.
        TestSupport::await(MediaExporter::exportMedia(videoWithBFrames(), output, {{0, 10}}));
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("MediaExporter"));
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.message(), QStringLiteral("Selected cuts remove the entire file."));
    }
    EXPECT_THROW(TestSupport::await(MediaExporter::assetDuration(dir.filePath(QStringLiteral("missing.mp4")))),
                 Platform::Error);
    // Even with nothing to cut, a missing input must raise an error and not give an empty output.
    EXPECT_THROW(
        TestSupport::await(MediaExporter::exportMedia(dir.filePath(QStringLiteral("missing.mp3")), output, {})),
        Platform::Error);
}

TEST(MediaExporter, ReportsAnOutputThatCannotBeCreatedByItsPath)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder"));
    const QString mp3 =
        TestSupport::fixtureMedia(QStringLiteral("short.mp3"), {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                                QStringLiteral("-i"), QStringLiteral("sine=duration=2"),
                                                                QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    // One input for each branch, MP4 and MP3, so both must report a failed write in the same words
    // and with the output's path.
    for (const auto& [input, name] :
         {std::pair{audioOnlyM4A(), QStringLiteral("cut.m4a")}, std::pair{mp3, QStringLiteral("cut.mp3")}}) {
        const QString output = missingFolder + QLatin1Char('/') + name;
        // The export in the failure message runs only if the check fails, because the macro
        // evaluates what is streamed into it only then.
        EXPECT_TRUE(
            exportError(input, output, {{0.5, 1}}).startsWith(QStringLiteral("Write: Could not write ") + output))
            << exportError(input, output, {{0.5, 1}}).toStdString();
    }
    // "no" is the first of the three missing folders, so its absence shows that the export created
    // no part of the path.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
}

TEST(MediaExporter, AnMP3NamedLikeAnMP4IsRefusedInPlainText)
{
    QTemporaryDir dir;
    const QString mp3 =
        TestSupport::fixtureMedia(QStringLiteral("short.mp3"), {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                                QStringLiteral("-i"), QStringLiteral("sine=duration=2"),
                                                                QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString named = dir.filePath(QStringLiteral("song.mp4"));
    ASSERT_TRUE(QFile::copy(mp3, named));
    // Unlike plain text under an MP4 name, which already fails at opening, this is real sound: it
    // gets past the duration check and is refused as an MP4, with a reason in brackets.
    const QString message = exportError(named, dir.filePath(QStringLiteral("cut.mp4")), {{0.5, 1}});
    EXPECT_TRUE(message.startsWith(QStringLiteral("MediaExporter: This MP4 file could not be processed (")))
        << message.toStdString();
    // The reason may quote bytes of the file, and those of an MP3 need not be text. Each character
    // must be printable, so that the message can be shown as it is.
    for (const QChar c : message) {
        EXPECT_TRUE(c.isPrint()) << "control character " << int(c.unicode()) << " in " << message.toStdString();
    }
}

// What an export removed beyond the cuts is told as it is: after a cut the video resumes on a key
// frame; before a cut it stops, and before a cut that runs to the end of the file it ends, on a
// frame that needs nothing of the part cut out; after a cut in the middle without a key frame the
// rest of the file goes. However little it is, it is told, in as many decimals as keep each stretch
// from reading as nothing.
TEST(MediaExporter, TellsWhyAVideoLostMoreThanTheCutsAndWhere)
{
    // A result holds the stretches really removed and then the length of the source in seconds.
    // What is told is the removed stretches minus the cuts: 11.8–20 without 12–17 leaves 11.8–12.0
    // before the cut and 17.0–20.0 after it. A piece between two cuts, such as 15–17, counts as
    // following the first. The length decides the wording at the end of the file: a removal
    // reaching it has no key frame to resume on, and a cut reaching it makes the video end and not
    // just stop.
    const struct {
        const char* name;
        MediaExporter::ExportResult result;
        TimeRanges cuts;
        const char* told;
    } cases[] = {
        {"the end before a cut that runs past the file",
         {{{57.4, 69.56}}, 69.56},
         {{57.6, 75}},
         "Also removed 57.4–57.6 s so that the video ends on a frame that needs nothing of the part cut out."},
        {"the end before a cut to the end",
         {{{57.4, 69.56}}, 69.56},
         {{57.6, 69.56}},
         "Also removed 57.4–57.6 s so that the video ends on a frame that needs nothing of the part cut out."},
        {"either side of a cut in the middle",
         {{{11.8, 20}}, 60},
         {{12, 17}},
         "Also removed 11.8–12.0 s so that the video stops before the cut on a frame that needs nothing of the "
         "part cut out. Also removed 17.0–20.0 s so that the video resumes on a key frame."},
        {"between two cuts and after them",
         {{{12, 20}}, 60},
         {{12, 15}, {17, 19}},
         "Also removed 15.0–17.0 s, 19.0–20.0 s so that the video resumes on a key frame."},
        {"no key frame after a cut",
         {{{20.04, 30}}, 30},
         {{20.04, 29}},
         "Also removed 29.0–30.0 s, the end of the file: the video has no key frame after the cut to resume on."},
        {"a frame either way, in hundredths where tenths would tell nothing",
         {{{11.95, 17.05}}, 60},
         {{12, 17}},
         "Also removed 11.95–12.00 s so that the video stops before the cut on a frame that needs nothing of the "
         "part cut out. Also removed 17.00–17.05 s so that the video resumes on a key frame."},
        {"a frame and a part of one before cuts, and key frames after them: one precision for each sentence",
         {{{9.96, 21}, {29.68, 36}, {44.72, 51}}, 60},
         {{10, 19.8}, {29.7, 34.6}, {44.8, 48.9}},
         "Also removed 9.96–10.00 s, 29.68–29.70 s, 44.72–44.80 s so that the video stops before the cut on a "
         "frame that needs nothing of the part cut out. Also removed 19.8–21.0 s, 34.6–36.0 s, 48.9–51.0 s so that "
         "the video resumes on a key frame."},
        {"4 ms in thousandths",
         {{{11.996, 17}}, 60},
         {{12, 17}},
         "Also removed 11.996–12.000 s so that the video stops before the cut on a frame that needs nothing of the "
         "part cut out."},
        {"less than a millisecond is the arithmetic of time scales", {{{11.9996, 17.0004}}, 60}, {{12, 17}}, ""},
    };
    // Decimals are chosen for a whole sentence. In tenths 29.68–29.70 would read 29.7–29.7, so its
    // neighbours go to hundredths too, while the sentence about key frames stays in tenths. In the
    // same way 11.996–12 needs thousandths, as hundredths would give 12.00 twice. The 0.4 ms of
    // the last case falls below that and gives an empty text.
    for (const auto& c : cases) {
        // The expected texts contain en dashes, which are not ASCII, so they must be decoded as
        // UTF-8 to compare equal.
        EXPECT_EQ(MediaExporter::removedBeyondCutsText(c.result, c.cuts), QString::fromUtf8(c.told)) << c.name;
    }
}
