/*
 * Runs the decoder, the MP3 encoder, the remuxer and the MP4 transcoder on short files generated
 * by ffmpeg and checks frame counts, loudness, durations and error texts. The three fixtures
 * differ in the streams they hold (six-channel sound, video with sound, video alone), and tests
 * pick one by the stream that must be there or be missing. decodeAll hands decoded blocks to a
 * callback, where the tests add up frames and look for a peak, since a right length alone could be
 * silence. The write tests make the system refuse writes, through /dev/full or a limit on file
 * size, and compare the error with the system's own text.
 */
#include "Platform/Error.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/Mp3Encoder.h"
#include "Platform/Media/Remuxer.h"
#include "Platform/Media/Transcoder.h"
#include "Platform/WriteFailure.h"

#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace Platform;
using namespace Platform::Media;
using TestSupport::FileSizeLimit;

namespace {
// One mono tone is copied into all six channels of the 5.1 layout, so each channel carries sound
// that the mix can draw on.
QString surroundAudio()
{
    return TestSupport::fixtureMedia(QStringLiteral("surround.m4a"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:sample_rate=48000:duration=2"),
                                      QStringLiteral("-af"), QStringLiteral("pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"),
                                      QStringLiteral("-c:a"), QStringLiteral("aac")});
}

// Both streams last three seconds, longer than the limits set by the tests that cut it, and
// -shortest ends the file with the shorter one.
QString videoWithAudio()
{
    return TestSupport::fixtureMedia(QStringLiteral("clip.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=160x120:rate=25:duration=3"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=300:duration=3"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
}

QString videoOnly()
{
    return TestSupport::fixtureMedia(QStringLiteral("silent.mp4"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=160x120:rate=25:duration=1"), QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast")});
}


} // namespace

TEST(AudioDecoder, MixesSurroundDownToStereoAtTheRequestedRate)
{
    // The zero leaves the channel count to the decoder, which is expected to settle on two
    // although the source has six.
    AudioDecoder decoder(surroundAudio(), AudioFormat{11025, 0, SampleType::Float32});
    EXPECT_EQ(decoder.source().channels, 6);
    EXPECT_EQ(decoder.output().channels, 2);
    int64_t frames = 0;
    float peak = 0;
    decoder.decodeAll([&](const uint8_t* data, int count, double) {
        const float* samples = reinterpret_cast<const float*>(data);
        // count is in frames and the two channels are interleaved, so a block holds count * 2
        // floats.
        for (int i = 0; i < count * 2; ++i) {
            peak = std::max(peak, std::abs(samples[i]));
        }
        frames += count;
    });
    // Two seconds at 11025 Hz are 22,050 frames; the tolerance allows about 551 either way. Frames
    // counted at the source's 48000 Hz would give some 8.7 s.
    EXPECT_NEAR(double(frames) / 11025, 2.0, 0.05);
    EXPECT_GT(peak, 0.05f);
}

TEST(AudioDecoder, FollowsAStreamWhoseChannelCountChanges)
{
    // Raw AAC frames: stereo first, then mono, as a stream that switches programmes carries them.
    const auto aac = [](const QString& name, const QString& channels) {
        return TestSupport::fixtureMedia(name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("sine=frequency=440:duration=0.5"), QStringLiteral("-ac"),
                                                channels, QStringLiteral("-c:a"), QStringLiteral("aac")});
    };
    QTemporaryDir dir;
    const QString joined = dir.filePath(QStringLiteral("switching.aac"));
    // In a raw .aac file each frame has a header of its own with its channel count, so two files
    // written one after the other read as a single stream.
    TestSupport::writeFile(joined, TestSupport::readFile(aac(QStringLiteral("stereo-part.aac"), QStringLiteral("2"))) +
                                       TestSupport::readFile(aac(QStringLiteral("mono-part.aac"), QStringLiteral("1"))));
    AudioDecoder decoder(joined, AudioFormat{0, 0, SampleType::Float32});
    // The callback below steps through two floats a frame, so any other channel count has to end
    // the test before decoding starts.
    ASSERT_EQ(decoder.output().channels, 2);
    int64_t frames = 0;
    float latePeak = 0;
    decoder.decodeAll([&](const uint8_t* data, int count, double position) {
        const float* samples = reinterpret_cast<const float*>(data);
        // The mono part starts at about 0.5 s. Looking only after 0.6 s keeps the end of the
        // stereo part out of the peak.
        for (int i = 0; i < count * 2 && position > 0.6; ++i) {
            latePeak = std::max(latePeak, std::abs(samples[i]));
        }
        frames += count;
    });
    // Half a second from each part. The wide tolerance leaves room for the samples the AAC encoder
    // adds to fill whole frames, once for each part.
    EXPECT_NEAR(double(frames) / decoder.output().sampleRate, 1.0, 0.1);
    EXPECT_GT(latePeak, 0.05f); // the mono part is heard, not dropped
}

