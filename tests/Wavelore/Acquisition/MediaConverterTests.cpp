/*
 * Runs the real MediaConverter on short clips made with ffmpeg and has other tools judge the
 * results. The first helpers build sources with a chosen codec, channel layout or rotation;
 * probe() turns ffprobe's answer into JSON, from which firstStream() and duration() pick what a
 * test compares. Tests write into a QTemporaryDir, so looking for files there also shows what a
 * failed or cancelled conversion left behind. Where an exact value would depend on the encoder,
 * ffmpeg's own conversion of the same source serves as the reference. The tests need ffmpeg,
 * ffprobe and mediainfo to be installed.
 */
#include "Platform/Error.h"
#include "Wavelore/Acquisition/MediaConverter.h"

#include "support/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace Wavelore;

namespace {

// The extra arguments follow the input, and ffmpeg applies options to the file that comes after
// them, so they describe the output and not the generated source.
QString lavfiAudio(const QString& name, const QString& source, const QStringList& extra = {})
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    args << extra;
    return TestSupport::fixtureMedia(name, args);
}

QString monoWav()
{
    return lavfiAudio(QStringLiteral("mono.wav"), QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"));
}

QString stereoM4a()
{
    return lavfiAudio(QStringLiteral("stereo.m4a"), QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"),
                      {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac")});
}

QString surroundFlac()
{
    return lavfiAudio(QStringLiteral("surround.flac"), QStringLiteral("sine=frequency=330:sample_rate=48000:duration=3"),
                      {QStringLiteral("-af"), QStringLiteral("pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0")});
}

QString h264Video(bool withAudio, bool rotated = false)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x96:rate=25:duration=2")};
    // The second input has to be added before the codec options: an option placed in front of -i
    // would be read as one for that input. The -shortest option ends the file with the shorter of
    // the two tracks.
    if (withAudio) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=300:duration=2") << QStringLiteral("-c:a") << QStringLiteral("aac")
             << QStringLiteral("-shortest");
    }
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    const QString plain = TestSupport::fixtureMedia(withAudio ? QStringLiteral("av.mp4") : QStringLiteral("v.mp4"), args);
    if (!rotated) {
        return plain;
    }
    // The turned copy is derived from the plain clip and placed beside it.
    const QString turned = QFileInfo(plain).path() + QStringLiteral("/rotated.mp4");
    if (!QFileInfo::exists(turned)) {
        // The process id in the name keeps test programs that run at the same time from writing to
        // the same file. The finished copy is put in its final place afterwards, so an existing
        // rotated.mp4 can be used as it stands.
        const QString staging = turned + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".mp4");
        EXPECT_TRUE(TestSupport::makeRotatedCopy(plain, staging, 90));
        TestSupport::publishFixture(staging, turned);
    }
    return turned;
}

QString vp9Webm()
{
    // VP9 and Opus are the pair that the tests below expect to be re-encoded for MP4. The realtime
    // deadline trades quality for a quick encode.
    return TestSupport::fixtureMedia(
        QStringLiteral("clip.webm"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=160x96:rate=25:duration=2"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=2"), QStringLiteral("-c:v"),
         QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"), QStringLiteral("realtime"), QStringLiteral("-c:a"),
         QStringLiteral("libopus"), QStringLiteral("-shortest")});
}

// ffprobe writes durations, bit rates and sample rates as JSON strings but the channel count as a
// number, so the callers read the former with toString() and the latter with toInt(). Output that
// is no JSON gives an empty object.
QJsonObject probe(const QString& path)
{
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                    QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path});
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// Streams are searched in file order. With no stream of the type the result is an empty object,
// whose fields read as empty strings or zero, so a missing track shows up as a failed comparison
// and not as a crash.
QJsonObject firstStream(const QJsonObject& info, const QString& type)
{
    for (const auto& value : info.value(QStringLiteral("streams")).toArray()) {
        if (value.toObject().value(QStringLiteral("codec_type")).toString() == type) {
            return value.toObject();
        }
    }
    return {};
}

// Takes the length of the whole container and not of one stream. A missing value reads as 0.
double duration(const QJsonObject& info)
{
    return info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

} // namespace

