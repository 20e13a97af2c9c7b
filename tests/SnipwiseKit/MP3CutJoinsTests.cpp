// Cuts of MP3 files made by the lame encoder as people make them, with its bit reservoir: a
// frame's sound data may begin in the frames before it, so the frames after a join point back
// into frames the cut left out. ffmpeg decodes the copy, and its samples around each join are
// compared with the source's samples at the same times.
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

struct Encoding {
    const char* id; // of the test case
    const char* file;
    const char* lameArguments;
};

void PrintTo(const Encoding& encoding, std::ostream* stream)
{
    *stream << "lame " << encoding.lameArguments;
}

// lame keeps its bit reservoir on at every setting; 22.05 kHz is MPEG-2, 11.025 kHz MPEG-2.5.
const Encoding kEncodings[] = {
    {"Cbr128JointStereo", "cbr.mp3", "-b 128"},
    {"Cbr96WithFrameChecksums", "cbr-protected.mp3", "-p -b 96"},
    {"VbrWithFrameChecksums", "vbr-protected.mp3", "-p -V 5"},
    {"VbrStereo", "vbr.mp3", "-V 2"},
    {"VbrMono", "vbr-mono.mp3", "-m m -V 5"},
    {"Mpeg2CbrMonoAt22kHz", "mpeg2-cbr-mono.mp3", "--resample 22.05 -m m -b 64"},
    {"Mpeg2VbrStereoAt22kHz", "mpeg2-vbr.mp3", "--resample 22.05 -V 4"},
    {"Mpeg25VbrMonoAt11kHz", "mpeg25-vbr-mono.mp3", "--resample 11.025 -m m -V 6"},
};

// 4 s of speech-like sound peaking near a tenth of full scale (a murmuring tone with hiss, the
// two channels different), silent from 1.35 to 1.62 s and from 2.2 to 2.34 s.
QString speechLikeWave(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    const QString voice = QStringLiteral("if(between(t\\,1.35\\,1.62)+between(t\\,2.2\\,2.34)\\,0\\,"
                                         "%1*sin(2*PI*%2*t)*(0.55+0.45*sin(2*PI*3*t))+0.02*sin(2*PI*1330*t)"
                                         "+0.03*(random(%3)-0.5))");
    const QString source = QStringLiteral("aevalsrc=%1|%2:s=44100:d=4")
                               .arg(voice.arg(QStringLiteral("0.08"), QStringLiteral("220"), QStringLiteral("0")),
                                    voice.arg(QStringLiteral("0.06"), QStringLiteral("330"), QStringLiteral("1")));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source, path});
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

QString encodedWithLame(const QTemporaryDir& dir, const QString& wave, const Encoding& encoding)
{
    const QString path = dir.filePath(QString::fromLatin1(encoding.file));
    QStringList arguments{QStringLiteral("--quiet")};
    arguments << QString::fromLatin1(encoding.lameArguments).split(QLatin1Char(' ')) << wave << path;
    const auto made = TestSupport::runProcess(QStringLiteral("lame"), arguments);
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

// mp3val's findings but its note that lame's files carry no tag.
QStringList mp3valProblems(const QString& path)
{
    QStringList problems = TestSupport::mp3valProblems(path);
    problems.removeIf([](const QString& line) { return line.contains(QStringLiteral("No supported tags")); });
    return problems;
}

// A file's sound as ffmpeg plays it (gapless fields honoured), 16-bit samples per channel.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<qint16> samples; // interleaved

    qint64 length() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
    int at(qint64 n, int channel) const { return samples[std::size_t(n * channels + channel)]; }
    // The loudest sample of any channel in [from, to), as far as the sound reaches.
    int peak(qint64 from, qint64 to) const
    {
        int loudest = 0;
        for (qint64 n = std::max<qint64>(0, from); n < std::min(to, length()); ++n) {
            for (int c = 0; c < channels; ++c) {
                loudest = std::max(loudest, std::abs(at(n, c)));
            }
        }
        return loudest;
    }
};

Sound decoded(const QString& path)
{
    Sound sound;
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=sample_rate,channels"), QStringLiteral("-of"),
         QStringLiteral("json"), path});
    const QJsonObject stream = QJsonDocument::fromJson(probed.standardOutput)[QStringLiteral("streams")][0].toObject();
    sound.rate = stream[QStringLiteral("sample_rate")].toString().toInt();
    sound.channels = stream[QStringLiteral("channels")].toInt();
    const auto pcm = TestSupport::runProcess(QStringLiteral("ffmpeg"),
                                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    EXPECT_EQ(pcm.exitCode, 0) << pcm.standardError.toStdString();
    sound.samples.resize(std::size_t(pcm.standardOutput.size() / 2));
    std::memcpy(sound.samples.data(), pcm.standardOutput.constData(), sound.samples.size() * 2);
    return sound;
}

