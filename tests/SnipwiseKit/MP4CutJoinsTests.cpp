// Cuts of encoder output whose key frames after the first are no fresh start: x265's clean random
// access pictures and x264's open-group I-frames, whose leading pictures refer to the group
// before them, and the recovery points of x264's intra refresh, from which a wave of refreshed
// columns sweeps the picture. The copy must decode cleanly, and the pictures after each join must
// be the source's pictures at those times: the fixtures' brightness steps once a second, so every
// decoded picture tells where it came from.
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

constexpr double kStep = 6;  // brightness added per second of the source
constexpr double kBase = 16; // brightness of the first second
constexpr double kFrame = 0.04;

// A moving texture (so that the encoder uses reordered frames and leading pictures) whose
// average brightness is kBase + kStep × the whole second plus a constant, and a tone beside it,
// coded with the given video arguments; made once per build in its fixture cache.
QString steppedPictures(const QString& name, int seconds, const QStringList& videoCoding)
{
    const QString picture =
        QStringLiteral("color=c=black:s=64x48:r=25:d=%1,geq=lum='%2+%3*floor(T)+24*mod(X+2*N\\,8)/8+8*mod(Y+N\\,4)/4'"
                       ":cb=128:cr=128")
            .arg(seconds)
            .arg(kBase)
            .arg(kStep);
    return TestSupport::fixtureMedia(
        name,
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), picture, QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=f=440:r=16000:d=%1").arg(seconds)} +
            videoCoding +
            QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("24k")});
}

QString openGroupsHEVC(int seconds, int keyInterval, int slices = 1)
{
    return steppedPictures(
        QStringLiteral("hevc-open-groups-%1.mp4").arg(slices), seconds,
        {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"),
         QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:open-gop=1:bframes=3:b-adapt=0:slices=%2:log-level=error")
             .arg(keyInterval)
             .arg(slices)});
}

// x264 with a key frame every keyInterval pictures, the given further settings and profile.
QString h264(const QString& name, int seconds, int keyInterval, const QString& settings,
             const QString& profile = QStringLiteral("high"))
{
    return steppedPictures(name, seconds,
                           {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-profile:v"), profile,
                            QStringLiteral("-x264-params"),
                            QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:%2").arg(keyInterval).arg(settings)});
}

struct Picture {
    double time = 0;
    double brightness = 0;
};

// Every picture the file shows, with its average brightness.
QList<Picture> decodedPictures(const QString& path)
{
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("movie=%1,signalstats").arg(path), QStringLiteral("-show_entries"),
         QStringLiteral("frame=pts_time:frame_tags=lavfi.signalstats.YAVG"), QStringLiteral("-of"),
         QStringLiteral("csv=p=0")});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QList<Picture> pictures;
    for (const QString& line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() == 2) {
            pictures.append({fields[0].toDouble(), fields[1].toDouble()});
        }
    }
    return pictures;
}

