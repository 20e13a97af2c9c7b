#include "CutterJudges.h"

#include "SnipwiseKit/MP3FrameCutter.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace Snipwise;
using namespace Snipwise::MediaExporter;
using namespace CutterJudges;
using Snipwise::MediaExporter::Bytes::view;

namespace {

QString mp3Fixture(const QString& name, const QStringList& encoding, const QString& seconds = QStringLiteral("3"))
{
    QStringList arguments{QStringLiteral("-f"),   QStringLiteral("lavfi"),
                          QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:duration=") + seconds,
                          QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
    return TestSupport::fixtureMedia(name, arguments + encoding);
}

struct Fixture {
    const char* name;
    QStringList encoding;
    qint64 samples;
    qint64 sampleRate;
    bool hasInfoFrame;
};

QList<Fixture> fixtures()
{
    auto list = [](const char* spaceSeparated) { return QString::fromLatin1(spaceSeparated).split(QLatin1Char(' ')); };
    return {
        {"cbr.mp3", list("-ar 44100 -ac 2 -b:a 128k"), 1152, 44100, true},
        {"vbr.mp3", list("-ar 48000 -ac 2 -q:a 4"), 1152, 48000, true},
        {"vbr-noxing.mp3", list("-ar 32000 -ac 1 -q:a 4 -write_xing 0"), 1152, 32000, false},
        {"mpeg2.mp3", list("-ar 22050 -ac 1 -b:a 32k"), 576, 22050, true},
        {"mpeg2-stereo.mp3", list("-ar 24000 -ac 2 -b:a 48k -write_xing 0"), 576, 24000, false},
        {"mpeg25.mp3", list("-ar 11025 -ac 1 -b:a 16k"), 576, 11025, true},
        {"mpeg25-8k.mp3", list("-ar 8000 -ac 1 -b:a 8k -write_xing 0"), 576, 8000, false},
    };
}

QString errorOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Platform::Error& error) {
        return error.message();
    }
    return QStringLiteral("(done)");
}

// A synthetic MPEG-1 Layer III frame: 128 kbit/s, 44100 Hz, stereo, 417 bytes (418 padded).
QByteArray syntheticFrame(bool padded = false, char fill = 0x11)
{
    QByteArray frame(padded ? 418 : 417, fill);
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(padded ? 0x92 : 0x90);
    frame[3] = char(0x00);
    return frame;
}

QByteArray id3Tag(const QByteArray& frames)
{
    QByteArray tag("ID3\x03\x00\x00", 6);
    const qint64 n = frames.size();
    tag.append(char((n >> 21) & 0x7F))
        .append(char((n >> 14) & 0x7F))
        .append(char((n >> 7) & 0x7F))
        .append(char(n & 0x7F));
    return tag + frames;
}

QByteArray titleFrame()
{
    return QByteArray("TIT2") + be32(6) + QByteArray(2, '\0') + QByteArray("\0Title", 6);
}

} // namespace

TEST(MP3FrameCutter, ScansEveryRateAndVersionLikeTheDemuxer)
{
    for (const Fixture& fixture : fixtures()) {
        const QString path = mp3Fixture(QString::fromLatin1(fixture.name), fixture.encoding);
        const QByteArray bytes = TestSupport::readFile(path);
        const auto frames = scanMP3Frames(view(bytes));
        ASSERT_GE(frames.size(), 2u) << fixture.name;
        EXPECT_EQ(frames.front().isInfoHeader, fixture.hasInfoFrame) << fixture.name;
        qsizetype audioFrames = 0;
        for (const MP3Frame& frame : frames) {
            EXPECT_EQ(frame.samples, fixture.samples) << fixture.name;
            EXPECT_EQ(frame.sampleRate, fixture.sampleRate) << fixture.name;
            audioFrames += frame.isInfoHeader ? 0 : 1;
        }
        // ffprobe leaves the info frame out and lists every audio frame as a packet.
        EXPECT_EQ(audioFrames, probePackets(path).size()) << fixture.name;
        EXPECT_EQ(frames.back().offset + frames.back().length, bytes.size()) << fixture.name;
    }
}

