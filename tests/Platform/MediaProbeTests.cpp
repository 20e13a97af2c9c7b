/*
 * Makes small media files with ffmpeg, lame and other taggers and checks what the probe functions
 * say of them against an outside witness: ffprobe's duration, the length ffmpeg decodes, or the
 * picture bytes that went in. The helpers build ffmpeg argument lists in the order ffmpeg needs,
 * inputs first and then the options for the output, and fixtureMedia turns a name and such a list
 * into a path. Files that a test writes itself go into a QTemporaryDir, which is deleted with its
 * contents when the test ends. Bad input is expected to end in Error when a duration is asked for,
 * but in a plain false from holdsSound.
 */
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"

#include "support/OtherTaggers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <utility>

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Media;

namespace {
// The result is one complete input. Callers append a second input or the output's options with <<,
// so the order of appending is the order ffmpeg reads.
QStringList lavfi(const QString& source)
{
    // ffmpeg applies an option to the next file named, so the format has to stand before -i; after
    // it, it would belong to the output.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

QString cover(const QString& name, const QString& colour, const QString& codec)
{
    // The colour source runs for a second, which is many frames; the limit of one frame is what
    // makes the output a still picture of 48 by 32 pixels.
    return TestSupport::fixtureMedia(name, lavfi(QStringLiteral("color=c=%1:s=48x32:d=1").arg(colour))
                                               << QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"),
                                                              QStringLiteral("-c:v"), codec});
}

// Audio with one embedded picture (the picture file's own bytes).
QString audioWithCover(const QString& name, const QString& audioCodec, const QString& picture)
{
    // The tone is the first input, so it is number 0 in the maps below and the picture is number
    // 1.
    QStringList arguments = lavfi(QStringLiteral("sine=duration=1"));
    // Both inputs are mapped by number so that both end up in the file. The picture is copied, not
    // encoded again, because tests compare the embedded bytes with the picture file; the
    // disposition marks it as a cover and not as a video track.
    arguments << QStringLiteral("-i") << picture
              << QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                             QStringLiteral("-c:a"), audioCodec, QStringLiteral("-c:v"), QStringLiteral("copy"),
                             QStringLiteral("-disposition:v"), QStringLiteral("attached_pic")};
    return TestSupport::fixtureMedia(name, arguments);
}
} // namespace

