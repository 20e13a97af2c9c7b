// Cuts of encoder output whose key frames are far apart, open groups of pictures, and still
// pictures beside sound: every cut is either applied in every track, the copy decoding cleanly
// and the result naming what went, or refused. Judged by ffprobe's packet hashes and ffmpeg.
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

QStringList lavfi(const QString& source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

QString pictures(int seconds)
{
    return QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds);
}

QString noise(int seconds)
{
    return QStringLiteral("anoisesrc=d=%1:a=0.2:r=16000").arg(seconds);
}

const QStringList kSmallSound = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                 QStringLiteral("24k")};

// x264's defaults: a key frame every 250 pictures (0, 10 and 20 s), B-frames.
QString h264Defaults()
{
    return TestSupport::fixtureMedia(QStringLiteral("keys-10s.mp4"),
                                     lavfi(pictures(30)) + lavfi(noise(30)) +
                                         QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264")} + kSmallSound);
}

// One key frame in 10 s.
QString h264OneKeyFrame()
{
    return TestSupport::fixtureMedia(QStringLiteral("keys-one.mp4"),
                                     lavfi(pictures(10)) + lavfi(noise(10)) +
                                         QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                     QStringLiteral("-g"), QStringLiteral("1000")} +
                                         kSmallSound);
}

// x265's defaults (open groups: every key frame after the first is a clean random access
// picture whose leading pictures refer to the group before), a key frame every 2 s.
QString hevcOpenGroups()
{
    return TestSupport::fixtureMedia(QStringLiteral("hevc-open.mp4"),
                                     lavfi(pictures(13)) + lavfi(noise(13)) +
                                         QStringList{QStringLiteral("-c:v"), QStringLiteral("libx265"),
                                                     QStringLiteral("-x265-params"),
                                                     QStringLiteral("keyint=50:log-level=error")} +
                                         kSmallSound);
}

// x264 with open groups: key frames after the first are I-frames with a recovery point, not IDR
// pictures; their leading pictures refer to the group before.
QString h264OpenGroups()
{
    return TestSupport::fixtureMedia(QStringLiteral("h264-open.mp4"),
                                     lavfi(pictures(12)) + lavfi(noise(12)) +
                                         QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                     QStringLiteral("-x264-params"),
                                                     QStringLiteral("open-gop=1:keyint=50")} +
                                         kSmallSound);
}

// A tiny open-group picture in which x264 reorders no frames: the picture after a key frame
// follows it directly in the file.
QString h264OpenGroupsInOrder()
{
    return TestSupport::fixtureMedia(QStringLiteral("h264-open-in-order.mp4"),
                                     QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=32x24:rate=5:duration=6"),
                                                 QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                 QStringLiteral("-x264-params"),
                                                 QStringLiteral("keyint=5:open-gop=1:bframes=2")});
}

// 300 s of sound with a still-picture track beside it (one picture a minute, every one a key
// frame, so no key-frame table), as chapter pictures and covers are stored.
QString soundWithStillPictures()
{
    return TestSupport::fixtureMedia(
        QStringLiteral("still-pictures.mp4"),
        lavfi(QStringLiteral("anoisesrc=d=300:a=0.2:r=8000")) +
            lavfi(QStringLiteral("color=c=red:size=32x32:rate=1/60:d=300")) +
            QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("8k"),
                        QStringLiteral("-c:v"), QStringLiteral("mjpeg")});
}

// What ffprobe and ffmpeg read of a fixture, read once per test program: fixtures never change.
const QList<Packet>& fixturePackets(const QString& path)
{
    static QHash<QString, QList<Packet>> read;
    if (!read.contains(path)) {
        read.insert(path, probePackets(path));
    }
    return read[path];
}

const QList<DecodedPicture>& fixturePictures(const QString& path)
{
    static QHash<QString, QList<DecodedPicture>> read;
    if (!read.contains(path)) {
        read.insert(path, decodedPictureHashes(path));
    }
    return read[path];
}

struct Shown {
    int stream = 0;
    double sourceStart = 0;
    double sourceEnd = 0;
};