TEST(MP3FrameCutter, CutsKeepTheSourcesFramesWhoseMiddleIsKept)
{
    QTemporaryDir dir;
    for (const Fixture& fixture : fixtures()) {
        const QString source = mp3Fixture(QString::fromLatin1(fixture.name), fixture.encoding);
        const QString output = dir.filePath(QString::fromLatin1(fixture.name));
        ASSERT_EQ(errorOf([&] { exportMediaNow(source, output, {{0.8, 1.9}}); }), QStringLiteral("(done)"));

        // On the timeline ffprobe shows, where the sound starts at the stream's start time. The
        // frames before it (the encoder's delay) go with the range from the start, those after
        // the sound's end (its padding) with the range to the end.
        const double frameTime = double(fixture.samples) / double(fixture.sampleRate);
        const TestSupport::DecodedAudio played = TestSupport::decodedAudio(source);
        const TimeRanges kept = keptRanges({{0.8, 1.9}}, played.length);
        // The frame before a join ends with the bytes that the frames after the join point back
        // to (their bit reservoir), so it is the source's frame only up to its own sound data.
        QList<QByteArray> expected;
        QList<bool> endsAStretch;
        qsizetype index = 0;
        qsizetype lastKept = -2;
        for (const Packet& packet : probePackets(source)) {
            const double middle = packet.pts - played.startTime + frameTime / 2;
            for (const TimeRange& range : kept) {
                if ((range.start <= 0 || range.start <= middle) && (range.end >= played.length || middle < range.end)) {
                    if (!endsAStretch.isEmpty()) {
                        endsAStretch.last() = lastKept + 1 != index;
                    }
                    expected.append(packet.hash);
                    endsAStretch.append(false);
                    lastKept = index;
                }
            }
            ++index;
        }
        const QList<QByteArray> copied = hashes(probePackets(output), 0);
        ASSERT_EQ(copied.size(), expected.size()) << fixture.name;
        for (qsizetype i = 0; i < copied.size(); ++i) {
            if (!endsAStretch[i]) {
                EXPECT_EQ(copied[i], expected[i]) << fixture.name << ", frame " << i;
            }
        }
        // A copy has an info frame when its source has one, and when its own audio frames differ
        // in size, a padding byte aside (the frames before its joins grew to carry what the
        // frames after them read): a file without one whose frames keep one size stays so.
        EXPECT_EQ(TestSupport::mp3valProblems(output), QStringList()) << fixture.name;
        const auto outputFrames = scanMP3Frames(view(TestSupport::readFile(output)));
        qint64 shortest = std::numeric_limits<qint64>::max();
        qint64 longest = 0;
        for (const MP3Frame& frame : outputFrames) {
            if (!frame.isInfoHeader) {
                shortest = std::min<qint64>(shortest, frame.length);
                longest = std::max<qint64>(longest, frame.length);
            }
        }
        const bool hasInfoFrame = fixture.hasInfoFrame || longest - shortest > 1;
        EXPECT_EQ(outputFrames.front().isInfoHeader, hasInfoFrame) << fixture.name;
        if (!hasInfoFrame) {
            continue;
        }
        // The new one states the copy's own frame count to players.
        const double length = double(expected.size()) * frameTime;
        EXPECT_NEAR(runPython(QStringLiteral("import sys, mutagen.mp3\n"
                                             "print(mutagen.mp3.MP3(sys.argv[1]).info.length)"),
                              {output})
                        .trimmed()
                        .toDouble(),
                    length, 0.001)
            << fixture.name;
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), length, 0.001) << fixture.name;
    }
}