TEST(MediaProbe, DurationsAgreeWithFfprobe)
{
    const QString mp3 = TestSupport::fixtureMedia(
        QStringLiteral("tone.mp3"), lavfi(QStringLiteral("sine=frequency=500:duration=2.5"))
                                        << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString m4a = TestSupport::fixtureMedia(
        QStringLiteral("tone.m4a"),
        lavfi(QStringLiteral("sine=duration=1.5")) << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")});
    // Two generated inputs, pictures and sound. Without maps ffmpeg takes one video and one audio
    // stream from them, so the clip has both.
    QStringList withSound = lavfi(QStringLiteral("testsrc2=size=160x120:rate=25:duration=2"));
    withSound << lavfi(QStringLiteral("sine=duration=2"))
              << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac")};
    const QString mp4 = TestSupport::fixtureMedia(QStringLiteral("clip.mp4"), withSound);
    // No input here carries sound, which makes this the one file of the four for which holdsSound
    // must say no.
    const QString silentVideo = TestSupport::fixtureMedia(
        QStringLiteral("silent.mp4"), lavfi(QStringLiteral("testsrc2=size=160x120:rate=25:duration=1.2"))
                                          << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                         QStringLiteral("-preset"), QStringLiteral("ultrafast")});
    for (const QString& path : {mp3, m4a, mp4, silentVideo}) {
        SCOPED_TRACE(path.toStdString());
        const double expected = TestSupport::ffprobeDuration(path);
        // Without this floor, a zero from both sides would count as agreement. The shortest file
        // lasts 1.2 s, well above it.
        ASSERT_GT(expected, 0.5);
        // The tolerance is a little over two MP3 frames: 1152 samples at 44100 Hz are about 0.026
        // s, so two are 0.052 s.
        EXPECT_NEAR(playbackDurationSeconds(path), expected, 0.06);
        EXPECT_EQ(holdsSound(path), path != silentVideo);
    }
}

// An MP3 lasts as long as its sound, as every player plays it: the silence its encoder put before
// the sound and after it (to fill the last frame), which the encoder's header names and decoders
// leave out, is no part of its length. Files made the ways people make them, judged by what
// ffmpeg decodes of them.
TEST(MediaProbe, AnMP3LastsAsLongAsItsSoundWithoutItsEncodersDelayAndPadding)
{
    QTemporaryDir folder;
    const QString talk = folder.filePath(QStringLiteral("talk.wav"));
    // 5.48 s at 44100 Hz are 241,668 samples: 209 frames of 1152 and 900 samples more. The sound
    // does not end on a frame's edge, so its last frame has to be filled up.
    const TestSupport::ProcessResult recorded = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
                                      << lavfi(QStringLiteral("sine=frequency=300:sample_rate=44100:duration=5.48"))
                                      << talk);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
    // One way of making an MP3 from the same recording. The label is what a failure prints, as the
    // files themselves only have numbers.
    struct Case {
        const char* made;
        QString program;
        QStringList arguments; // the output's name follows
    };
    const QStringList lameQuiet{QStringLiteral("--quiet")};
    // The cases differ in what the length is worked out from: constant and variable bit rate, and
    // MPEG-2 and MPEG-2.5, whose Layer III frames hold 576 samples and not 1152. In the last one
    // no header names the delay, so the expected length is simply what ffmpeg decodes.
    const Case cases[] = {
        {"lame, constant bit rate", QStringLiteral("lame"), lameQuiet + QStringList{QStringLiteral("-b"), QStringLiteral("128"), talk}},
        {"lame, variable bit rate", QStringLiteral("lame"), lameQuiet + QStringList{QStringLiteral("-V"), QStringLiteral("2"), talk}},
        {"lame, MPEG-2 mono at 22.05 kHz", QStringLiteral("lame"),
         lameQuiet + QStringList{QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("--resample"),
                                 QStringLiteral("22.05"), QStringLiteral("-b"), QStringLiteral("32"), talk}},
        {"lame, MPEG-2.5 at 8 kHz", QStringLiteral("lame"),
         lameQuiet + QStringList{QStringLiteral("--resample"), QStringLiteral("8"), QStringLiteral("-b"),
                                 QStringLiteral("16"), talk}},
        {"ffmpeg", QStringLiteral("ffmpeg"),
         QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), talk, QStringLiteral("-c:a"),
                     QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("96k")}},
        {"ffmpeg without a header", QStringLiteral("ffmpeg"),
         QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), talk, QStringLiteral("-c:a"),
                     QStringLiteral("libmp3lame"), QStringLiteral("-write_xing"), QStringLiteral("0")}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        // Counting up before use names the files talk-1.mp3, talk-2.mp3 and so on, so no case
        // reads the output of another.
        const QString mp3 = folder.filePath(QStringLiteral("talk-%1.mp3").arg(++made));
        const TestSupport::ProcessResult encoded = TestSupport::runProcess(c.program, c.arguments + QStringList{mp3});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        const TestSupport::DecodedAudio decoded = TestSupport::decodedAudio(mp3);
        // A decoding that broke off early would give a wrong yardstick; the recording lasts 5.48
        // s, so anything up to 5 stops the test.
        ASSERT_GT(decoded.length, 5);
        // 0.002 s are 88 samples at 44100 Hz, far less than one frame of 1152, so a frame counted
        // too many or too few fails here.
        EXPECT_NEAR(playbackDurationSeconds(mp3), decoded.length, 0.002);
    }
}

// The source is silent while t is below 4 and then gives values between -0.5 and 0.5; its commas
// are escaped because ffmpeg's filter syntax would split on them. The accepted range, 11.98 to
// 12.08 s, takes in the 12 s of sound and up to two frames more, about 0.052 s at 44100 Hz.
TEST(MediaProbe, AVariableBitRateMP3WithoutLengthHeaderIsMeasuredByItsFrames)
{
    // Quiet first, then noise: the first frames' low bit rate makes any estimate from it far too long.
    const QString vbr = TestSupport::fixtureMedia(
        QStringLiteral("vbr-no-xing.mp3"),
        lavfi(QStringLiteral("aevalsrc=if(lt(t\\,4)\\,0\\,random(0)-0.5):s=44100:d=12"))
            << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"),
                           QStringLiteral("2"), QStringLiteral("-write_xing"), QStringLiteral("0")});
    // 12 s plus the encoder's delay and padding, less than two frames.
    EXPECT_NEAR(playbackDurationSeconds(vbr), 12.03, 0.05);
}