// A run of frames that follow each other in the source and in the copy: where it starts in the
// copy's sound and in the source's, in samples.
struct Piece {
    qint64 copyStart = 0;
    qint64 sourceStart = 0;
};

// The copy's pieces, from ffprobe's packets of both files: the copy holds the source's frames
// whose middle lies in a kept range (a range from the start or to the end taking the frames of
// the encoder's delay or padding too), after any frames it starts with only to be skipped.
std::vector<Piece> piecesOf(const QString& source, const QString& copy, const TimeRanges& kept)
{
    const TestSupport::DecodedAudio sourceAudio = TestSupport::decodedAudio(source);
    const TestSupport::DecodedAudio copyAudio = TestSupport::decodedAudio(copy);
    const QList<Packet> sourcePackets = probePackets(source);
    const QList<Packet> copyPackets = probePackets(copy);
    std::vector<qsizetype> keptFrames;
    for (qsizetype i = 0; i < sourcePackets.size(); ++i) {
        const double middle = sourcePackets[i].pts - sourceAudio.startTime + sourcePackets[i].duration / 2;
        for (const TimeRange& range : kept) {
            if ((range.start <= 0 || range.start <= middle) &&
                (range.end >= sourceAudio.length || middle < range.end)) {
                keptFrames.push_back(i);
            }
        }
    }
    const qsizetype skipped = copyPackets.size() - qsizetype(keptFrames.size());
    EXPECT_GE(skipped, 0) << "the copy lacks frames";
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k < keptFrames.size() && skipped >= 0; ++k) {
        if (k > 0 && keptFrames[k] == keptFrames[k - 1] + 1) {
            continue;
        }
        const double copyTime = copyPackets[skipped + qsizetype(k)].pts - copyAudio.startTime;
        const double sourceTime = sourcePackets[keptFrames[k]].pts - sourceAudio.startTime;
        pieces.push_back(
            {std::llround(copyTime * copyAudio.sampleRate), std::llround(sourceTime * sourceAudio.sampleRate)});
    }
    return pieces;
}

// How far into [from, to) the sound first reaches `threshold`, in samples.
std::optional<qint64> onset(const Sound& sound, qint64 from, qint64 to, int threshold)
{
    for (qint64 n = std::max<qint64>(0, from); n < std::min(to, sound.length()); ++n) {
        for (int c = 0; c < sound.channels; ++c) {
            if (std::abs(sound.at(n, c)) >= threshold) {
                return n - from;
            }
        }
    }
    return std::nullopt;
}

// The largest difference between the copy's samples in [from, to) and the source's `offset` on.
int largestDifference(const Sound& copy, const Sound& source, qint64 from, qint64 to, qint64 offset)
{
    int largest = 0;
    for (qint64 n = from; n < std::min(to, copy.length()) && n + offset < source.length(); ++n) {
        for (int c = 0; c < copy.channels; ++c) {
            largest = std::max(largest, std::abs(copy.at(n, c) - source.at(n + offset, c)));
        }
    }
    return largest;
}

// Where piece p starts in the copy, and how far the source's samples are from the copy's there.
qint64 startOf(const std::vector<Piece>& pieces, std::size_t p)
{
    return std::max<qint64>(0, pieces[p].copyStart);
}

qint64 offsetOf(const std::vector<Piece>& pieces, std::size_t p)
{
    return pieces[p].sourceStart - pieces[p].copyStart;
}

// At a join the copy's first granule overlaps the last granule before the join, two sounds that
// the encoder never made to meet: their sum passes the louder one's peak by up to some 15 % (a
// tone at 96 kbit/s, noise at 320 kbit/s). What frames decode from other frames' bytes is
// louder by far (up to full scale from a source that peaks at a tenth of it).
constexpr double kOverlapAllowance = 1.25;