TEST(AudioDecoder, StopsAtTheLimitAndHonoursCancellation)
{
    AudioDecoder limited(videoWithAudio(), AudioFormat{16000, 1, SampleType::Int16});
    int64_t frames = 0;
    limited.decodeAll([&](const uint8_t*, int count, double) { frames += count; }, nullptr, 1.0);
    // One second at 16000 Hz, exactly: the last block has to be cut at the limit, because the
    // three-second clip goes on after it.
    EXPECT_EQ(frames, 16000);

    AudioDecoder cancelled(videoWithAudio(), AudioFormat{16000, 1, SampleType::Int16});
    CancellationToken token;
    try {
        // The token is cancelled from within the first block's callback, so decoding is under way
        // when it takes effect. Returning normally would reach the FAIL below.
        cancelled.decodeAll([&](const uint8_t*, int, double) { token.cancel(); }, &token);
        FAIL() << "expected a cancellation";
    } catch (const Error& error) {
        // Cancelling ends in the same Error type as a failure; this flag is how callers tell the
        // two apart.
        EXPECT_TRUE(error.isCancellation());
    }
}

TEST(AudioDecoder, RefusesFilesWithoutAudioAndNonMedia)
{
    try {
        // The constructor itself has to throw, before any decoding is asked for. The message names
        // the file without its folder.
        AudioDecoder decoder(videoOnly(), AudioFormat{});
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("silent.mp4 has no audio track"));
    }
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    TestSupport::writeFile(text, "this is not media at all");
    EXPECT_THROW(AudioDecoder(text, AudioFormat{}), Error);
}

TEST(MediaInput, KnowsStreamsAndDuration)
{
    const auto input = MediaInput::open(videoWithAudio());
    EXPECT_TRUE(input.hasStream(AVMEDIA_TYPE_VIDEO));
    EXPECT_TRUE(input.hasStream(AVMEDIA_TYPE_AUDIO));
    EXPECT_NEAR(input.durationSeconds(), 3.0, 0.1);
}

TEST(Remuxer, JoinsSeparateTracksAndCapsTheLength)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("joined.mp4"));
    RemuxOptions options;
    options.maxDurationSeconds = 2.0;
    // The first flag asks for the sound of an input and the second for its pictures, so each file
    // gives the one stream it has. The video lasts one second and the sound two; only the streams
    // and their order are checked.
    remux({RemuxInput{videoOnly(), false, true}, RemuxInput{surroundAudio(), true, false}}, output, options);
    EXPECT_EQ(TestSupport::ffprobeStreamTypes(output), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));

    const QString capped = dir.filePath(QStringLiteral("capped.mp4"));
    remux({RemuxInput{videoWithAudio()}}, capped, options);
    // The clip lasts three seconds, so the cap has to cut it. Copied packets stay whole, which is
    // why the length is near 2.0 and not exact.
    EXPECT_NEAR(TestSupport::ffprobeDuration(capped), 2.0, 0.15);
}

TEST(Remuxer, FailureLeavesNoPartialFile)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.mp4"));
    const QString text = dir.filePath(QStringLiteral("bad.mp4"));
    TestSupport::writeFile(text, "garbage");
    EXPECT_THROW(remux({RemuxInput{text}}, output), Error);
    // This source can be read but has no sound to give, a different failure from the garbage
    // above; the check below covers both, as they name the same output.
    EXPECT_THROW(remux({RemuxInput{videoOnly(), true, false}}, output), Error);
    EXPECT_FALSE(QFile::exists(output));
}