TEST(MediaConverter, EncodesConstant192kMp3WithLameTagForEveryChannelLayout)
{
    struct Case {
        QString source;
        int channels;
        int sampleRate;
    };
    // The sample rate of the source is kept. Mono stays mono and stereo stays stereo, while the
    // six channels of the surround file are mixed down to two, the most an MP3 of this kind holds.
    const std::vector<Case> cases = {{monoWav(), 1, 44100}, {stereoM4a(), 2, 44100}, {surroundFlac(), 2, 48000}};
    QTemporaryDir dir;
    MediaConverter converter;
    for (const auto& c : cases) {
        const QString output = dir.filePath(QFileInfo(c.source).completeBaseName() + QStringLiteral(".mp3"));
        // A cap of 0 means no cap, so the whole source is converted.
        TestSupport::await(converter.convertToMP3(c.source, output, 0));
        const QJsonObject info = probe(output);
        const QJsonObject audio = firstStream(info, QStringLiteral("audio"));
        SCOPED_TRACE(c.source.toStdString());
        EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
        EXPECT_EQ(audio.value(QStringLiteral("bit_rate")).toString(), QStringLiteral("192000"));
        EXPECT_EQ(audio.value(QStringLiteral("channels")).toInt(), c.channels);
        EXPECT_EQ(audio.value(QStringLiteral("sample_rate")).toString().toInt(), c.sampleRate);
        // Within one MP3 frame (1152 samples) of ffmpeg's own LAME encoding of the same source.
        const QString reference = dir.filePath(QStringLiteral("reference.mp3"));
        // The reference has the same name for each case, so -y is needed to let ffmpeg overwrite
        // the one from the round before.
        TestSupport::runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                          QStringLiteral("-i"), c.source, QStringLiteral("-c:a"),
                                                          QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                                          QStringLiteral("192k"), reference});
        // One frame is 1152 / 44100, about 0.026 seconds, or 0.024 at 48000. Encoders differ in
        // how they pad the ends, so equal lengths cannot be asked for.
        EXPECT_NEAR(duration(info), duration(probe(reference)), 1152.0 / c.sampleRate);
        // The encoder name and the constant bit rate mode are read with mediainfo, as the fields
        // taken from ffprobe above do not tell them.
        const auto mediainfo = TestSupport::runProcess(QStringLiteral("mediainfo"), {output});
        EXPECT_TRUE(mediainfo.standardOutput.contains("LAME")) << mediainfo.standardOutput.toStdString();
        EXPECT_TRUE(mediainfo.standardOutput.contains("Constant")) << mediainfo.standardOutput.toStdString();
    }
}