// The loudest sample of the source within `window` on each side of the start of piece p, each
// side within its own piece; the copy's there must not be louder (but for the overlap at a join).
void expectNothingLouderThanTheSourceAround(const Sound& source, const Sound& copy, const std::vector<Piece>& pieces,
                                            std::size_t p, qint64 window)
{
    const qint64 at = startOf(pieces, p);
    const qint64 end = std::min(at + window, p + 1 < pieces.size() ? startOf(pieces, p + 1) : copy.length());
    int localPeak = source.peak(at + offsetOf(pieces, p), end + offsetOf(pieces, p));
    qint64 begin = at;
    if (p > 0) {
        begin = std::max(at - window, startOf(pieces, p - 1));
        localPeak = std::max(localPeak, source.peak(begin + offsetOf(pieces, p - 1), at + offsetOf(pieces, p - 1)));
    }
    ASSERT_GT(localPeak, 1000) << "the source is silent here";
    EXPECT_LE(copy.peak(begin, end), localPeak * (p > 0 ? kOverlapAllowance : 1.0));
}

// A cut from the start and two joins: one from quiet into quiet followed by a sound, one within
// the sound. Around each, no sample of the copy is louder than the source's loudest nearby (the
// frames after a join decoded from other frames' bytes burst out at several times that), the
// sound begins when the source's does (where the frames after a cut lack their data, a decoder
// plays silence for a frame or two), and past the two granules that overlap at a join the copy's
// samples are the source's. A copy that starts after a cut has the source's very samples from
// its first where gapless fields let it begin with frames that are decoded and skipped; without
// them its first granule has nothing before it to overlap, as at a join.
void expectEachJoinAndACutFromTheStartToDecodeToTheSourcesSound(const Encoding& encoding, bool gapless)
{
    QTemporaryDir dir;
    const QString wave = speechLikeWave(dir);
    struct Boundary {
        const char* name;
        bool checkOnset;
    };
    const Boundary boundaries[] = {
        {"cut from the start at 0.6 s", true},
        {"join from quiet at 1.5 s into quiet before a sound at 2.34 s", true},
        {"join within the sound, 2.8 s to 3.1 s", false},
    };
    const QString source = encodedWithLame(dir, wave, encoding);
    // A player drops the encoder's delay where the source states it.
    ASSERT_EQ(TestSupport::decodedAudio(source).startTime > 0, gapless) << "gapless fields in the source";
    const Sound before = decoded(source);
    ASSERT_GT(before.rate, 0);
    // Without gapless fields a player plays the encoder's and the decoder's delay (576 and 529
    // samples) before the sound, so the cuts come that much later to meet the sound where they do
    // in a file that states them.
    const double delay = gapless ? 0 : 1105.0 / before.rate;
    TimeRanges cuts;
    for (const TimeRange& cut : {TimeRange{0, 0.6}, TimeRange{1.5, 2.25}, TimeRange{2.8, 3.1}}) {
        cuts.append({cut.start > 0 ? cut.start + delay : 0, cut.end + delay});
    }
    const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
    ASSERT_NO_THROW(MediaExporter::exportMediaNow(source, copy, cuts));
    EXPECT_EQ(decodeErrors(copy), QByteArray());
    // A copy whose frames before its joins grew to carry what the frames after them read has
    // frames of several sizes, as a VBR file has, and an info frame that says so, also where the
    // source has none.
    EXPECT_EQ(mp3valProblems(copy), QStringList());
    const Sound after = decoded(copy);
    ASSERT_EQ(after.rate, before.rate);
    ASSERT_EQ(after.channels, before.channels);
    const TimeRanges kept =
        MediaExporter::keptRanges(MediaExporter::normalizedRanges(cuts), double(before.length()) / before.rate);
    const std::vector<Piece> pieces = piecesOf(source, copy, kept);
    ASSERT_EQ(pieces.size(), std::size(boundaries));

    const qint64 frame = before.rate >= 32000 ? 1152 : 576;
    const qint64 window = std::max<qint64>(before.rate * 15 / 100, 3 * frame); // 150 ms or three frames
    const qint64 splice = 3 * 576;                                             // three granules
    const qint64 twoMilliseconds = before.rate / 500;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        SCOPED_TRACE(boundaries[p].name);
        const qint64 at = startOf(pieces, p);
        const qint64 offset = offsetOf(pieces, p);
        expectNothingLouderThanTheSourceAround(before, after, pieces, p, window);
        if (boundaries[p].checkOnset) {
            const qint64 reach = before.rate / 4;
            const int threshold = before.peak(at + offset, at + offset + reach) / 2;
            const std::optional<qint64> expected = onset(before, at + offset, at + offset + reach, threshold);
            const std::optional<qint64> heard = onset(after, at, at + reach, threshold);
            ASSERT_TRUE(expected.has_value());
            ASSERT_TRUE(heard.has_value()) << "no sound after the join";
            EXPECT_NEAR(double(*heard), double(*expected), double(twoMilliseconds));
        }
        // Up to the next join, whose frame before it decodes as in the source as well.
        const qint64 sameFrom = p == 0 && gapless ? at : at + splice;
        const qint64 sameTo = p + 1 < pieces.size() ? pieces[p + 1].copyStart : after.length();
        EXPECT_LE(largestDifference(after, before, sameFrom, sameTo, offset), 1);
    }
}