namespace {

// Encodes ten seconds of a tone to the path and gives the error it ends with (empty when none).
QString mp3EncodingError(const QString& path)
{
    // Opening, encoding and finishing are all inside the try, because a refused write may show at
    // any of them.
    try {
        Mp3Encoder encoder(path, 44100, 2);
        std::vector<float> tone(2 * 1152);
        for (size_t i = 0; i < tone.size(); ++i) {
            // i / 2 is an integer division, so the left and right sample of a frame get the same
            // value. A step of 0.06 a frame is about 421 Hz at 44100 Hz.
            tone[i] = float(0.3 * std::sin(double(i / 2) * 0.06));
        }
        // 441,000 / 1152 rounds down to 382 blocks, or 440,064 frames: 9.98 s.
        for (int block = 0; block < 10 * 44100 / 1152; ++block) {
            // The count is in frames, while the buffer holds twice as many floats.
            encoder.encode(tone.data(), 1152);
        }
        encoder.finish();
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(Mp3Encoder, AFailedWriteSaysTheSystemsReason)
{
    QTemporaryDir dir;
    // Linux refuses every write to /dev/full with ENOSPC, so this stands for a disk with no room
    // at all.
    EXPECT_EQ(mp3EncodingError(QStringLiteral("/dev/full")).toStdString(),
              std::string("Could not write full: ") + std::strerror(ENOSPC));
    {
        // Part of the file fits; the rest is refused, as on a disk that fills up meanwhile.
        const FileSizeLimit limit(100'000 + 333);
        EXPECT_EQ(mp3EncodingError(dir.filePath(QStringLiteral(".staged-mid.mp3"))).toStdString(),
                  std::string("Could not write .staged-mid.mp3: ") + std::strerror(EFBIG));
    }
    // Where there is room, the file is whole.
    const QString whole = dir.filePath(QStringLiteral("whole.mp3"));
    // The limit ended with the block above, so this run writes freely and must give the empty
    // string that means no error.
    EXPECT_EQ(mp3EncodingError(whole).toStdString(), "");
    EXPECT_NEAR(TestSupport::ffprobeDuration(whole), 10.0, 0.2);
}

// Copying and re-encoding into MPEG-4 on a disk that fills up midway: the failure is a failed write with the system's reason, which callers tell as such,
// and no part of the file stays. A source that cannot be read is no failed write.
TEST(Mp4Writing, AFailedWriteIsToldAsOneWithTheSystemsReason)
{
    QTemporaryDir dir;
    // If the clip were no larger than the limit, the copy could succeed and the test would show
    // nothing.
    ASSERT_GT(QFileInfo(videoWithAudio()).size(), 40'000) << "the fixture fits the limit";
    // Sums up a run as one text: the system's reason for a failed write, a marked message for any
    // other Error, or "written" when nothing was thrown. A wrong outcome thus shows in the
    // comparison itself.
    const auto reasonOf = [](const std::function<void()>& write) -> std::optional<QString> {
        try {
            write();
        } catch (const Error& error) {
            const std::optional<QString> reason = writeFailureReason(error);
            return reason ? reason : std::optional<QString>(QStringLiteral("not a failed write: ") + error.message());
        }
        return QStringLiteral("written");
    };
    const QString copied = dir.filePath(QStringLiteral("copied.mp4"));
    const QString encoded = dir.filePath(QStringLiteral("encoded.mp4"));
    {
        const FileSizeLimit limit(40'000);
        // Both runs share the limit, which counts for each file on its own, so the second starts
        // with the full 40,000 bytes too.
        EXPECT_EQ(reasonOf([&] { remux({RemuxInput{videoWithAudio()}}, copied); }),
                  QString::fromLocal8Bit(std::strerror(EFBIG)));
        EXPECT_EQ(reasonOf([&] { transcodeToMp4(videoWithAudio(), encoded); }),
                  QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    EXPECT_FALSE(QFile::exists(copied));
    EXPECT_FALSE(QFile::exists(encoded));

    const QString text = dir.filePath(QStringLiteral("bad.mp4"));
    TestSupport::writeFile(text, "garbage");
    // The limit is gone by now, so the unreadable source is the cause of this error, and it must
    // come out with the mark.
    const std::optional<QString> unreadable = reasonOf([&] { remux({RemuxInput{text}}, copied); });
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_TRUE(unreadable->startsWith(QStringLiteral("not a failed write"))) << unreadable->toStdString();
}