// Sound as publishers' tools make it is sound, whatever its name says: lame with and without its
// header, tags with covers by eyeD3 and mutagen, a one-second file, the sound behind 2 MB of
// padding, an M4A named .mp3, Opus, FLAC.
TEST(MediaProbe, SoundAsPublishersMakeItIsSound)
{
    QTemporaryDir folder;
    const QString talk = folder.filePath(QStringLiteral("talk.wav"));
    const QString second = folder.filePath(QStringLiteral("second.wav"));
    // Two recordings, of four seconds and of one; the short one gives the shortest file that the
    // final loop has to accept.
    for (const auto& [path, length] : {std::pair{talk, "4"}, std::pair{second, "1"}}) {
        const TestSupport::ProcessResult recorded = TestSupport::runProcess(
            QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
                                          << lavfi(QStringLiteral("sine=frequency=300:duration=%1").arg(QLatin1String(length)))
                                          << path);
        ASSERT_EQ(recorded.exitCode, 0) << recorded.standardError.toStdString();
    }
    // Encodes with lame and gives the path. It returns a value, and gtest's ASSERT macros only
    // work in functions returning void, so a failed run is noted with EXPECT and the path is
    // returned all the same.
    const auto lame = [&](const QString& name, QStringList arguments) {
        const QString mp3 = folder.filePath(name);
        // The + binds tighter than the <<, so the output's name is appended last, after the
        // options and the source.
        const TestSupport::ProcessResult encoded =
            TestSupport::runProcess(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + arguments << mp3);
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        return mp3;
    };
    const QString vbr = lame(QStringLiteral("vbr.mp3"), {QStringLiteral("-V"), QStringLiteral("4"), talk});
    QStringList made{vbr,
                     lame(QStringLiteral("no-header.mp3"), {QStringLiteral("-t"), QStringLiteral("-b"), QStringLiteral("96"), talk}),
                     lame(QStringLiteral("second.mp3"), {QStringLiteral("-b"), QStringLiteral("64"), second})};
    for (const TestSupport::OtherTagger& tagger : TestSupport::otherTaggers()) {
        // The command serves as the file's name, so each tagger needs a command of its own or one
        // file would replace another.
        const QString path = folder.filePath(QString::fromLatin1(tagger.command) + QStringLiteral(".mp3"));
        TestSupport::writeOtherTag(tagger, vbr, path);
        made << path;
    }
    const QString padded = folder.filePath(QStringLiteral("padded.mp3"));
    // Two million zero bytes hold no MP3 frame, whose header starts with set bits, so the sound is
    // found only by reading past them. Zeros alone are refused in RefusesWhatIsNotMedia: what
    // follows them decides.
    TestSupport::writeFile(padded, QByteArray(2'000'000, '\0') + TestSupport::readFile(vbr));
    made << padded;
    for (const auto& [name, codec] : {std::pair{"aac-named.mp3", "aac"}, std::pair{"talk.opus", "libopus"},
                                      std::pair{"talk.flac", "flac"}}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), talk,
                              QStringLiteral("-c:a"), QString::fromLatin1(codec)};
        // From the name .mp3 ffmpeg would choose its MP3 writer, which does not take AAC. Naming
        // the ipod format gives an M4A under the wrong name.
        if (QString::fromLatin1(codec) == QStringLiteral("aac")) {
            arguments << QStringLiteral("-f") << QStringLiteral("ipod");
        }
        const TestSupport::ProcessResult encoded = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments << path);
        ASSERT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        made << path;
    }
    for (const QString& path : made) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        EXPECT_TRUE(holdsSound(path));
        // A floor, not an exact length: the shortest file holds one second, and the one bound
        // serves the four-second files too.
        EXPECT_GT(playbackDurationSeconds(path), 0.9);
    }
}