// The brightness a picture of the source second holds, less the texture's constant share, which
// the first picture of the source tells.
void expectSourcePictures(const QList<Picture>& original, const QString& copy, const TimeRanges& removed)
{
    ASSERT_FALSE(original.isEmpty());
    const double texture = original.front().brightness - kBase;
    const QList<Picture> shown = decodedPictures(copy);
    ASSERT_FALSE(shown.isEmpty());
    int wrong = 0;
    int judged = 0;
    for (const Picture& picture : shown) {
        const double time = TestSupport::sourceTimeAfterCuts(picture.time, removed);
        const double second = std::floor(time + 1e-6);
        // A picture next to a step of the source may be either side of it after rounding.
        if (time - second < kFrame / 2 || second + 1 - time < kFrame / 2) {
            continue;
        }
        ++judged;
        const double expected = kBase + kStep * second + texture;
        if (std::abs(picture.brightness - expected) > kStep / 3 && ++wrong <= 5) {
            ADD_FAILURE() << "the picture at " << picture.time << " s of the copy has brightness " << picture.brightness
                          << ", the source's at " << time << " s has " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(judged, shown.size() / 2);
}

// The seconds of pictures a file shows by its packets, and where the last of them ends.
struct ShownVideo {
    double seconds = 0;
    double end = 0;
};

ShownVideo shownVideo(const QList<Packet>& packets)
{
    ShownVideo shown;
    for (const Packet& packet : packets) {
        if (packet.stream == 0 && !packet.isHidden) {
            shown.seconds += packet.duration;
            shown.end = std::max(shown.end, packet.pts + packet.duration);
        }
    }
    return shown;
}

double lengthOf(const TimeRanges& ranges)
{
    double length = 0;
    for (const TimeRange& range : ranges) {
        length += range.end - range.start;
    }
    return length;
}

} // namespace

TEST(MP4CutHEVCJoins, PicturesAfterEveryJoinAreTheSourcesAndDecodeCleanly)
{
    QTemporaryDir dir;
    const QString source = openGroupsHEVC(24, 50); // key frames every 2 s
    const QList<Picture> original = decodedPictures(source);
    struct Case {
        const char* name;
        TimeRanges cuts;
    };
    const QList<Case> cases = {
        {"one cut", {{5, 7}}},
        {"a cut inside a group", {{5.3, 6.5}}},
        {"two cuts", {{5, 7}, {13, 16.5}}},
        {"overlapping cuts", {{3, 6}, {5, 9}, {8.5, 10}}},
        {"adjacent cuts", {{2, 4}, {4, 6}, {6, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = dir.filePath(QStringLiteral("cut.mp4"));
        const auto result = MediaExporter::exportMediaNow(source, output, c.cuts);
        EXPECT_EQ(decodeErrors(output), QByteArray());
        expectSourcePictures(original, output, result.removed);
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), 24 - lengthOf(result.removed), 0.15);
    }
}

// A picture coded in several slices carries its coding unit type in every slice, and a decoder
// refuses a picture whose slices disagree: each slice of the entry picture is rewritten.
TEST(MP4CutHEVCJoins, AnEntryPictureInSeveralSlicesDecodesCleanly)
{
    QTemporaryDir dir;
    const QString source = openGroupsHEVC(12, 50, 2); // key frames every 2 s
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    const auto result = MediaExporter::exportMediaNow(source, output, {{3, 5}});
    EXPECT_EQ(decodeErrors(output), QByteArray());
    ASSERT_EQ(result.removed.size(), 1);
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), 12 - (result.removed[0].end - result.removed[0].start), 0.15);
}