// The source time of every packet the copy shows. The copy keeps the source's order, so each
// packet is the first one after the last match that shows the same picture (the fixtures' test
// pictures each show their own number), or, for sound and for pictures the copy hides, that holds
// the same data. Pictures are told by what they decode to because the copy may change their
// coding after a join (an HEVC random access picture made a broken link, H.264 pictures
// renumbered), and a renumbered packet may then hold the data of another one.
QList<Shown> shownFromSource(const QString& sourcePath, const QList<Packet>& source, const QString& copyPath,
                             const QList<Packet>& copy)
{
    const int video = int(TestSupport::ffprobeStreamTypes(sourcePath).indexOf(QStringLiteral("video")));
    const QList<DecodedPicture>& sourcePictures = fixturePictures(sourcePath);
    const QList<DecodedPicture> copyPictures = decodedPictureHashes(copyPath);
    const auto pictureAt = [](const QList<DecodedPicture>& pictures, double time) {
        const auto found = std::find_if(pictures.begin(), pictures.end(), [&](const DecodedPicture& picture) {
            return std::abs(picture.time - time) < 0.0005;
        });
        return found == pictures.end() ? QByteArray() : found->hash;
    };
    QHash<int, qsizetype> matched; // per stream, index into source of the last match
    QList<Shown> result;
    for (const Packet& packet : copy) {
        const QByteArray picture =
            packet.stream == video && !packet.isHidden ? pictureAt(copyPictures, packet.pts) : QByteArray();
        qsizetype found = -1;
        for (qsizetype j = matched.value(packet.stream, -1) + 1; j < source.size() && found < 0; ++j) {
            const bool same =
                picture.isEmpty() ? source[j].hash == packet.hash : pictureAt(sourcePictures, source[j].pts) == picture;
            found = source[j].stream == packet.stream && same ? j : -1;
        }
        if (found < 0) {
            ADD_FAILURE() << "a packet of stream " << packet.stream << " at " << packet.pts
                          << " is not the source's, or out of order";
            continue;
        }
        matched[packet.stream] = found;
        if (!packet.isHidden) {
            result.append({packet.stream, source[found].pts, source[found].pts + source[found].duration});
        }
    }
    return result;
}

// Exports; gives the export error's message, or nothing when the export reports success, in
// which case every cut must be gone from every track and the result must name it as removed.
std::optional<QString> expectAppliedOrRefused(const QString& source, const TimeRanges& cuts)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    MediaExporter::ExportResult result;
    try {
        result = MediaExporter::exportMediaNow(source, output, cuts);
    } catch (const Platform::Error& error) {
        EXPECT_FALSE(QFileInfo::exists(output));
        return error.message();
    }
    EXPECT_EQ(decodeErrors(output), QByteArray());
    const QList<Packet>& before = fixturePackets(source);
    const QList<Packet> after = probePackets(output);
    for (const Shown& shown : shownFromSource(source, before, output, after)) {
        for (const TimeRange& cut : cuts) {
            // Sound goes in whole frames: a frame may reach into a cut by less than half of it.
            const double middle = (shown.sourceStart + shown.sourceEnd) / 2;
            const bool inside = shown.stream == 0
                                    ? shown.sourceEnd > cut.start + 0.001 && shown.sourceStart < cut.end - 0.001
                                    : middle > cut.start + 0.001 && middle < cut.end - 0.001;
            EXPECT_FALSE(inside) << "stream " << shown.stream << " shows " << shown.sourceStart << " to "
                                 << shown.sourceEnd << " of the cut " << cut.start << " to " << cut.end;
        }
    }
    for (const TimeRange& cut : cuts) {
        const bool named = std::any_of(result.removed.begin(), result.removed.end(), [&](const TimeRange& removed) {
            return removed.start <= cut.start + 0.001 && removed.end >= cut.end - 0.001;
        });
        EXPECT_TRUE(named) << "the cut " << cut.start << " to " << cut.end << " is not among the removed ranges";
    }
    // What was removed is gone from the copy's length too.
    double removedLength = 0;
    for (const TimeRange& removed : result.removed) {
        removedLength += removed.end - removed.start;
    }
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), TestSupport::ffprobeDuration(source) - removedLength, 0.15);
    return std::nullopt;
}