// A cut copy keeps its source's gapless fields, adjusted to what it keeps: players drop the
// encoder's delay at its start and the padding at its end as they do for the source, so its
// sound starts where the source's does and it plays as long as the kept ranges (give or take
// the frames at each cut).
TEST(MP3FrameCutter, ACutCopyStartsWithItsSoundAndPlaysTheKeptLength)
{
    QTemporaryDir dir;
    const QList<std::pair<const char*, TimeRanges>> cutSets{{"inside", {{0.8, 1.9}}},
                                                            {"start and end", {{0, 0.5}, {2.4, 10}}}};
    for (const Fixture& fixture : fixtures()) {
        if (!fixture.hasInfoFrame) {
            continue;
        }
        const QString source = mp3Fixture(QString::fromLatin1(fixture.name), fixture.encoding);
        const TestSupport::DecodedAudio before = TestSupport::decodedAudio(source);
        ASSERT_GT(before.startTime, 0) << fixture.name << ": the source's delay is not dropped";
        // FFmpeg's muxer takes the tag's own checksum over 190 bytes whatever the frame's layout,
        // which only matches LAME's rule in stereo MPEG-1; the copy follows LAME's in every one.
        ASSERT_TRUE(TestSupport::gaplessChecksums(source).endsWith("music")) << fixture.name;
        const double frameTime = double(fixture.samples) / double(fixture.sampleRate);
        for (const auto& cutSet : cutSets) {
            const char* name = cutSet.first;
            const TimeRanges& cuts = cutSet.second;
            SCOPED_TRACE(std::string(fixture.name) + ", cut " + name);
            const QString output =
                dir.filePath(QString::fromLatin1(name) + QLatin1Char('-') + QString::fromLatin1(fixture.name));
            ASSERT_EQ(errorOf([&] { exportMediaNow(source, output, cuts); }), QStringLiteral("(done)"));
            const TestSupport::DecodedAudio after = TestSupport::decodedAudio(output);

            // Each cut ends on a frame's middle; a copy that starts after a cut also leaves the
            // decoder's own delay (529 samples) unplayed.
            const TimeRanges kept = keptRanges(normalizedRanges(cuts), before.length);
            double expected = 0;
            int edges = 0;
            for (const TimeRange& range : kept) {
                expected += range.end - range.start;
                edges += (range.start > 0 ? 1 : 0) + (range.end < before.length ? 1 : 0);
            }
            const bool startsAfterACut = kept.front().start > 0;
            const double slack = edges * frameTime / 2 + (startsAfterACut ? 529.0 / fixture.sampleRate : 0) + 1e-6;
            EXPECT_NEAR(after.length, expected, slack);
            if (!startsAfterACut) {
                EXPECT_DOUBLE_EQ(after.startTime, before.startTime);
                EXPECT_EQ(TestSupport::decodedSamples(output, 0.5), TestSupport::decodedSamples(source, 0.5))
                    << "the sound starts late";
            }
            EXPECT_EQ(TestSupport::gaplessChecksums(output), QByteArray("tag music"));
        }
    }
}

TEST(MP3FrameCutter, VariableBitRateWithoutHeaderKeepsItsTail)
{
    // Without an info frame the media framework can only estimate the length of a VBR file;
    // the frames themselves give it exactly, so an uncut export keeps every frame.
    QTemporaryDir dir;
    const QString source =
        mp3Fixture(QStringLiteral("vbr-noxing-varied.mp3"),
                   {QStringLiteral("-af"), QStringLiteral("volume=enable='gt(t,2)':volume=0"), QStringLiteral("-q:a"),
                    QStringLiteral("2"), QStringLiteral("-write_xing"), QStringLiteral("0")},
                   QStringLiteral("4"));
    const QString output = dir.filePath(QStringLiteral("out.mp3"));
    exportMediaNow(source, output, {});
    EXPECT_EQ(hashes(probePackets(output), 0), hashes(probePackets(source), 0));
}