namespace {

// Exports the source without the cuts; the export's refusal fails the test.
std::optional<MediaExporter::ExportResult> exportCut(const QString& source, const QString& output,
                                                     const TimeRanges& cuts)
{
    try {
        return MediaExporter::exportMediaNow(source, output, cuts);
    } catch (const Platform::Error& error) {
        ADD_FAILURE() << error.message().toStdString();
        return std::nullopt;
    }
}

// A copy of a source without a list of cuts, and what the export says it removed.
struct Copy {
    TimeRanges cuts;
    QString path;
    MediaExporter::ExportResult result;
    std::string trace; // names the cuts for a failure message
};

// Exports the source without each list of cuts in turn, into files of their own in `dir`: every
// copy made, each checked to decode cleanly and to show the source's pictures (`original`, the
// source's decoded pictures) wherever it shows the source.
QList<Copy> copiesWithout(const QString& source, const QList<DecodedPicture>& original,
                          const QList<TimeRanges>& cutLists, const QTemporaryDir& dir)
{
    QList<Copy> copies;
    for (const TimeRanges& cuts : cutLists) {
        Copy copy{cuts,
                  dir.filePath(QStringLiteral("cut-%1.mp4").arg(copies.size())),
                  {},
                  (::testing::Message() << "cuts from " << cuts.front().start << " to " << cuts.front().end << ", "
                                        << cuts.size() << " in all")
                      .GetString()};
        SCOPED_TRACE(copy.trace);
        if (const auto exported = exportCut(source, copy.path, cuts)) {
            EXPECT_EQ(decodeErrors(copy.path).toStdString(), "");
            TestSupport::expectTheSourcesPictures(original, copy.path, exported->removed);
            copy.result = *exported;
            copies.append(copy);
        }
    }
    return copies;
}

// Cuts an x264 video with a key frame every 2 s (open groups: every key frame after the first an
// I-frame with a recovery point, whose leading pictures refer to the group before it; intra
// refresh: no key frame after the first, a recovery point starting each sweep of refreshed
// columns) at several places. After every cut the video resumes on the next recovery point: no
// more than a key-frame interval beyond the cut goes, the file goes on to its end, the copy
// decodes cleanly and shows the source's very pictures, those of an intra refresh's sweep right
// after a join included.
void expectEveryCutResumesOnTheNextRecoveryPoint(const QString& source)
{
    const QList<Packet> before = probePackets(source);
    const double duration = TestSupport::ffprobeDuration(source);
    const QList<DecodedPicture> original = decodedPictureHashes(source);
    ASSERT_NEAR(shownVideo(before).seconds, duration, 0.1);
    double interval = 0; // the longest stretch between two key frames
    double lastKey = 0;
    for (const Packet& packet : before) {
        if (packet.stream == 0 && packet.isKey) {
            interval = std::max(interval, packet.pts - lastKey);
            lastKey = packet.pts;
        }
    }
    ASSERT_NEAR(interval, 2, 0.1);
    // The cut of 4.4 s that took the rest of the file, one at the start (the copy starts on a
    // recovery point), one inside a group, and two cuts.
    const QList<TimeRanges> cutLists = {{{5.3, 9.7}}, {{0, 1}}, {{5.3, 6.5}}, {{5, 7}, {13, 16.5}}};
    QTemporaryDir dir;
    for (const Copy& copy : copiesWithout(source, original, cutLists, dir)) {
        SCOPED_TRACE(copy.trace);
        const MediaExporter::ExportResult& result = copy.result;
        // Each cut goes with at most a key-frame interval after it, and a few reordered frames
        // before it that belong to the group after the cut; what goes besides is said.
        const TimeRanges asked = MediaExporter::normalizedRanges(copy.cuts);
        ASSERT_EQ(result.removed.size(), asked.size());
        for (qsizetype i = 0; i < asked.size(); ++i) {
            EXPECT_GE(result.removed[i].start, asked[i].start - 0.2);
            EXPECT_LE(result.removed[i].end, asked[i].end + interval + 0.01);
        }
        const QString told = MediaExporter::removedBeyondCutsText(result, copy.cuts);
        EXPECT_FALSE(told.contains(QStringLiteral("end of the file"))) << told.toStdString();
        // By the packets: the copy shows no more than that less than the source, and its
        // pictures go on to its end (the source's end).
        const ShownVideo shown = shownVideo(probePackets(copy.path));
        const ShownVideo whole = shownVideo(before);
        EXPECT_LE(whole.seconds - shown.seconds, lengthOf(asked) + asked.size() * interval + 0.1);
        EXPECT_GE(whole.seconds - shown.seconds, lengthOf(asked) - 0.1);
        EXPECT_NEAR(shown.end, shown.seconds, 0.1);
        EXPECT_NEAR(TestSupport::ffprobeDuration(copy.path), duration - lengthOf(result.removed), 0.15);
    }
}

} // namespace