// 30 s that open with 3 s of loud noise and go on as quiet speech-like sound: an encoder that
// varies its bit rate spends several times the bytes on a second of the opening, so a length
// guessed from the first frames' bit rate is far from the real one.
QString loudOpeningThenSpeech(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("opening.wav"));
    const QString sound = QStringLiteral("if(lt(t\\,3)\\,0.4*(random(%1)-0.5)\\,"
                                         "0.08*sin(2*PI*%2*t)*(0.55+0.45*sin(2*PI*3*t))+0.01*(random(%1)-0.5))");
    const QString source = QStringLiteral("aevalsrc=%1|%2:s=44100:d=30")
                               .arg(sound.arg(QStringLiteral("0"), QStringLiteral("220")),
                                    sound.arg(QStringLiteral("1"), QStringLiteral("330")));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source, path});
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    return path;
}

// Players that do not read a whole file take its length from its info frame, or else guess it
// from the bit rate of its first frames. Qt Multimedia's GStreamer backend (the chapter editor's
// player) must read the length a full decode plays, and ffprobe (which counts whole frames,
// gapless fields aside) the length of the frames it reads from the whole file: for a cut from the
// start (where a carrier frame may follow the info frame) and for many joins (each of whose
// frames before it may grow). GStreamer takes the info frame for the stream's first frame only
// where it agrees with the frames after it, frame checksums included.
void expectPlayersToReadTheCopysLength(const Encoding& encoding)
{
    QTemporaryDir dir;
    const QString source = encodedWithLame(dir, loudOpeningThenSpeech(dir), encoding);
    TimeRanges manyJoins;
    for (double start = 5; start < 28; start += 2.5) {
        manyJoins.append({start, start + 0.4});
    }
    const struct {
        const char* name;
        TimeRanges cuts;
    } cases[] = {{"cut from the start", {{0, 1.5}}}, {"ten joins", manyJoins}};
    for (const auto& cut : cases) {
        SCOPED_TRACE(cut.name);
        const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
        ASSERT_NO_THROW(MediaExporter::exportMediaNow(source, copy, cut.cuts));
        const double played = TestSupport::decodedAudio(copy).length;
        double removed = 0;
        for (const TimeRange& range : cut.cuts) {
            removed += range.end - range.start;
        }
        ASSERT_NEAR(played, 30 - removed, 0.3) << "frames are kept by their middle";
        double framesLength = 0;
        for (const Packet& packet : probePackets(copy)) {
            framesLength += packet.duration;
        }
        EXPECT_NEAR(gstreamerDuration(copy), played, 0.05);
        EXPECT_NEAR(TestSupport::ffprobeDuration(copy), framesLength, 0.01);
        EXPECT_EQ(mp3valProblems(copy), QStringList());
    }
}

} // namespace

class MP3CutOfLameFile : public testing::TestWithParam<Encoding> {};

TEST_P(MP3CutOfLameFile, EachJoinAndACutFromTheStartDecodeToTheSourcesSound)
{
    expectEachJoinAndACutFromTheStartToDecodeToTheSourcesSound(GetParam(), true);
}

// The LAME tag's own checksum covers the info frame's bytes before it, so it covers fewer bytes
// where the side information before the tag is shorter. lame's own files in every layout pass
// the judge, and so must the copies' info frames.
TEST_P(MP3CutOfLameFile, TheInfoTagsChecksumCoversItsFrameUpToTheChecksum)
{
    QTemporaryDir dir;
    const QString source = encodedWithLame(dir, speechLikeWave(dir), GetParam());
    ASSERT_EQ(TestSupport::gaplessChecksums(source), QByteArray("tag music"));
    for (const TimeRanges& cuts : {TimeRanges{{1.0, 2.0}}, TimeRanges{{0, 0.5}, {3.5, 10}}}) {
        const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
        ASSERT_NO_THROW(MediaExporter::exportMediaNow(source, copy, cuts));
        EXPECT_EQ(TestSupport::gaplessChecksums(copy), QByteArray("tag music"));
    }
}