struct Case {
    const char* name;
    QString source;
    TimeRanges cuts;
    bool refused;
};

// Each case is applied or refused as it says; a refusal names the key frame it lacks.
void expectEachAppliedOrRefused(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> refusal = expectAppliedOrRefused(c.source, c.cuts);
        EXPECT_EQ(refusal.has_value(), c.refused) << (refusal ? refusal->toStdString() : std::string("applied"));
        if (refusal) {
            EXPECT_TRUE(refusal->contains(QStringLiteral("key frame"))) << refusal->toStdString();
        }
    }
}

} // namespace

TEST(MP4CutEntryPoints, EveryCutIsAppliedInEveryTrackOrRefused)
{
    expectEachAppliedOrRefused({
        // The piece after the cut has no key frame before the file ends: it goes with the cut.
        {"key frames 10 s apart, cut 22-27", h264Defaults(), {{22, 27}}, false},
        // The pieces after both cuts resume on the key frame at 20 s.
        {"key frames 10 s apart, cuts 12-15 and 17-19", h264Defaults(), {{12, 15}, {17, 19}}, false},
        {"key frames 10 s apart, cut 3-12", h264Defaults(), {{3, 12}}, false},
        {"one key frame, cut 1.3-4", h264OneKeyFrame(), {{1.3, 4.0}}, false},
        {"one key frame, cut 0-4", h264OneKeyFrame(), {{0, 4.0}}, true},
    });
}

TEST(MP4CutEntryPoints, EveryCutOfAnHEVCVideoWithOpenGroupsIsAppliedInEveryTrack)
{
    expectEachAppliedOrRefused({
        {"cut 3-6", hevcOpenGroups(), {{3, 6}}, false},
        {"cut 5-9", hevcOpenGroups(), {{5, 9}}, false},
        {"cut 8.5-10", hevcOpenGroups(), {{8.5, 10}}, false},
    });
}

// The pieces after the cuts resume on the next I-frame, its leading pictures left out.
TEST(MP4CutEntryPoints, EveryCutOfAnH264VideoWithOpenGroupsIsAppliedInEveryTrack)
{
    expectEachAppliedOrRefused({
        {"cut 5.3-9.7", h264OpenGroups(), {{5.3, 9.7}}, false},
        {"cut 0-1", h264OpenGroups(), {{0, 1}}, false},
        // The copy's first picture made an IDR picture, the next one's header changed too.
        {"in order, cuts 0-0.5 and 2-3", h264OpenGroupsInOrder(), {{0, 0.5}, {2, 3}}, false},
    });
}

TEST(MP4CutEntryPoints, ResumingOnALaterKeyFrameIsReportedAsRemoved)
{
    QTemporaryDir dir;
    const TimeRanges cuts = {{12, 15}, {17, 19}};
    const auto result = MediaExporter::exportMediaNow(h264Defaults(), dir.filePath(QStringLiteral("cut.mp4")), cuts);
    const TimeRanges extra = MediaExporter::removedBeyondCuts(result, cuts);
    // The frame before the first cut goes too (it needs a picture of the part cut out), and is told
    // in hundredths so that it does not read as nothing.
    ASSERT_EQ(extra.size(), 3);
    EXPECT_NEAR(extra[0].start, 11.96, 0.005);
    EXPECT_NEAR(extra[0].end, 12, 0.005);
    EXPECT_NEAR(extra[1].start, 15, 0.05);
    EXPECT_NEAR(extra[1].end, 17, 0.05);
    EXPECT_NEAR(extra[2].start, 19, 0.05);
    EXPECT_NEAR(extra[2].end, 20, 0.05);
    EXPECT_EQ(MediaExporter::removedBeyondCutsText(result, cuts),
              QStringLiteral("Also removed 11.96–12.00 s so that the video stops before the cut on a frame that needs "
                             "nothing of the part cut out. Also removed 15.0–17.0 s, 19.0–20.0 s so that the video "
                             "resumes on a key frame."));
}