TEST(MP4CutH264Joins, AnOpenGroupVideoResumesOnTheIFrameAfterEachCut)
{
    const QString source = h264(QStringLiteral("h264-open-groups.mp4"), 20, 50, QStringLiteral("open-gop=1"));
    expectEveryCutResumesOnTheNextRecoveryPoint(source);
    // 4.4 s asked, the frame before it that needs a picture of the part cut out, and the rest of the
    // key-frame interval after it, each said as such.
    QTemporaryDir dir;
    const auto result = MediaExporter::exportMediaNow(source, dir.filePath(QStringLiteral("cut.mp4")), {{5.3, 9.7}});
    EXPECT_EQ(MediaExporter::removedBeyondCutsText(result, {{5.3, 9.7}}),
              QStringLiteral("Also removed 5.28–5.30 s so that the video stops before the cut on a frame that needs "
                             "nothing of the part cut out. Also removed 9.7–10.0 s so that the video resumes on a key "
                             "frame."));
}

// Every slice of a picture after a join carries its new numbers.
TEST(MP4CutH264Joins, AnOpenGroupVideoInSeveralSlicesResumesOnTheIFrameAfterEachCut)
{
    expectEveryCutResumesOnTheNextRecoveryPoint(
        h264(QStringLiteral("h264-open-groups-slices.mp4"), 20, 50, QStringLiteral("open-gop=1:slices=3")));
}

// Without the arithmetic coder a slice's picture data follows its header bit for bit, so a
// header that changes length (a release of a reference picture turned or dropped, the copy's
// first picture made an IDR picture) moves it.
TEST(MP4CutH264Joins, AnOpenGroupVideoWithoutTheArithmeticCoderResumesOnTheIFrameAfterEachCut)
{
    expectEveryCutResumesOnTheNextRecoveryPoint(
        h264(QStringLiteral("h264-open-groups-cavlc.mp4"), 20, 50, QStringLiteral("open-gop=1:cabac=0:slices=2")));
}

TEST(MP4CutH264Joins, AnIntraRefreshVideoResumesOnTheRecoveryPointAfterEachCut)
{
    expectEveryCutResumesOnTheNextRecoveryPoint(
        h264(QStringLiteral("h264-intra-refresh.mp4"), 20, 50, QStringLiteral("intra-refresh=1")));
}

// The usual coding of intra refresh for live streams: no reordered frames, no arithmetic coder,
// picture order counted by frame numbers.
TEST(MP4CutH264Joins, AnIntraRefreshVideoWithoutTheArithmeticCoderResumesOnTheRecoveryPointAfterEachCut)
{
    expectEveryCutResumesOnTheNextRecoveryPoint(h264(QStringLiteral("h264-intra-refresh-baseline.mp4"), 20, 50,
                                                     QStringLiteral("intra-refresh=1"), QStringLiteral("baseline")));
}