TEST(MP3FrameCutter, KeepsFramesByTheirMiddleWithHalfOpenRanges)
{
    QTemporaryDir dir;
    QByteArray bytes;
    for (int i = 0; i < 10; ++i) {
        bytes.append(syntheticFrame(i % 3 == 1, char(0x20 + i)));
    }
    const double d = 1152.0 / 44100.0;
    double t = 0;
    std::vector<double> middles;
    for (int i = 0; i < 10; ++i) {
        middles.push_back(t + d * 0.5);
        t += d;
    }
    const QString input = dir.filePath(QStringLiteral("in.mp3"));
    const QString output = dir.filePath(QStringLiteral("out.mp3"));
    TestSupport::writeFile(input, bytes + QByteArray("TAG") + QByteArray(125, ' '));
    // A frame whose middle is a range's start is kept; one whose middle is its end is not.
    exportMP3(input, output, {{middles[2], middles[5]}, {middles[8], 100}});
    const auto frames = scanMP3Frames(view(bytes));
    QByteArray expected;
    for (int i : {2, 3, 4, 8, 9}) {
        expected.append(bytes.mid(frames[i].offset, frames[i].length));
    }
    // The ID3v1 tag at the end stays behind.
    EXPECT_EQ(TestSupport::readFile(output), expected);
}

TEST(MP3FrameCutter, FindsInfoTagsAfterTheSideInformation)
{
    struct Case {
        const char* name;
        QByteArray header;
        qint64 length;
        int tagAt;
        const char* tag;
        bool isInfo;
    };
    // 128 kbit/s at 44100 Hz gives 417-byte frames; 80 kbit/s at 22050 Hz 261-byte ones.
    const QByteArray mpeg1Stereo("\xFF\xFB\x90\x00", 4);
    const QByteArray mpeg1Mono("\xFF\xFB\x90\xC0", 4);
    const QByteArray mpeg2Stereo("\xFF\xF3\x90\x00", 4);
    const QByteArray mpeg2Mono("\xFF\xF3\x90\xC0", 4);
    const QList<Case> cases = {
        {"MPEG-1 stereo Xing", mpeg1Stereo, 417, 36, "Xing", true},
        {"MPEG-1 stereo VBRI", mpeg1Stereo, 417, 36, "VBRI", true},
        {"MPEG-1 mono Info", mpeg1Mono, 417, 21, "Info", true},
        {"MPEG-2 mono Xing", mpeg2Mono, 261, 13, "Xing", true},
        {"MPEG-2 stereo Xing", mpeg2Stereo, 261, 21, "Xing", true},
        {"MPEG-1 stereo, tag elsewhere", mpeg1Stereo, 417, 40, "Xing", false},
    };
    for (const Case& c : cases) {
        QByteArray frame = c.header + QByteArray(c.length - 4, '\0');
        frame.replace(c.tagAt, 4, c.tag);
        const QByteArray plain = c.header + QByteArray(c.length - 4, '\0');
        const auto frames = scanMP3Frames(view(frame + plain + plain));
        ASSERT_EQ(frames.size(), 3u) << c.name;
        EXPECT_EQ(frames[0].isInfoHeader, c.isInfo) << c.name;
        EXPECT_FALSE(frames[1].isInfoHeader) << c.name;
    }
}

// A VBRI header (written by Fraunhofer's encoders) lies 32 bytes after the frame header whatever
// the frame's side information, unlike a Xing or Info tag.
TEST(MP3FrameCutter, FindsAVBRIHeaderThirtyTwoBytesAfterTheHeaderInEveryLayout)
{
    struct Case {
        const char* name;
        QByteArray header;
        qint64 length;
    };
    const QList<Case> cases = {
        {"MPEG-1 stereo", QByteArray("\xFF\xFB\x90\x00", 4), 417},
        {"MPEG-1 mono", QByteArray("\xFF\xFB\x90\xC0", 4), 417},
        {"MPEG-2 stereo", QByteArray("\xFF\xF3\x90\x00", 4), 261},
        {"MPEG-2 mono", QByteArray("\xFF\xF3\x90\xC0", 4), 261},
        {"MPEG-2.5 mono at 8 kHz", QByteArray("\xFF\xE3\x98\xC0", 4), 720},
    };
    for (const Case& c : cases) {
        QByteArray frame = c.header + QByteArray(c.length - 4, '\0');
        frame.replace(36, 4, "VBRI");
        const QByteArray plain = c.header + QByteArray(c.length - 4, '\0');
        const auto frames = scanMP3Frames(view(frame + plain + plain));
        ASSERT_EQ(frames.size(), 3u) << c.name;
        EXPECT_TRUE(frames[0].isInfoHeader) << c.name;
        EXPECT_FALSE(frames[1].isInfoHeader) << c.name;
    }
}

