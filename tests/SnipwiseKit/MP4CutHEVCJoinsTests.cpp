// Cuts of x265 output with open groups of pictures: every key frame after the first is a clean
// random access picture whose leading pictures refer to the group before it. The copy must decode
// cleanly, and the pictures after each join must be the source's pictures at those times: the
// fixture's brightness steps once a second, so every decoded picture tells where it came from.
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

constexpr double kStep = 6;  // brightness added per second of the source
constexpr double kBase = 16; // brightness of the first second
constexpr double kFrame = 0.04;

// A moving texture (so that the encoder uses reordered frames and leading pictures) whose
// average brightness is kBase + kStep × the whole second plus a constant.
QString openGroupsHEVC(const QTemporaryDir& dir, int seconds, int keyInterval, int slices = 1)
{
    const QString path = dir.filePath(QStringLiteral("open-groups-%1.mp4").arg(slices));
    const QString picture =
        QStringLiteral("color=c=black:s=64x48:r=25:d=%1,geq=lum='%2+%3*floor(T)+24*mod(X+2*N\\,8)/8+8*mod(Y+N\\,4)/4'"
                       ":cb=128:cr=128")
            .arg(seconds)
            .arg(kBase)
            .arg(kStep);
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-y"),
         QStringLiteral("-v"),
         QStringLiteral("error"),
         QStringLiteral("-f"),
         QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         picture,
         QStringLiteral("-f"),
         QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("sine=f=440:r=16000:d=%1").arg(seconds),
         QStringLiteral("-c:v"),
         QStringLiteral("libx265"),
         QStringLiteral("-x265-params"),
         QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:open-gop=1:bframes=3:b-adapt=0:slices=%2:log-level=error")
             .arg(keyInterval)
             .arg(slices),
         QStringLiteral("-c:a"),
         QStringLiteral("aac"),
         QStringLiteral("-b:a"),
         QStringLiteral("24k"),
         path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return path;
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

// The source time shown at a time of the copy, given what the copy left out.
double sourceTime(double copyTime, const TimeRanges& removed)
{
    double time = copyTime;
    for (const TimeRange& range : removed) {
        if (range.start <= time + 1e-6) {
            time += range.end - range.start;
        }
    }
    return time;
}

// The brightness a picture of the source second holds, less the texture's constant share, which
// the first picture of the source tells.
void expectSourcePictures(const QString& source, const QString& copy, const TimeRanges& removed)
{
    const QList<Picture> original = decodedPictures(source);
    ASSERT_FALSE(original.isEmpty());
    const double texture = original.front().brightness - kBase;
    const QList<Picture> shown = decodedPictures(copy);
    ASSERT_FALSE(shown.isEmpty());
    int wrong = 0;
    for (const Picture& picture : shown) {
        const double time = sourceTime(picture.time, removed);
        const double second = std::floor(time + 1e-6);
        // A picture next to a step of the source may be either side of it after rounding.
        if (time - second < kFrame / 2 || second + 1 - time < kFrame / 2) {
            continue;
        }
        const double expected = kBase + kStep * second + texture;
        if (std::abs(picture.brightness - expected) > kStep / 3 && ++wrong <= 5) {
            ADD_FAILURE() << "the picture at " << picture.time << " s of the copy has brightness " << picture.brightness
                          << ", the source's at " << time << " s has " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace

TEST(MP4CutHEVCJoins, PicturesAfterEveryJoinAreTheSourcesAndDecodeCleanly)
{
    QTemporaryDir dir;
    const QString source = openGroupsHEVC(dir, 24, 50); // key frames every 2 s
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
        expectSourcePictures(source, output, result.removed);
        double removedLength = 0;
        for (const TimeRange& removed : result.removed) {
            removedLength += removed.end - removed.start;
        }
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), 24 - removedLength, 0.15);
    }
}

// A picture coded in several slices carries its coding unit type in every slice, and a decoder
// refuses a picture whose slices disagree: each slice of the entry picture is rewritten.
TEST(MP4CutHEVCJoins, AnEntryPictureInSeveralSlicesDecodesCleanly)
{
    QTemporaryDir dir;
    const QString source = openGroupsHEVC(dir, 12, 50, 2); // key frames every 2 s
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    const auto result = MediaExporter::exportMediaNow(source, output, {{3, 5}});
    EXPECT_EQ(decodeErrors(output), QByteArray());
    ASSERT_EQ(result.removed.size(), 1);
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), 12 - (result.removed[0].end - result.removed[0].start), 0.15);
}