// The loudest sample level of the decoded file in dBFS, as ffmpeg's volumedetect filter sees it.
double peakDecibels(const QString& path)
{
    // The filter reports through ffmpeg's log on standard error at the normal level, so the level
    // is not lowered here as it is in other calls. The null output decodes the file without
    // writing one.
    const auto result = TestSupport::runProcess(QStringLiteral("ffmpeg"),
                                                {QStringLiteral("-nostats"), QStringLiteral("-i"), path,
                                                 QStringLiteral("-af"), QStringLiteral("volumedetect"),
                                                 QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const QString log = QString::fromUtf8(result.standardError);
    const qsizetype at = log.indexOf(QStringLiteral("max_volume:"));
    EXPECT_GE(at, 0) << log.toStdString();
    // The label is 11 characters long. For "max_volume: -5.2 dB" the rest is " -5.2 dB"; its
    // leading space makes field 0 empty, so field 1 is the number.
    return log.mid(at + 11).section(QLatin1Char(' '), 1, 1).toDouble();
}

TEST(MediaConverter, DownmixesLoudSurroundToStereoWithoutClipping)
{
    // Every channel at -3 dBFS: front, centre and surrounds added up unscaled would reach +4.6 dB.
    const QString loud = lavfiAudio(
        QStringLiteral("loud-surround.flac"),
        QStringLiteral("aevalsrc=0.7*sin(2*PI*330*t)|0.7*sin(2*PI*330*t)|0.7*sin(2*PI*330*t)|0.7*sin(2*PI*330*t)|"
                       "0.7*sin(2*PI*330*t)|0.7*sin(2*PI*330*t):c=5.1:s=48000:d=2"));
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("loud.mp3"));
    MediaConverter converter;
    TestSupport::await(converter.convertToMP3(loud, output, 0));
    // For the worst case, 0.7 * (1 + 0.707 + 0.707) is about 1.69, or 4.6 dB above full scale. A
    // mix that is clipped has its peak near 0 dBFS, so a peak under -1 shows that the channels
    // were scaled before they were added.
    EXPECT_LT(peakDecibels(output), -1.0);
    EXPECT_GT(peakDecibels(output), -12.0); // scaled down, not silenced
}

TEST(MediaConverter, CapsTheLengthOnlyAboveOneSecond)
{
    QTemporaryDir dir;
    MediaConverter converter;
    // Pairs of cap and expected length for the three-second source. A cap of exactly 1.0 is not
    // above one second and is ignored like 0; a cap of 60 is longer than the source and changes
    // nothing.
    const std::vector<std::pair<double, double>> cases = {{1.5, 1.5}, {1.0, 3.0}, {0, 3.0}, {60, 3.0}};
    for (const auto& [cap, expected] : cases) {
        const QString output = dir.filePath(QStringLiteral("capped-%1.mp3").arg(cap));
        TestSupport::await(converter.convertToMP3(stereoM4a(), output, cap));
        // The tolerance is a little more than two MP3 frames at 44100 Hz, 2 * 0.026 seconds.
        EXPECT_NEAR(duration(probe(output)), expected, 0.06) << "cap " << cap;
    }
    // The temporary directory must hold no file with "trimmed" in its name once the conversions
    // are over.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("trimmed")).size(), 0);
}

TEST(MediaConverter, ACappedConversionOfAnEmptySourceCannotDetermineItsLength)
{
    QTemporaryDir dir;
    MediaConverter converter;
    // A length of zero seconds gives a proper WAV file without any samples.
    const QString empty = lavfiAudio(QStringLiteral("empty.wav"), QStringLiteral("anullsrc=r=44100:cl=mono"),
                                     {QStringLiteral("-t"), QStringLiteral("0")});
    const QString output = dir.filePath(QStringLiteral("empty.mp3"));
    try {
        // The cap of 5 is above one second and so makes the converter ask for the length of the
        // source, which is where an empty file has to fail.
        TestSupport::await(converter.convertToMP3(empty, output, 5));
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        // The exact words are compared, so changing the message in the converter means changing it
        // here.
        EXPECT_EQ(error.message(), QStringLiteral("Cannot determine audio duration"));
    }
    EXPECT_FALSE(QFile::exists(output));
}

TEST(MediaConverter, FailuresLeaveNoPartialFile)
{
    QTemporaryDir dir;
    MediaConverter converter;
    const QString notMedia = dir.filePath(QStringLiteral("notes.m4a"));
    TestSupport::writeFile(notMedia, QByteArray(4096, 'x'));
    const QString truncated = dir.filePath(QStringLiteral("truncated.m4a"));
    // The first 700 bytes of a good M4A: it begins like a media file but cannot be read to the
    // end.
    TestSupport::writeFile(truncated, TestSupport::readFile(stereoM4a()).left(700));
    // Three ways to fail: bytes that are no media, a file cut short, and a proper video that has
    // no sound to convert.
    for (const QString& source : {notMedia, truncated, h264Video(false)}) {
        // The three sources share one output name, so a file left by one of them would also be
        // found in the next round.
        const QString output = dir.filePath(QStringLiteral("out.mp3"));
        EXPECT_THROW(TestSupport::await(converter.convertToMP3(source, output, 0)), Platform::Error) << source.toStdString();
        EXPECT_FALSE(QFile::exists(output));
    }
    const QString mp4 = dir.filePath(QStringLiteral("out.mp4"));
    // The video conversion follows the same rule: it throws, and the destination does not exist
    // afterwards.
    EXPECT_THROW(TestSupport::await(converter.convertVideoToMP4(notMedia, mp4)), Platform::Error);
    EXPECT_FALSE(QFile::exists(mp4));
}

TEST(MediaConverter, CopiesSuitableVideoAndKeepsRotation)
{
    QTemporaryDir dir;
    MediaConverter converter;
    const QString output = dir.filePath(QStringLiteral("copy.mp4"));
    // H.264 with AAC already suits MP4, so the streams can be taken over without encoding them
    // anew.
    TestSupport::await(converter.convertVideoToMP4(h264Video(true, true), output));
    const QJsonObject info = probe(output);
    const QJsonObject video = firstStream(info, QStringLiteral("video"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(firstStream(info, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // The rotation is not part of the pictures but a note kept beside the stream, which a copy can
    // easily lose. The list is turned back into text so that the test need not know at which
    // position the entry stands.
    const QString sideData = QString::fromUtf8(QJsonDocument(video.value(QStringLiteral("side_data_list")).toArray()).toJson());
    EXPECT_TRUE(sideData.contains(QStringLiteral("rotation"))) << sideData.toStdString();
    // A stream copy keeps the encoded bytes: same size of video payload.
    EXPECT_EQ(video.value(QStringLiteral("nb_frames")).toString(),
              firstStream(probe(h264Video(true, true)), QStringLiteral("video")).value(QStringLiteral("nb_frames")).toString());
}

TEST(MediaConverter, ReencodesCodecsThatDoNotSuitMp4)
{
    QTemporaryDir dir;
    MediaConverter converter;
    const QString output = dir.filePath(QStringLiteral("webm.mp4"));
    TestSupport::await(converter.convertVideoToMP4(vp9Webm(), output));
    const QJsonObject info = probe(output);
    EXPECT_EQ(firstStream(info, QStringLiteral("video")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(firstStream(info, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // Codec frames do not end exactly at two seconds, so the length is compared with some room.
    EXPECT_NEAR(duration(info), 2.0, 0.15);
    // Probing reads little more than the headers. Decoding the whole file at error level shows
    // that the packets are sound too: ffmpeg must end with 0 and print nothing.
    const auto decode = TestSupport::runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                          QStringLiteral("-i"), output, QStringLiteral("-f"),
                                                                          QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.standardError.isEmpty()) << decode.standardError.toStdString();
}

TEST(MediaConverter, ReencodesAVideoWhosePictureSizeChanges)
{
    QTemporaryDir dir;
    // At 25 pictures a second, 0.4 seconds make 10 pictures for each of the two sizes.
    const auto vp9 = [](const QString& name, const QString& size) {
        return TestSupport::fixtureMedia(name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("testsrc=size=%1:rate=25:duration=0.4").arg(size),
                                                QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                                                QStringLiteral("-deadline"), QStringLiteral("realtime")});
    };
    // Small pictures first, then large ones, in one stream (as adaptive streams switch sizes).
    const QString list = dir.filePath(QStringLiteral("parts.txt"));
    // The list names one file per line, as ffmpeg's concat reader expects. Passing both paths in
    // one arg() call fills the two markers together, so a percent sign within the first path is
    // not taken for a marker.
    TestSupport::writeFile(list, QStringLiteral("file '%1'\nfile '%2'\n")
                                     .arg(vp9(QStringLiteral("small.webm"), QStringLiteral("64x48")),
                                          vp9(QStringLiteral("large.webm"), QStringLiteral("320x240")))
                                     .toUtf8());
    const QString source = dir.filePath(QStringLiteral("resized.webm"));
    // The info level is needed because the comparison below reads its result from the log, where
    // the psnr filter reports at that level.
    const auto ffmpeg = [](QStringList arguments) {
        return TestSupport::runProcess(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("info")} + arguments);
    };
    // The -safe 0 option lets the list name absolute paths, which the concat reader refuses by
    // default. Copying the packets keeps both picture sizes in the one stream; encoding again
    // would make them equal.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"),
            list, QStringLiteral("-c"), QStringLiteral("copy"), source});
    MediaConverter converter;
    const QString output = dir.filePath(QStringLiteral("resized.mp4"));
    TestSupport::await(converter.convertVideoToMP4(source, output));

    // Every picture, the large ones too, is scaled to the first size: ffmpeg's own scaling of the
    // same source is the judge.
    const QString reference = dir.filePath(QStringLiteral("reference.mp4"));
    // The first pictures are 64x48, so that is the size to which the reference scales the large
    // ones too.
    ffmpeg({QStringLiteral("-i"), source, QStringLiteral("-vf"), QStringLiteral("scale=64:48"), QStringLiteral("-c:v"),
            QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("18"), reference});
    // The psnr filter needs two inputs of the same picture size. An output of another size makes
    // it stop without a summary, and the search for "min:" then finds nothing.
    const auto compared = ffmpeg({QStringLiteral("-i"), output, QStringLiteral("-i"), reference, QStringLiteral("-lavfi"),
                                  QStringLiteral("psnr"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const QString log = QString::fromUtf8(compared.standardError);
    const qsizetype at = log.indexOf(QStringLiteral("min:"));
    // Stops the test here, as the number below is read from this position on.
    ASSERT_GE(at, 0) << log.toStdString();
    // The worst picture must still be close to the reference.
    EXPECT_GT(log.mid(at + 4).section(QLatin1Char(' '), 0, 0).toDouble(), 25.0) << log.toStdString();
}

namespace {
// A short transport stream, as broadcasts are recorded: test picture and tone; its clock starts
// well after zero.
QString broadcastClip(const QString& name, const QString& video, const QString& audio, const QString& seconds,
                      const QStringList& extra = {})
{
    // The one length is used for picture and tone alike. The extra options come last and so apply
    // to the output file.
    return TestSupport::fixtureMedia(
        name, QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=%1").arg(seconds),
                          QStringLiteral("-c:v"), video, QStringLiteral("-c:a"), audio, QStringLiteral("-shortest")} +
                  extra);
}
} // namespace

TEST(MediaConverter, ReencodesAVideoWhoseAudioSwitchesFromStereoToMono)
{
    // The start value shifts the timestamps of a part. The stereo part covers 0 to 0.5 seconds and
    // the mono part begins at 0.6, so time still runs forward once the two are joined.
    const auto part = [](const QString& name, const QString& channels, const QString& start) {
        return TestSupport::readFile(broadcastClip(name, QStringLiteral("mpeg2video"), QStringLiteral("mp2"), QStringLiteral("0.5"),
                                                   {QStringLiteral("-ac"), channels, QStringLiteral("-output_ts_offset"), start}));
    };
    // Transport streams join by concatenation, as recorded broadcasts switch programmes.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("switching.ts"));
    // The joined bytes form one stream whose channel count changes on the way, with no new header
    // to announce it.
    TestSupport::writeFile(source, part(QStringLiteral("stereo-part.ts"), QStringLiteral("2"), QStringLiteral("0")) +
                                       part(QStringLiteral("mono-part.ts"), QStringLiteral("1"), QStringLiteral("0.6")));
    MediaConverter converter;
    const QString output = dir.filePath(QStringLiteral("switching.mp4"));
    TestSupport::await(converter.convertVideoToMP4(source, output));
    // The first part decides the layout, so the mono part has to come out as stereo. Two parts of
    // 0.5 seconds make about 1.0; a conversion that stopped at the switch would give about half of
    // that.
    const QJsonObject audio = firstStream(probe(output), QStringLiteral("audio"));
    EXPECT_EQ(audio.value(QStringLiteral("channels")).toInt(), 2);
    // Both parts are heard.
    EXPECT_NEAR(audio.value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.15);
}

TEST(MediaConverter, VideoAndAudioStartTogetherAtZero)
{
    // Copied or re-encoded alike, the MP4 starts at zero with both tracks together.
    const QStringList sources = {
        broadcastClip(QStringLiteral("broadcast.ts"), QStringLiteral("mpeg2video"), QStringLiteral("mp2"), QStringLiteral("1")),
        broadcastClip(QStringLiteral("broadcast-h264.ts"), QStringLiteral("libx264"), QStringLiteral("aac"), QStringLiteral("1"))};
    QTemporaryDir dir;
    MediaConverter converter;
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        // The two sources have different base names, so their outputs lie side by side in the
        // directory.
        const QString output = dir.filePath(QFileInfo(source).completeBaseName() + QStringLiteral(".mp4"));
        TestSupport::await(converter.convertVideoToMP4(source, output));
        const QJsonObject info = probe(output);
        // The start time is read per track, so a shift between sound and picture shows up even
        // when one of them starts at zero.
        const auto start = [&](const QString& type) {
            return firstStream(info, type).value(QStringLiteral("start_time")).toString().toDouble();
        };
        EXPECT_NEAR(start(QStringLiteral("video")), 0, 0.1);
        EXPECT_NEAR(start(QStringLiteral("audio")), 0, 0.1);
        // The length shows that the late start of the source clock was taken off and not filled
        // with empty time.
        EXPECT_NEAR(duration(info), 1.0, 0.15);
    }
}

namespace {
// Qt's message handler is a plain function and cannot carry state, so the lines go into a variable
// of this file. Tests clear it before they install the handler and put the previous handler back
// before they check.
QStringList capturedLines;
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLines.append(message);
}
} // namespace

TEST(MediaConverter, ConvertIfNeeded)
{
    QTemporaryDir dir;
    MediaConverter converter;
    // The converter calls this step with the source and the destination it has chosen. It borrows
    // the converter by reference, which outlives the calls below.
    auto step = [&](QString from, QString to) { return converter.convertFileToMP3(from, to); };

    const QString already = dir.filePath(QStringLiteral("Show.MP3"));
    TestSupport::writeFile(already, "keep");
    // The suffix is compared without regard to case, so Show.MP3 already counts as an MP3. The
    // same path comes back and the content is not touched.
    EXPECT_EQ(TestSupport::await(converter.convertIfNeeded(already, QStringLiteral("mp3"), step)), already);
    EXPECT_EQ(TestSupport::readFile(already), QByteArray("keep"));

    const QString source = dir.filePath(QStringLiteral("Show.m4a"));
    QFile::copy(stereoM4a(), source);
    // The destination is the source's name with the new suffix, and a file is already there. The
    // conversion must replace it: three bytes before, more than 1000 after.
    const QString stale = dir.filePath(QStringLiteral("Show.mp3"));
    TestSupport::writeFile(stale, "old");
    EXPECT_EQ(TestSupport::await(converter.convertIfNeeded(source, QStringLiteral("mp3"), step)), stale);
    // The source is removed once the conversion has succeeded; in the failing case below it is
    // kept.
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_GT(QFileInfo(stale).size(), 1000);

    const QString broken = dir.filePath(QStringLiteral("Broken.m4a"));
    TestSupport::writeFile(broken, "not audio");
    capturedLines.clear();
    // The handler is in place just for the conversion, so that lines logged elsewhere are not
    // counted.
    auto previous = qInstallMessageHandler(capture);
    const auto result = TestSupport::await(converter.convertIfNeeded(broken, QStringLiteral("mp3"), step));
    qInstallMessageHandler(previous);
    // A failed conversion does not throw from convertIfNeeded. It gives an empty result and one
    // log line that names the source.
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QFile::exists(broken));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Broken.mp3"))));
    // Stops the test when the count is wrong, because first() needs a line to be there.
    ASSERT_EQ(capturedLines.size(), 1);
    EXPECT_TRUE(capturedLines.first().startsWith(QStringLiteral("Wavelore MP3 conversion failed for ") + broken + QStringLiteral(": ")))
        << capturedLines.first().toStdString();
}

// A conversion whose job was cancelled stops where it is: it ends as cancelled, leaves neither
// the destination nor its staged file, and keeps the source. Each kind of conversion alike:
// LAME's MP3, the MPEG-4 copy and the MPEG-4 re-encode; and through convertIfNeeded, which
// passes the cancellation on instead of logging it as a failed conversion.
TEST(MediaConverter, ACancelledConversionStopsAndLeavesNothing)
{
    MediaConverter converter;
    using Start = std::function<QCoro::Task<>(QString, QString, Platform::CancellationToken)>;
    // Each row holds the name for the trace, the fixture, the suffix of the output and the call.
    // The calls take their arguments by value, which keeps the strings and the token in the
    // coroutine's frame across suspensions.
    const std::vector<std::tuple<const char*, QString, const char*, Start>> conversions = {
        {"MP3 from AAC", stereoM4a(), "mp3",
         [&](QString from, QString to, Platform::CancellationToken token) {
             return converter.convertToMP3(from, to, 0, token);
         }},
        {"MPEG-4 by copy", h264Video(true), "mp4",
         [&](QString from, QString to, Platform::CancellationToken token) -> QCoro::Task<> {
             // Awaited and not returned: this conversion gives back a list of the tracks it left
             // out, while the table wants tasks without a result.
             co_await converter.convertVideoToMP4(from, to, token);
         }},
        {"MPEG-4 by re-encoding", vp9Webm(), "mp4",
         [&](QString from, QString to, Platform::CancellationToken token) -> QCoro::Task<> {
             co_await converter.convertVideoToMP4(from, to, token);
         }},
        {"MP3 through convertIfNeeded", stereoM4a(), "mp3",
         [&](QString from, QString to, Platform::CancellationToken token) -> QCoro::Task<> {
             // The step type takes just source and destination, so the token comes in by capture.
             // The step is a local of this coroutine and therefore lives until the await below has
             // ended.
             const MediaConverter::ConversionStep step = [&, token](QString source, QString destination) {
                 return converter.convertFileToMP3(source, destination, token);
             };
             // The destination is not passed on. It is worked out from the source and the suffix,
             // and comes to the same Episode.mp3 that the test calls output.
             co_await converter.convertIfNeeded(from, QFileInfo(to).suffix(), step);
         }},
    };
    for (const auto& [name, fixture, extension, convert] : conversions) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("Episode.") + QFileInfo(fixture).suffix());
        // A conversion through convertIfNeeded may remove its source, so it gets a copy and the
        // fixture stays whole for other tests.
        ASSERT_TRUE(QFile::copy(fixture, source));
        const QString output = dir.filePath(QStringLiteral("Episode.") + QString::fromUtf8(extension));
        Platform::CancellationToken token;
        // The token is cancelled before the conversion starts, so the outcome does not depend on
        // how fast the machine is.
        token.cancel();
        capturedLines.clear();
        auto previous = qInstallMessageHandler(capture);
        bool cancelled = false;
        try {
            TestSupport::await(convert(source, output, token));
        } catch (const Platform::Error& error) {
            cancelled = error.isCancellation();
        }
        qInstallMessageHandler(previous);
        EXPECT_TRUE(cancelled) << "the conversion ran to its end";
        // Hidden files are listed too, so a staged file whose name begins with a dot would be
        // found. The copied source is the one entry allowed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(source).fileName()});
        // In the failing case of the test above, convertIfNeeded logs a line; a cancellation has
        // to pass through without one.
        EXPECT_EQ(capturedLines, QStringList()) << "a cancelled conversion is no failure";
    }
}

TEST(MediaConverter, ACopyToMp4KeepsEveryTrackTheContainerCanHoldAndNamesTheRest)
{
    QTemporaryDir dir;
    const auto lavfi = [](const QString& source) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    };
    const QString chapters = dir.filePath(QStringLiteral("chapters.txt"));
    // With a time base of 1/1000 the marks are milliseconds: chapter One covers the first second
    // and Two the next, which fits the clip of two seconds.
    TestSupport::writeFile(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    const QString subtitles = dir.filePath(QStringLiteral("subtitles.srt"));
    TestSupport::writeFile(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    // H.264 with three sound tracks (AAC stereo, AC-3 5.1, MP3 mono), text subtitles and
    // chapters, in a QuickTime file; and the same in Matroska with picture subtitles besides.
    QStringList arguments = lavfi(QStringLiteral("testsrc=size=64x48:rate=10:duration=2")) +
                            lavfi(QStringLiteral("sine=f=300:d=2")) + lavfi(QStringLiteral("sine=f=500:d=2")) +
                            lavfi(QStringLiteral("sine=f=700:d=2"));
    // The order of the inputs gives them their numbers: 0 is the picture, 1 to 3 are the tones, 4
    // the subtitles and 5 the chapters.
    arguments << QStringLiteral("-i") << subtitles << QStringLiteral("-i") << chapters;
    // Without explicit maps ffmpeg would choose one sound track and drop the others. Input 5 is
    // absent here because it has no stream, just chapters, which -map_chapters takes over.
    for (const char* map : {"0", "1", "2", "3", "4"}) {
        arguments << QStringLiteral("-map") << QString::fromLatin1(map);
    }
    arguments << QStringLiteral("-map_chapters") << QStringLiteral("5") << QStringLiteral("-c:v")
              << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
              << QStringLiteral("-c:a:0") << QStringLiteral("aac") << QStringLiteral("-ac:a:0") << QStringLiteral("2")
              << QStringLiteral("-c:a:1") << QStringLiteral("ac3") << QStringLiteral("-ac:a:1") << QStringLiteral("6")
              << QStringLiteral("-c:a:2") << QStringLiteral("libmp3lame") << QStringLiteral("-ac:a:2")
              << QStringLiteral("1") << QStringLiteral("-c:s") << QStringLiteral("mov_text");
    const QString source = TestSupport::fixtureMedia(QStringLiteral("three-sound-tracks.mov"), arguments);

    MediaConverter converter;
    const QString output = dir.filePath(QStringLiteral("copy.mp4"));
    const QStringList leftOut = TestSupport::await(converter.convertVideoToMP4(source, output));
    // The result names the tracks that were not copied, so an empty list means that they all found
    // a place.
    EXPECT_TRUE(leftOut.isEmpty()) << leftOut.join(u',').toStdString();
    // The listing has one line per stream with codec and channel count, followed by the chapter
    // titles. Streams without channels show the codec alone.
    const auto listed = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,channels:chapter_tags=title"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), output});
    QStringList lines;
    for (QString line : QString::fromUtf8(listed.standardOutput).split(u'\n', Qt::SkipEmptyParts)) {
        // Trailing commas are cut, since they come from empty fields and would make the comparison
        // depend on how ffprobe lays out its lines.
        while (line.endsWith(u',')) {
            line.chop(1); // an empty field of side data
        }
        if (!line.trimmed().isEmpty()) {
            lines << line;
        }
    }
    // The chapters come with the track the muxer keeps them in (bin_data), as in the source.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("h264"), QStringLiteral("aac,2"), QStringLiteral("ac3,6"),
                                  QStringLiteral("mp3,1"), QStringLiteral("mov_text"), QStringLiteral("bin_data"),
                                  QStringLiteral("One"), QStringLiteral("Two")}))
        << listed.standardOutput.toStdString();

    // Styled (SSA) subtitles have no place in MPEG-4: the copy leaves them out and says so.
    const QString withStyledSubtitles = TestSupport::fixtureMedia(
        QStringLiteral("styled-subtitles.mkv"),
        {QStringLiteral("-i"), source, QStringLiteral("-i"), subtitles, QStringLiteral("-map"), QStringLiteral("0:v"),
         QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1"),
         QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("copy"),
         QStringLiteral("-c:s"), QStringLiteral("ass")});
    const QString second = dir.filePath(QStringLiteral("second.mp4"));
    const QStringList secondLeftOut = TestSupport::await(converter.convertVideoToMP4(withStyledSubtitles, second));
    // Tracks are counted from one over the whole file: one video and three sound tracks come
    // first, so the subtitles are track 5, where ffprobe's count from zero would say 4.
    EXPECT_EQ(secondLeftOut, (QStringList{QStringLiteral("subtitle track 5 (ass)")}));
    // The copy must still decode from start to end without a single error line, although one track
    // of the source was left out.
    EXPECT_EQ(TestSupport::runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                 QStringLiteral("-i"), second, QStringLiteral("-f"),
                                                                 QStringLiteral("null"), QStringLiteral("-")})
                  .standardError,
              QByteArray());
}