// A mono VBR file whose first frame is a VBRI header: the copy does not carry it on (it would
// state the source's frame count to players), and ffprobe and mutagen read the copy's own length.
TEST(MP3FrameCutter, ACutOfAMonoFileWithAVBRIHeaderStatesItsOwnLength)
{
    const QString lame = mp3Fixture(QStringLiteral("vbri-base.mp3"),
                                    {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"),
                                     QStringLiteral("1"), QStringLiteral("-q:a"), QStringLiteral("5")},
                                    QStringLiteral("4"));
    QByteArray bytes = TestSupport::readFile(lame);
    const auto frames = scanMP3Frames(view(bytes));
    ASSERT_TRUE(frames.front().isInfoHeader);
    const qint64 first = frames.front().offset;
    // The info frame becomes a VBRI frame: version 1, delay, quality, byte and frame counts, and
    // no seek table.
    const auto be16 = [](int value) { return QByteArray(1, char(value >> 8)) + char(value & 0xFF); };
    const QByteArray vbri = QByteArray("VBRI") + be16(1) + be16(0x1400) + be16(75) +
                            be32(quint32(bytes.size() - first)) + be32(quint32(frames.size() - 1)) + be16(0) +
                            be16(1) + be16(2) + be16(1);
    bytes.replace(first + 4, frames.front().length - 4, QByteArray(frames.front().length - 4, '\0'));
    bytes.replace(first + 36, vbri.size(), vbri);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("vbri.mp3"));
    TestSupport::writeFile(source, bytes);
    ASSERT_NEAR(TestSupport::ffprobeDuration(source), double(frames.size() - 1) * 1152 / 44100, 0.001)
        << "ffprobe reads the VBRI header";

    const QString output = dir.filePath(QStringLiteral("cut.mp3"));
    ASSERT_EQ(errorOf([&] { exportMediaNow(source, output, {{1, 2}}); }), QStringLiteral("(done)"));
    const double played = double(probePackets(output).size()) * 1152 / 44100;
    EXPECT_NEAR(played, 3, 0.1); // the frames of the encoder's delay and padding besides
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), played, 0.001);
    EXPECT_NEAR(runPython(QStringLiteral("import sys, mutagen.mp3\n"
                                         "print(mutagen.mp3.MP3(sys.argv[1]).info.length)"),
                          {output})
                    .trimmed()
                    .toDouble(),
                played, 0.001);
}

TEST(MP3FrameCutter, ResynchronisesAfterJunkAndStopsAtACutOffFrame)
{
    const QByteArray tag = id3Tag(titleFrame());
    const QByteArray frames = syntheticFrame() + syntheticFrame(true) + syntheticFrame();
    const QByteArray bytes = tag + QByteArray("\x00\xFF\xFB\x12junk", 8) + frames + syntheticFrame().left(200);
    const auto scanned = scanMP3Frames(view(bytes));
    ASSERT_EQ(scanned.size(), 3u);
    EXPECT_EQ(scanned[0].offset, tag.size() + 8);
    EXPECT_EQ(scanned[1].length, 418);
}