TEST(MP4CutEntryPoints, ATailWithoutAKeyFrameGoesWithTheCutBeforeItAndIsReported)
{
    // 30 s whose last key frame is at 28.8 s: after a cut ending at 29 s the video cannot resume.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("late-key.mp4"));
    const auto made = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-v"), QStringLiteral("error")} + lavfi(pictures(30)) + lavfi(noise(30)) +
            QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("1000"),
                        QStringLiteral("-force_key_frames"), QStringLiteral("0,10,20,28.8")} +
            kSmallSound + QStringList{source});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const TimeRanges cuts = {{20.04, 29.0}};
    EXPECT_EQ(expectAppliedOrRefused(source, cuts), std::nullopt);

    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    const auto result = MediaExporter::exportMediaNow(source, output, cuts);
    ASSERT_EQ(result.removed.size(), 1);
    EXPECT_NEAR(result.removed[0].start, 20.04, 0.05);
    EXPECT_NEAR(result.removed[0].end, 30, 0.05);
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), 20.04, 0.1);
    EXPECT_EQ(MediaExporter::removedBeyondCutsText(result, cuts),
              QStringLiteral("Also removed 29.0–30.0 s, the end of the file: the video has no key frame after the cut "
                             "to resume on."));
}

TEST(MP4CutEntryPoints, AStillPictureTrackDoesNotMoveTheCutsOfTheSound)
{
    struct Case {
        TimeRange cut;
        double duration;
    };
    for (const Case& c : {Case{{100, 130}, 270}, Case{{70, 80}, 290}}) {
        SCOPED_TRACE(c.cut.start);
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("cut.mp4"));
        const auto result = MediaExporter::exportMediaNow(soundWithStillPictures(), output, {c.cut});
        ASSERT_EQ(result.removed.size(), 1);
        EXPECT_NEAR(result.removed[0].start, c.cut.start, 0.2);
        EXPECT_NEAR(result.removed[0].end, c.cut.end, 0.2);
        EXPECT_EQ(decodeErrors(output), QByteArray());
        // The sound is cut exactly, and keeps every frame outside the cut.
        const QList<Packet>& before = fixturePackets(soundWithStillPictures());
        const QList<Packet> after = probePackets(output);
        int keptOutside = 0;
        int outside = 0;
        for (const Packet& packet : before) {
            const double middle = packet.pts + packet.duration / 2;
            outside += packet.stream == 0 && !(middle > c.cut.start && middle < c.cut.end) ? 1 : 0;
        }
        for (const Shown& shown : shownFromSource(soundWithStillPictures(), before, output, after)) {
            const double middle = (shown.sourceStart + shown.sourceEnd) / 2;
            if (shown.stream == 0) {
                EXPECT_FALSE(middle > c.cut.start + 0.2 && middle < c.cut.end - 0.2) << middle;
                ++keptOutside;
            }
        }
        EXPECT_NEAR(keptOutside, outside, 2);
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), c.duration, 0.3);
    }
}

// A cut that runs to the end of the file, or past it, leaves a video whose end may come a moment
// before the cut; that is told as where the video ends, never as a resume on a key frame, which
// nothing after such a cut does.
TEST(MP4CutEntryPoints, AVideoCutToItsEndIsToldWhereItEnds)
{
    for (const TimeRange cut : {TimeRange{25.3, 30}, TimeRange{25.3, 40}}) {
        SCOPED_TRACE(cut.end);
        QTemporaryDir dir;
        const auto result =
            MediaExporter::exportMediaNow(h264Defaults(), dir.filePath(QStringLiteral("cut.mp4")), {cut});
        const QString told = MediaExporter::removedBeyondCutsText(result, {cut});
        ASSERT_EQ(result.removed.size(), 1);
        EXPECT_NEAR(result.removed[0].end, 30, 0.05);
        // x264's pictures before the cut may need a later one: the video then ends a frame or a
        // few before the cut.
        EXPECT_FALSE(told.contains(QStringLiteral("resume"))) << told.toStdString();
        EXPECT_TRUE(told.isEmpty() ||
                    told.endsWith(QStringLiteral(" so that the video ends on a frame that needs nothing of the part "
                                                 "cut out.")))
            << told.toStdString();
    }
}