namespace {

// Cut lists drawn once at random (starts anywhere, 0.05 to 5 s long, one to three cuts, some
// overlapping, one reaching the end, one after the last key frame) and kept as a table, with a
// cut from the very start and one that ends on a key frame.
const QList<TimeRanges> kSweptCuts = {
    {{2.29, 3.67}, {9.97, 11.65}},
    {{14.39, 18.61}},
    {{1.77, 3.22}, {4.72, 7.5}},
    {{12.45, 15.39}},
    {{15.09, 17.94}, {2.83, 4.51}, {5.39, 8.04}},
    {{4.86, 7.2}},
    {{10.95, 13.2}},
    {{15.17, 20}},
    {{10.19, 13.42}},
    {{5.94, 8.15}},
    {{2.14, 4.58}, {13.55, 13.97}, {12.75, 17.48}},
    {{17.95, 18.43}},
    {{0, 0.7}},
    {{3.5, 6}},
};

// Cuts the source by every list of the table. Each copy decodes cleanly and shows the source's
// pictures; every removed stretch reaches at most one key-frame interval beyond the cuts inside
// it, unless the source has no key frame after them, when it is the file's tail and said so.
void expectEverySweptCutResumesWithinAKeyFrameInterval(const QString& source)
{
    const QList<Packet> packets = probePackets(source);
    const double duration = TestSupport::ffprobeDuration(source);
    QList<double> keys;
    for (const Packet& packet : packets) {
        if (packet.stream == 0 && packet.isKey) {
            keys.append(packet.pts);
        }
    }
    std::sort(keys.begin(), keys.end());
    double interval = 0;
    for (qsizetype i = 1; i < keys.size(); ++i) {
        interval = std::max(interval, keys[i] - keys[i - 1]);
    }
    ASSERT_NEAR(interval, 2, 0.1);
    const QList<DecodedPicture> pictures = decodedPictureHashes(source);
    QTemporaryDir dir;
    for (const Copy& copy : copiesWithout(source, pictures, kSweptCuts, dir)) {
        SCOPED_TRACE(copy.trace);
        const MediaExporter::ExportResult& result = copy.result;
        const TimeRanges asked = MediaExporter::normalizedRanges(copy.cuts);
        const QString told = MediaExporter::removedBeyondCutsText(result, copy.cuts);
        for (const TimeRange& removed : result.removed) {
            double askedStart = removed.end;
            double askedEnd = removed.start;
            for (const TimeRange& cut : asked) {
                if (cut.start < removed.end && cut.end > removed.start) {
                    askedStart = std::min(askedStart, cut.start);
                    askedEnd = std::max(askedEnd, std::min(cut.end, duration));
                }
            }
            ASSERT_LT(askedStart, askedEnd) << "removed " << removed.start << "–" << removed.end << " s uncut";
            EXPECT_GE(removed.start, askedStart - 0.2);
            const bool keyFrameAfter = std::any_of(
                keys.begin(), keys.end(), [&](double key) { return key >= askedEnd - 0.001 && key < duration - 0.1; });
            if (keyFrameAfter) {
                EXPECT_LE(removed.end, askedEnd + interval + 0.01);
            } else if (removed.end > askedEnd + 0.1) {
                EXPECT_NEAR(removed.end, duration, 0.1);
                EXPECT_TRUE(told.contains(QStringLiteral("no key frame after the cut to resume on")))
                    << told.toStdString();
            }
        }
    }
}

} // namespace

TEST(MP4CutH264Joins, EveryCutOfATableOfRandomCutsOfAnOpenGroupVideoShowsTheSourcesPictures)
{
    expectEverySweptCutResumesWithinAKeyFrameInterval(
        h264(QStringLiteral("h264-open-groups.mp4"), 20, 50, QStringLiteral("open-gop=1")));
}

TEST(MP4CutH264Joins, EveryCutOfATableOfRandomCutsOfAnIntraRefreshVideoShowsTheSourcesPictures)
{
    expectEverySweptCutResumesWithinAKeyFrameInterval(
        h264(QStringLiteral("h264-intra-refresh.mp4"), 20, 50, QStringLiteral("intra-refresh=1")));
}

namespace {

// An x264 coding with intra refresh: no key frame after the first, a recovery point every 2 s
// from which a sweep of fresh columns crosses the picture.
struct RefreshCoding {
    const char* name;
    const char* size;
    const char* pixelFormat;
    const char* profile;
    const char* settings;
};

void PrintTo(const RefreshCoding& coding, std::ostream* out)
{
    *out << coding.name;
}

class MP4CutIntraRefreshJoins : public ::testing::TestWithParam<RefreshCoding> {};

// testsrc2's moving shapes and a tone, coded with the parameter's settings: a picture of the
// sweep that takes the rest of the picture from the wrong pictures shows at once.
QString refreshedPictures(const RefreshCoding& coding)
{
    return TestSupport::fixtureMedia(QStringLiteral("h264-refresh-%1.mp4").arg(QString::fromLatin1(coding.name)),
                                     {QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=s=%1:r=25:d=10").arg(QString::fromLatin1(coding.size)),
                                      QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("sine=f=440:r=16000:d=10"),
                                      QStringLiteral("-pix_fmt"),
                                      QString::fromLatin1(coding.pixelFormat),
                                      QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"),
                                      QStringLiteral("-profile:v"),
                                      QString::fromLatin1(coding.profile),
                                      QStringLiteral("-x264-params"),
                                      QStringLiteral("keyint=50:min-keyint=50:scenecut=0:intra-refresh=1%1")
                                          .arg(QString::fromLatin1(coding.settings)),
                                      QStringLiteral("-c:a"),
                                      QStringLiteral("aac"),
                                      QStringLiteral("-b:a"),
                                      QStringLiteral("24k")});
}

} // namespace