TEST(MediaProbe, ARelativeNameWithAColonIsAFileNotAnAddress)
{
    QTemporaryDir dir;
    const QString tone = TestSupport::fixtureMedia(
        QStringLiteral("short.mp3"),
        lavfi(QStringLiteral("sine=duration=1")) << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    ASSERT_TRUE(QFile::copy(tone, dir.path() + QStringLiteral("/data:tone.mp3")));
    // The current directory belongs to the whole process, so it is remembered here and put back
    // before the result is judged; the relative name has its meaning only between the two changes.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // FFmpeg alone would read the name as an inline "data:" address and find nothing there.
    const double seconds = playbackDurationSeconds(QStringLiteral("data:tone.mp3"));
    QDir::setCurrent(previous);
    // Near one second means that the copied file was opened and measured under its bare name.
    EXPECT_NEAR(seconds, 1.0, 0.06);
}

TEST(MediaProbe, RefusesWhatIsNotMedia)
{
    QTemporaryDir dir;
    // The name promises an MP3 and the content is plain text, so the name must not decide.
    const QString text = dir.filePath(QStringLiteral("readme.mp3"));
    TestSupport::writeFile(text, "not audio");
    EXPECT_THROW(playbackDurationSeconds(text), Error);
    EXPECT_THROW(attachedPictures(text), Error);
    // A file that does not exist ends in the same kind of error as one that is no media.
    EXPECT_THROW(playbackDurationSeconds(dir.filePath(QStringLiteral("missing.mp3"))), Error);

    // Past 64 KiB FFmpeg stops looking for a frame in bytes named .mp3 and opens them as an MP3
    // track anyway, one without a sample rate: a web page, a text, noise are still no sound.
    const QByteArray page = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>" +
                            QByteArray("<p>Please sign in to go on listening.</p>\n").repeated(2500) + "</body></html>";
    QByteArray noise(200'000, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i) {
        // A fixed formula gives the same noise in every run. The second term changes every 32
        // bytes and stretches the pattern from 256 bytes to 8192 before it repeats. Near the end
        // the sum reaches about 2.24 thousand million, more than a 32-bit int holds, so the index
        // has to be a wider qsizetype.
        noise[i] = char((i * 7919 + (i >> 5) * 104729) & 0xff);
    }
    // Each of the three is past 64 KiB: the page repeats a line of 42 bytes 2500 times, 105,000
    // bytes, and the others have 200,000.
    for (const auto& [name, bytes] : {std::pair{"page.mp3", page}, std::pair{"zeros.mp3", QByteArray(200'000, '\0')},
                                      std::pair{"noise.mp3", noise}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        TestSupport::writeFile(path, bytes);
        EXPECT_THROW(playbackDurationSeconds(path), Error) << name;
        // The same bytes that make the duration throw must give false here; an exception would
        // fail the test.
        EXPECT_FALSE(holdsSound(path)) << name;
    }

    // FFmpeg draws a text file named .txt or .nfo as a video of characters whose length grows
    // with the text; it is still no media.
    for (const char* name : {"notes.txt", "notes.nfo"}) {
        const QString notes = dir.filePath(QString::fromLatin1(name));
        // The name brings on the drawing of characters, so the content can be a single letter
        // repeated.
        TestSupport::writeFile(notes, QByteArray(400'000, 'x'));
        EXPECT_THROW(playbackDurationSeconds(notes), Error) << name;
    }
}

TEST(MediaProbe, ReadsEmbeddedPicturesAsStored)
{
    const QString jpeg = cover(QStringLiteral("red.jpg"), QStringLiteral("red"), QStringLiteral("mjpeg"));
    const QString png = cover(QStringLiteral("blue.png"), QStringLiteral("blue"), QStringLiteral("png"));
    struct Case {
        QString media;
        QString picture;
    };
    // Two containers and two picture formats, a JPEG in an MP3 and a PNG in an M4A, as each
    // container stores its pictures in its own way.
    for (const Case& c : {Case{audioWithCover(QStringLiteral("covered.mp3"), QStringLiteral("libmp3lame"), jpeg), jpeg},
                          Case{audioWithCover(QStringLiteral("covered.m4a"), QStringLiteral("aac"), png), png}}) {
        SCOPED_TRACE(c.media.toStdString());
        const std::vector<QByteArray> pictures = attachedPictures(c.media);
        // This has to stop the case, since front() of an empty vector is undefined.
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures.front(), TestSupport::readFile(c.picture));
    }
    const QString plain = TestSupport::fixtureMedia(
        QStringLiteral("plain.mp3"),
        lavfi(QStringLiteral("sine=duration=1")) << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    // Sound without a picture gives an empty list; the error is for files that are no media.
    EXPECT_TRUE(attachedPictures(plain).empty());
}

// Taggers write the back cover before the front cover (mutagen sorts pictures by description,
// eyeD3 keeps the order they were set in); the cover a player shows is the front cover.
TEST(MediaProbe, TheCoverPictureIsTheFrontCoverWhereverTaggersPutIt)
{
    QTemporaryDir dir;
    const QString mp3 = TestSupport::fixtureMedia(
        QStringLiteral("plain.mp3"), lavfi(QStringLiteral("sine=duration=1"))
                                         << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    for (const TestSupport::OtherTagger& tagger : TestSupport::otherTaggers()) {
        SCOPED_TRACE(tagger.name);
        const QString path = dir.filePath(QString::fromLatin1(tagger.command) + QStringLiteral(".mp3"));
        // A fatal failure inside the helper only leaves the helper; the wrapper ends this test
        // too, before a half-written file is judged.
        ASSERT_NO_FATAL_FAILURE(TestSupport::writeOtherTag(tagger, mp3, path));
        // For a tagger that writes no pictures the answer must be an empty optional, and there is
        // no order to check.
        if (!tagger.pictures) {
            EXPECT_FALSE(coverPicture(path).has_value());
            continue;
        }
        // Checks the premise first: were the front cover listed first, simply taking the first
        // picture would pass the next line.
        EXPECT_EQ(attachedPictures(path).front(), TestSupport::backCover()) << "the file lists the back cover first";
        EXPECT_EQ(coverPicture(path), TestSupport::frontCover());
    }
    // A single picture is the cover whatever it is called.
    const QString jpeg = cover(QStringLiteral("red.jpg"), QStringLiteral("red"), QStringLiteral("mjpeg"));
    // audioWithCover gives the picture no type or description, so nothing in its arguments calls
    // it a front cover.
    const QString covered = audioWithCover(QStringLiteral("covered.mp3"), QStringLiteral("libmp3lame"), jpeg);
    EXPECT_EQ(coverPicture(covered), TestSupport::readFile(jpeg));
}