TEST(MP3FrameCutter, NeedsTwoFramesInARowToLockOn)
{
    QRandomGenerator random(11);
    QByteArray noise(64 * 1024, '\0');
    for (char& byte : noise) {
        byte = char(random.bounded(256));
    }
    // A single plausible header inside other data is no stream.
    QByteArray planted = noise;
    planted.replace(1000, 4, syntheticFrame().left(4));
    EXPECT_TRUE(scanMP3Frames(view(planted)).empty());
    // Two adjacent headers of different sample rates are no stream either.
    QByteArray other = syntheticFrame();
    other[2] = char(0x94); // 48000 Hz
    EXPECT_TRUE(scanMP3Frames(view(noise.left(10) + syntheticFrame() + other.left(4) + noise.left(10))).empty());
    EXPECT_EQ(scanMP3Frames(view(noise.left(10) + syntheticFrame() + syntheticFrame() + noise.left(10))).size(), 2u);
}

TEST(MP3FrameCutter, RefusesWhatHoldsNoStreamOrKeepsNoFrame)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.mp3"));
    const QString single = dir.filePath(QStringLiteral("single.mp3"));
    TestSupport::writeFile(single, id3Tag(titleFrame()) + syntheticFrame());
    const QString text = dir.filePath(QStringLiteral("text.mp3"));
    TestSupport::writeFile(text, QByteArray("not audio at all\n").repeated(100));
    const QString notProcessed = QStringLiteral("This MP3 file could not be processed.");
    EXPECT_EQ(errorOf([&] { exportMP3(single, output, {{0, 10}}); }), notProcessed);
    EXPECT_EQ(errorOf([&] { exportMediaNow(text, output, {}); }), notProcessed);
    const QString two = dir.filePath(QStringLiteral("two.mp3"));
    TestSupport::writeFile(two, syntheticFrame() + syntheticFrame());
    EXPECT_EQ(errorOf([&] { exportMP3(two, output, {{5, 10}}); }), notProcessed);
    EXPECT_FALSE(QFileInfo::exists(output));
}