// After a cut the copy resumes where a sweep starts, whose pictures take the part of the picture
// not yet swept from the pictures before it, which the cut removed. Every picture of the copy, the
// sweep's right after each join included, is the very picture the source shows at that time; the
// copy starting on a sweep (a cut from the start) included.
TEST_P(MP4CutIntraRefreshJoins, EveryPictureAfterEachJoinIsTheSourcesPicture)
{
    const QString source = refreshedPictures(GetParam());
    const QList<DecodedPicture> original = decodedPictureHashes(source);
    ASSERT_FALSE(original.isEmpty());
    QTemporaryDir dir;
    for (const Copy& copy :
         copiesWithout(source, original, {{{3.3, 5.1}}, {{1.5, 2.2}, {6.1, 7.5}}, {{0, 1.2}}}, dir)) {
        SCOPED_TRACE(copy.trace);
        EXPECT_NEAR(TestSupport::ffprobeDuration(copy.path), 10 - lengthOf(copy.result.removed), 0.15);
    }
}

namespace {

const RefreshCoding kReorderedFrames{"ReorderedFrames", "320x240", "yuv420p", "high", ""};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Codings, MP4CutIntraRefreshJoins,
    ::testing::Values(kReorderedFrames, RefreshCoding{"Baseline", "320x240", "yuv420p", "baseline", ""},
                      RefreshCoding{"ThreeSlices", "320x240", "yuv420p", "high", ":slices=3"},
                      RefreshCoding{"CroppedSizeWithoutReorderedFrames", "200x120", "yuv420p", "main", ":bframes=0"},
                      RefreshCoding{"Interlaced", "320x240", "yuv420p", "high", ":interlaced=1"},
                      RefreshCoding{"TenBits", "320x240", "yuv420p10le", "high10", ""},
                      RefreshCoding{"Chroma422", "320x240", "yuv422p", "high422", ""}),
    [](const ::testing::TestParamInfo<RefreshCoding>& info) { return std::string(info.param.name); });

// A picture where a refresh starts that does not decode whole (here its bytes are damaged) cannot
// be made whole in the copy either: the copy resumes there as before, its pictures rebuilding as
// the refresh sweeps them, and the person is told for how long.
TEST(MP4CutH264Joins, APictureAfterACutThatCannotBeMadeWholeIsToldAsRebuilding)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.mp4"));
    ASSERT_TRUE(QFile::copy(refreshedPictures(kReorderedFrames), damaged));
    // The second half of the picture where the copy resumes after a cut from 3.3 to 5.1 s: the
    // recovery point after the cut.
    ASSERT_NO_FATAL_FAILURE(TestSupport::damageThePictureAVideoResumesOnAfter(damaged, 5.1));

    const TimeRanges cuts{{3.3, 5.1}};
    const auto exported = exportCut(damaged, dir.filePath(QStringLiteral("cut.mp4")), cuts);
    ASSERT_TRUE(exported);
    // The sweep crosses 20 columns of macroblocks, a picture each, of 25 a second; reordered
    // frames add a few.
    EXPECT_GT(exported->rebuildSeconds, 0.8);
    EXPECT_LT(exported->rebuildSeconds, 2.0);
    EXPECT_EQ(
        MediaExporter::cutNotesText(*exported, cuts),
        MediaExporter::removedBeyondCutsText(*exported, cuts) +
            QStringLiteral(" The picture rebuilds for %1 s after each cut.").arg(exported->rebuildSeconds, 0, 'f', 1));
}