TEST_P(MP3CutOfLameFile, PlayersReadTheCopysLengthAsAFullDecodePlaysIt)
{
    expectPlayersToReadTheCopysLength(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, MP3CutOfLameFile, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding>& info) { return std::string(info.param.id); });

// Files without lame's info tag, asked for (-t) or where its frames are too small to hold one
// (MPEG-2.5 at 8 kHz and 8 kbit/s, whose frame's data also starts some frames before it; MPEG-2
// at 32 kbit/s, which lame picks for mono at that rate).
const Encoding kEncodingsWithoutInfoTag[] = {
    {"VbrStereoWithoutTag", "vbr-untagged.mp3", "-t -V 2"},
    {"Mpeg25CbrMonoAt8kHzAnd8kbps", "mpeg25-8k.mp3", "--resample 8 -m m -b 8"},
    {"Mpeg2CbrMonoAt32kbps", "mpeg2-32k.mp3", "-b 32 -m m"},
};

class MP3CutOfLameFileWithoutInfoTag : public testing::TestWithParam<Encoding> {};

TEST_P(MP3CutOfLameFileWithoutInfoTag, EachJoinAndACutFromTheStartDecodeToTheSourcesSound)
{
    expectEachJoinAndACutFromTheStartToDecodeToTheSourcesSound(GetParam(), false);
}

TEST_P(MP3CutOfLameFileWithoutInfoTag, PlayersReadTheCopysLengthAsAFullDecodePlaysIt)
{
    expectPlayersToReadTheCopysLength(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, MP3CutOfLameFileWithoutInfoTag, testing::ValuesIn(kEncodingsWithoutInfoTag),
                         [](const testing::TestParamInfo<Encoding>& info) { return std::string(info.param.id); });

// Loud noise at lame's highest bit rate: the frame before a join is often full of its own data,
// so that not even the largest frame holds it and what the frames after the join point back to.
// That frame then loses its last granule or two, a moment of quiet before the join, rather than
// the frames after the join decoding noise: every other frame still sounds as in the source.
TEST(MP3FrameCutter, AFrameTooFullForTheReservoirFallsQuietBeforeTheJoinRatherThanNoiseAfterIt)
{
    QTemporaryDir dir;
    const QString wave = dir.filePath(QStringLiteral("noise.wav"));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("aevalsrc=0.5*(random(0)-0.5)*(1+sin(2*PI*2*t))|0.5*(random(1)-0.5)*(1+cos(2*PI*2*t))"
                        ":s=44100:d=4"),
         wave});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const Encoding encoding{"Cbr320Stereo", "loud.mp3", "-b 320"};
    const QString source = encodedWithLame(dir, wave, encoding);
    const QString copy = dir.filePath(QStringLiteral("copy.mp3"));
    TimeRanges cuts;
    for (double start = 0.4; start < 3.5; start += 0.5) {
        cuts.append({start, start + 0.1});
    }
    ASSERT_NO_THROW(MediaExporter::exportMediaNow(source, copy, cuts));
    EXPECT_EQ(decodeErrors(copy), QByteArray());
    EXPECT_EQ(TestSupport::gaplessChecksums(copy), QByteArray("tag music"));
    const Sound before = decoded(source);
    const Sound after = decoded(copy);
    const TimeRanges kept =
        MediaExporter::keptRanges(MediaExporter::normalizedRanges(cuts), double(before.length()) / before.rate);
    const std::vector<Piece> pieces = piecesOf(source, copy, kept);
    ASSERT_EQ(pieces.size(), std::size_t(kept.size()));
    const qint64 frame = 1152;
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        SCOPED_TRACE("join " + std::to_string(p));
        expectNothingLouderThanTheSourceAround(before, after, pieces, p, before.rate * 15 / 100);
        // Past the granules that overlap at the join, up to the frame before the next join.
        const qint64 at = startOf(pieces, p);
        const qint64 nextJoin = p + 1 < pieces.size() ? startOf(pieces, p + 1) : after.length();
        EXPECT_LE(largestDifference(after, before, at + 3 * 576, nextJoin - frame, offsetOf(pieces, p)), 1);
    }
}