// An episode's MP3 and its video are cut by the same ranges. A decoder that honours the MP3's
// gapless fields plays its sound in step with the video's: the sound that begins at 0.3 s
// begins there in both copies, and both play as long, give or take what whole frames make of
// this cut (here under half an MP3 frame).
TEST(MP3FrameCutter, ACutCopyPlaysInStepWithTheVideoCutByTheSameRanges)
{
    const QString sound = QStringLiteral("aevalsrc=if(gt(t\\,0.3)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=6");
    const QString video = TestSupport::fixtureMedia(
        QStringLiteral("onset-av.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=64x48:rate=25:duration=6"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), sound, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
         QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    const QString audio = TestSupport::fixtureMedia(
        QStringLiteral("onset.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), sound, QStringLiteral("-c:a"),
         QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")});
    QTemporaryDir dir;
    const TimeRanges cuts{{2, 3}};
    const QString cutVideo = dir.filePath(QStringLiteral("cut.mp4"));
    const QString cutAudio = dir.filePath(QStringLiteral("cut.mp3"));
    ASSERT_EQ(errorOf([&] { exportMediaNow(video, cutVideo, cuts); }), QStringLiteral("(done)"));
    ASSERT_EQ(errorOf([&] { exportMediaNow(audio, cutAudio, cuts); }), QStringLiteral("(done)"));

    // Where the decoded sound first rises, in seconds from the start of what plays.
    const auto onset = [](const QString& path) {
        const QByteArray samples = TestSupport::decodedSamples(path, 1);
        const auto* values = reinterpret_cast<const qint16*>(samples.constData());
        for (qsizetype i = 0; i < samples.size() / 2; ++i) {
            if (std::abs(int(values[i])) > 1000) {
                return double(i) / 44100.0; // both are mono
            }
        }
        return -1.0;
    };
    const TestSupport::DecodedAudio videoSound = TestSupport::decodedAudio(cutVideo);
    const TestSupport::DecodedAudio audioSound = TestSupport::decodedAudio(cutAudio);
    EXPECT_NEAR(onset(cutAudio), onset(cutVideo), 0.002);
    EXPECT_NEAR(onset(cutAudio), 0.3, 0.002);
    EXPECT_NEAR(audioSound.length, videoSound.length, 576.0 / 44100);
}

// A cut copy states its length so that every reader takes it: eyeD3 measures a file whose info
// tag says "Info" (one bit rate) by the info frame's own bit rate. A copy keeps "Info" only where
// its frames are all of the info frame's bit rate, as encoders write it: the copy of a
// constant-rate file cut at its end does. One whose frames grew at a join, one whose source had
// several bit rates, and one whose frames are too small to hold the tag (104 bytes at 32 kbit/s
// and 22.05 kHz, or at 16 kbit/s and 11.025 kHz) say "Xing", and readers count their frames.
TEST(MP3FrameCutter, EveryReaderTakesACutCopysLengthFromItsInfoFrame)
{
    QTemporaryDir dir;
    struct Case {
        const char* fixture;
        const char* tagCutAtTheEnd;
    };
    const QList<Case> cases = {
        {"cbr.mp3", "Info"}, {"vbr.mp3", "Xing"}, {"mpeg2.mp3", "Xing"}, {"mpeg25.mp3", "Xing"}};
    const QList<std::pair<const char*, TimeRanges>> cutSets{{"end", {{12, 100}}}, {"middle", {{4, 12}}}};
    const QList<Fixture> all = fixtures();
    for (const Case& c : cases) {
        const auto fixture = std::find_if(all.begin(), all.end(),
                                          [&](const Fixture& f) { return qstrcmp(f.name, c.fixture) == 0; });
        ASSERT_NE(fixture, all.end());
        const QString source = mp3Fixture(QStringLiteral("twenty-") + QString::fromLatin1(fixture->name), fixture->encoding,
                                          QStringLiteral("20"));
        for (const auto& cutSet : cutSets) {
            const char* cutName = cutSet.first;
            const TimeRanges& cuts = cutSet.second;
            SCOPED_TRACE(std::string(c.fixture) + ", cut at the " + cutName);
            const QString output = dir.filePath(QString::fromLatin1(cutName) + QString::fromLatin1(c.fixture));
            ASSERT_EQ(errorOf([&] { exportMediaNow(source, output, cuts); }), QStringLiteral("(done)"));
            const QByteArray bytes = TestSupport::readFile(output);
            const auto frames = scanMP3Frames(view(bytes));
            ASSERT_GT(frames.size(), 1u);
            ASSERT_TRUE(frames.front().isInfoHeader);
            const bool saysInfo = bytes.mid(frames.front().offset, frames.front().length).contains("Info");
            if (qstrcmp(cutName, "end") == 0) {
                EXPECT_EQ(saysInfo, qstrcmp(c.tagCutAtTheEnd, "Info") == 0) << "the copy's info frame says "
                                                                             << (saysInfo ? "Info" : "Xing");
            }
            if (saysInfo) {
                for (std::size_t i = 1; i < frames.size(); ++i) {
                    ASSERT_LE(std::abs(qint64(frames[i].length) - qint64(frames.front().length)), 1)
                        << "frame " << i << " is of another bit rate than the \"Info\" frame";
                }
            }
            const double length = TestSupport::decodedAudio(output).length;
            const auto eyed3 = TestSupport::runProcess(
                TestSupport::python3(),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, logging, eyed3\nlogging.disable(logging.CRITICAL)\n"
                                "print(eyed3.load(sys.argv[1]).info.time_secs)\n"),
                 output});
            ASSERT_EQ(eyed3.exitCode, 0) << eyed3.standardError.toStdString();
            EXPECT_NEAR(eyed3.standardOutput.trimmed().toDouble(), length, 0.2) << "eyeD3's length";
            EXPECT_NEAR(TestSupport::ffprobeDuration(output), length, 0.2);
        }
    }
}
