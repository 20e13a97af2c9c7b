/*
 * Compares VideoFrameReader with clips generated by ffmpeg: its upright turning, its scaling, its
 * behaviour at the end of a clip and its refusal of files without video. The clips come from
 * ffmpeg's synthetic sources, so no recorded media is needed and their size, rate and length are
 * known in advance. For rotation ffmpeg also serves as the judge: the frame it gives at one second
 * is compared with the reader's, pixel by pixel.
 */
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Media/VideoFrameReader.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace Platform;
using namespace Platform::Media;

namespace {
QString lavfiVideo(const QString& name, const QString& source, const QStringList& extra = {})
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    arguments << extra
              << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    return TestSupport::fixtureMedia(name, arguments);
}

// A copy of a video whose display matrix turns it by `degrees` (the stored pixels stay as they are).
QString rotatedCopy(const QString& name, const QString& source, int degrees)
{
    return TestSupport::fixtureMedia(name, {QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                                            QStringLiteral("-metadata:s:v:0"),
                                            QStringLiteral("rotate=%1").arg(degrees)});
}

QString landscapeClip()
{
    return lavfiVideo(QStringLiteral("landscape.mp4"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"));
}

// The frame ffmpeg itself shows at one second, turned upright the way ffmpeg turns it.
QImage referenceFrame(const QString& path)
{
    // With -ss before -i the seek happens in the input, and the single frame comes back as PNG
    // over standard output, so no temporary file is needed. If ffmpeg gives no picture, the image
    // is null and the size check in the caller fails.
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                                   QStringLiteral("1"), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
                                   QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                                   QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-")});
    return QImage::fromData(result.standardOutput, "PNG").convertToFormat(QImage::Format_RGB888);
}

// Mean absolute difference per colour channel, from 0 for equal pictures to 255; if all channels
// differ by 2 the result is 2.0. Both images must be non-empty and of equal size, since the right
// one is read with the left one's measures and the sum is divided by them.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB888);
    const QImage right = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        // QImage pads rows to a multiple of 4 bytes, so one row need not follow straight on the
        // last: 506 pixels have 1518 bytes and take 1520.
        const uchar* l = left.constScanLine(y);
        const uchar* r = right.constScanLine(y);
        for (int x = 0; x < left.width() * 3; ++x) {
            sum += std::abs(int(l[x]) - int(r[x]));
        }
    }
    return sum / (double(left.width()) * left.height() * 3);
}

QString writeNotMedia(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("notes.mp4"));
    TestSupport::writeFile(path, "plain text, not a movie");
    return path;
}
} // namespace

TEST(VideoFrameReader, TurnsRotatedVideoUprightLikeFfmpeg)
{
    struct Case {
        int tag;
        QSize upright;
    };
    // A quarter turn swaps width and height; 0 and 180 have the same size, so there the pixels
    // alone tell a missing turn.
    for (const Case& c : {Case{0, {320, 180}}, Case{90, {180, 320}}, Case{180, {320, 180}}, Case{270, {180, 320}}}) {
        SCOPED_TRACE(c.tag);
        const QString path = rotatedCopy(QStringLiteral("turned-%1.mp4").arg(c.tag), landscapeClip(), c.tag);
        VideoFrameReader reader(path);
        EXPECT_EQ(reader.displaySize(), c.upright);
        const std::optional<QImage> ours = reader.imageAt(1.0, QSize(900, 900));
        ASSERT_TRUE(ours.has_value());
        const QImage expected = referenceFrame(path);
        ASSERT_EQ(ours->size(), expected.size());
        // A wrong turn of the same picture differs by far more than colour conversion does.
        EXPECT_LT(meanDifference(*ours, expected), 6.0);
    }
}

TEST(VideoFrameReader, FitsWithinTheBoundsWithoutEnlarging)
{
    const QString large = lavfiVideo(QStringLiteral("large.mp4"), QStringLiteral("testsrc2=size=1280x720:rate=10:duration=1.5"));
    const QString anamorphic = lavfiVideo(QStringLiteral("anamorphic.mp4"),
                                          QStringLiteral("testsrc2=size=160x120:rate=10:duration=1.5"),
                                          {QStringLiteral("-vf"), QStringLiteral("setsar=2")});
    struct Case {
        QString path;
        QSize expected;
    };
    // 1280x720 shrinks by 900/1280 to 900x506 (from 506.25), and its quarter turn to 506x900.
    // 320x180 already fits and stays. The anamorphic clip stores 160x120 with pixels twice as wide
    // as high, so it is shown at 320x120.
    const std::vector<Case> cases{
        {large, {900, 506}},
        {rotatedCopy(QStringLiteral("large-portrait.mp4"), large, 90), {506, 900}},
        {landscapeClip(), {320, 180}},
        {anamorphic, {320, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        VideoFrameReader reader(c.path);
        const std::optional<QImage> image = reader.imageAt(1.0, QSize(900, 900));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.expected);
    }
}

TEST(VideoFrameReader, GivesNoFramePastTheEnd)
{
    // Frames are 0.04 s apart, the last starting at 0.48, so 0.499 falls within it while 1.0 is
    // past the end.
    const QString shortClip =
        lavfiVideo(QStringLiteral("half-second.mp4"), QStringLiteral("testsrc2=size=160x120:rate=25:duration=0.5"));
    VideoFrameReader reader(shortClip);
    EXPECT_FALSE(reader.imageAt(1.0, QSize(900, 900)).has_value());
    // The same reader still serves times inside the video, also after decoding to the end.
    EXPECT_TRUE(reader.imageAt(0.499, QSize(900, 900)).has_value());
    // This time lies before the one just served, so the reader has to go back.
    EXPECT_TRUE(reader.imageAt(0.2, QSize(900, 900)).has_value());
}

TEST(VideoFrameReader, RefusesFilesWithoutVideo)
{
    QTemporaryDir dir;
    // The name promises a movie but the contents are text, so the ending must not decide.
    EXPECT_THROW(VideoFrameReader{writeNotMedia(dir)}, Error);
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notes, QByteArray(400'000, 'x')); // FFmpeg would draw it as video
    EXPECT_THROW(VideoFrameReader{notes}, Error);
    // A valid media file with sound alone: the error names the file without its folder.
    const QString audio = TestSupport::fixtureMedia(
        QStringLiteral("tone.m4a"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"), QStringLiteral("aac")});
    try {
        VideoFrameReader reader(audio);
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("tone.m4a has no video track"));
    }
}
