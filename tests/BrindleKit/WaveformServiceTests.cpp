/*
 * Checks waveform peaks at three levels: PeakAccumulator fed by hand, computePeaks against a
 * separate decoding by the ffmpeg program, and loadPeaks with its cache, both directly and through
 * a player. The media files come from ffmpeg's lavfi sources, and referencePeaks repeats the
 * bucketing and scaling in test code, so the two results can be compared bar by bar. The cache and
 * computationCount() belong to the whole process. Tests that depend on them therefore clear the
 * cache first and compare the count with one read earlier in the same test.
 */
#include "BrindleTestSupport.h"

#include "BrindleKit/WaveformService.h"
#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Brindle;
using TestSupport::fixtureMedia;

namespace {
// ffmpeg applies options to the file named after them, so extra, placed behind the input,
// describes the output and not the source.
QString lavfi(const QString& name, const QString& source, QStringList extra = {})
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    arguments << extra;
    return fixtureMedia(name, arguments);
}

// A tone whose loudness rises over three seconds, so every bucket has its own peak.
QString risingTone()
{
    return lavfi(QStringLiteral("rising.mp3"),
                 QStringLiteral("aevalsrc=sin(2*PI*440*t)*(0.1+0.8*t/3):s=44100:d=3"),
                 {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

// Constant loudness and two seconds instead of three: even after scaling, its peaks differ from
// those of risingTone(), which the cache test needs to tell the two files apart.
QString louderTone()
{
    return lavfi(QStringLiteral("louder.mp3"), QStringLiteral("aevalsrc=sin(2*PI*220*t)*0.9:s=44100:d=2"),
                 {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

// anullsrc has no end of its own, so -t 2 is what stops the encoding.
QString silence()
{
    return lavfi(QStringLiteral("silence.m4a"), QStringLiteral("anullsrc=r=44100:cl=mono"),
                 {QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac")});
}

QString videoOnly()
{
    return lavfi(QStringLiteral("picture-only.mp4"), QStringLiteral("testsrc=size=64x48:rate=10:duration=1"),
                 {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast")});
}

// The picture is the first input and the tone the second, so the sound has to be looked for among
// the streams.
QString videoWithAudio()
{
    return fixtureMedia(QStringLiteral("talk-video.mp4"),
                        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc=size=64x48:rate=10:duration=2"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("aevalsrc=sin(2*PI*330*t)*(0.2+0.4*t):s=22050:d=2"), QStringLiteral("-c:v"),
                         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
}

// 50 ms: fewer samples than buckets.
QString blip()
{
    return lavfi(QStringLiteral("blip.wav"), QStringLiteral("sine=frequency=1000:sample_rate=11025:duration=0.05"));
}


// The samples as ffmpeg itself decodes them: mono float at 11 025 Hz.
std::vector<float> referenceSamples(const QString& path)
{
    // Raw f32le on standard output has no header, so the bytes are nothing but samples. Standard
    // error carries only errors and is shown if ffmpeg fails.
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                   QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                                   QStringLiteral("-ar"), QStringLiteral("11025"), QStringLiteral("-f"),
                                   QStringLiteral("f32le"), QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The division rounds down, so a stray tail shorter than one float is dropped and the copy
    // never reads past the output.
    std::vector<float> samples(size_t(result.standardOutput.size()) / sizeof(float));
    std::memcpy(samples.data(), result.standardOutput.constData(), samples.size() * sizeof(float));
    return samples;
}

// Peaks of the reference samples, bucketed the way the timeline expects.
std::vector<float> referencePeaks(const QString& path)
{
    const std::vector<float> samples = referenceSamples(path);
    // The bucket size follows from the duration that ffprobe reports, not from the number of
    // samples decoded. The count of peaks can therefore miss 800 by a little. Below 800 samples
    // the division would give 0 and the loop would never advance, hence the 1.
    const auto expected = int64_t(TestSupport::ffprobeDuration(path) * 11025);
    const int64_t bucket = expected < 800 ? 1 : expected / 800;
    std::vector<float> peaks;
    for (size_t start = 0; start < samples.size(); start += size_t(bucket)) {
        float peak = 0;
        // The end is limited to the sample count, so the last bucket may be shorter and still
        // gives a peak.
        for (size_t i = start; i < std::min(samples.size(), start + size_t(bucket)); ++i) {
            peak = std::max(peak, std::abs(samples[i]));
        }
        peaks.push_back(peak);
    }
    // Needs at least one peak, because max_element on an empty vector returns its end.
    const float largest = *std::max_element(peaks.begin(), peaks.end());
    for (float& peak : peaks) {
        // The loudest peak becomes 1. Silence has a largest peak of 0 and is left alone, which
        // avoids dividing by zero.
        peak = largest > 0 ? peak / largest : peak;
    }
    return peaks;
}

// Waits for the result of loadPeaks, so the cache tests read as plain calls in a fixed order.
std::vector<float> load(const QString& path)
{
    return TestSupport::await(WaveformService::loadPeaks(path));
}
} // namespace

TEST(PeakAccumulator, BucketsRunAcrossChunksAndThePartialBucketCounts)
{
    WaveformService::PeakAccumulator accumulator(3);
    const float first[] = {0.1f, -0.5f};
    const float second[] = {0.2f, 0.05f, -0.25f, 0.0f, 0.125f};
    accumulator.add(first, 2);
    accumulator.add(second, 5);
    // Buckets: {0.1,-0.5,0.2} {0.05,-0.25,0} {0.125}; scaled by 1 / 0.5.
    EXPECT_EQ(accumulator.finish(), (std::vector<float>{1.0f, 0.5f, 0.25f}));

    // The size is the sample count divided by 800, rounded down and at least 1: 799 / 800 gives 0
    // and is raised to 1, and 6 615 000 / 800 = 8268.75 becomes 8268.
    EXPECT_EQ(WaveformService::PeakAccumulator::bucketSizeFor(799), 1);
    EXPECT_EQ(WaveformService::PeakAccumulator::bucketSizeFor(800'000), 1000);
    EXPECT_EQ(WaveformService::PeakAccumulator::bucketSizeFor(6'615'000), 8268);
}

TEST(WaveformService, PeaksMatchFfmpegsOwnDecoding)
{
    const QString path = risingTone();
    const std::vector<float> peaks = WaveformService::computePeaks(path);
    const std::vector<float> reference = referencePeaks(path);
    // Three seconds at 11 025 Hz are 33 075 samples. 33 075 / 800 gives buckets of 41, and 33 075
    // / 41 about 807 peaks, so the count lies near 800 and not exactly on it.
    ASSERT_GE(peaks.size(), 790u);
    ASSERT_LE(peaks.size(), 820u);
    EXPECT_NEAR(double(peaks.size()), double(reference.size()), 2);
    EXPECT_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0f);
    // The two counts may differ by up to two, so only the part both have is compared.
    const size_t compared = std::min(peaks.size(), reference.size());
    double worst = 0;
    for (size_t i = 0; i < compared; ++i) {
        worst = std::max(worst, double(std::abs(peaks[i] - reference[i])));
    }
    EXPECT_LT(worst, 0.03);
    // The envelope rises: the last tenth is louder than the first tenth.
    EXPECT_GT(peaks[compared - 40], peaks[40] * 3);
}

TEST(WaveformService, ReadsTheAudioOfAVideoFile)
{
    // Two seconds at 11 025 Hz are 22 050 samples, in buckets of 27 about 816 peaks, so a short
    // video still fills the waveform.
    const std::vector<float> peaks = WaveformService::computePeaks(videoWithAudio());
    EXPECT_GE(peaks.size(), 790u);
    EXPECT_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0f);
}

TEST(WaveformService, FilesWithoutUsableAudio)
{
    EXPECT_TRUE(WaveformService::computePeaks(videoOnly()).empty()) << "a video without audio has no waveform";

    const std::vector<float> quiet = WaveformService::computePeaks(silence());
    EXPECT_GE(quiet.size(), 790u);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float peak) { return peak == 0; }))
        << "silence stays at zero rather than being scaled";

    QTemporaryDir folder;
    const QString garbage = folder.filePath(QStringLiteral("noise.mp3"));
    TestSupport::writeFile(garbage, QByteArray(4096, 'x'));
    // Content that can't be decoded and a missing file both throw, while a readable file without
    // sound returns an empty list. Callers of computePeaks have to handle the two outcomes
    // separately.
    EXPECT_THROW(WaveformService::computePeaks(garbage), Platform::Error);
    EXPECT_THROW(WaveformService::computePeaks(folder.filePath(QStringLiteral("missing.mp3"))), Platform::Error);
}

TEST(WaveformService, ShortFileGivesOnePeakPerSample)
{
    const QString path = blip();
    const std::vector<float> peaks = WaveformService::computePeaks(path);
    // 0.05 s at 11 025 Hz are about 551 samples, fewer than 800, so the bucket size is 1. The file
    // already has the reference rate, so resampling doesn't change the count.
    EXPECT_EQ(peaks.size(), referenceSamples(path).size());
    EXPECT_LT(peaks.size(), 800u);
}

TEST(WaveformService, CacheKeepsTheLastFileUntilItChanges)
{
    WaveformService::clearCache();
    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("first.mp3"));
    const QString second = folder.filePath(QStringLiteral("second.mp3"));
    ASSERT_TRUE(QFile::copy(risingTone(), first));
    ASSERT_TRUE(QFile::copy(louderTone(), second));

    // Other tests in the same process may have computed peaks already, so only differences from
    // this value mean anything.
    const quint64 before = WaveformService::computationCount();
    const std::vector<float> firstPeaks = load(first);
    ASSERT_FALSE(firstPeaks.empty());
    EXPECT_EQ(load(first), firstPeaks);
    EXPECT_EQ(WaveformService::computationCount(), before + 1) << "the same file is computed once";

    EXPECT_FALSE(load(second).empty());
    EXPECT_EQ(load(first), firstPeaks);
    // One computation for the first file, one for the second and one for the first again: the
    // cache holds a single entry, not one for each path.
    EXPECT_EQ(WaveformService::computationCount(), before + 3) << "another file in between replaces the entry";

    // An unreadable file gives nothing and leaves the entry of the previous one.
    const QString broken = folder.filePath(QStringLiteral("broken.mp3"));
    TestSupport::writeFile(broken, QByteArray(100, '\0'));
    EXPECT_TRUE(load(broken).empty());
    EXPECT_EQ(load(first), firstPeaks);
    // With the entry kept, the one extra count is the failed attempt itself.
    EXPECT_EQ(WaveformService::computationCount(), before + 4);

    // A cut rewrites the file at the same path: its new peaks are computed, not the old shown.
    ASSERT_TRUE(QFile::remove(first));
    // QFile::copy doesn't overwrite, so the old file had to be removed first.
    ASSERT_TRUE(QFile::copy(louderTone(), first));
    const std::vector<float> rewritten = load(first);
    // The path is the same as before, so a cache that compared paths alone would return the old
    // peaks here.
    EXPECT_EQ(WaveformService::computationCount(), before + 5);
    EXPECT_NE(rewritten, firstPeaks);
    EXPECT_EQ(rewritten, WaveformService::computePeaks(first));
}

// A window that follows its file opens it again, often unchanged (only its chapters were
// rewritten), and more than once in a row: every load gives the peaks, not only the first from the
// cache; and a player that opens it each time draws them each time.
TEST(WaveformService, AnUnchangedFileGivesItsPeaksEveryTimeItIsLoadedAgain)
{
    WaveformService::clearCache();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("episode.mp3"));
    ASSERT_TRUE(QFile::copy(risingTone(), path));

    const quint64 before = WaveformService::computationCount();
    const std::vector<float> peaks = load(path);
    ASSERT_FALSE(peaks.empty());
    for (int again = 1; again <= 3; ++again) {
        SCOPED_TRACE(again);
        EXPECT_EQ(load(path), peaks);
    }
    // Four loads, one computation: the three repeats came from the cache.
    EXPECT_EQ(WaveformService::computationCount(), before + 1);

    BrindleTest::FakePlayer p;
    for (int opened = 1; opened <= 3; ++opened) {
        SCOPED_TRACE(opened);
        p->load(QUrl::fromLocalFile(path), std::nullopt, true, 0);
        EXPECT_TRUE(BrindleTest::spinUntil([&] { return p->waveform() == peaks; }))
            << "the player draws " << p->waveform().size() << " bars";
    }
}

TEST(WaveformService, PlayerStoresThePeaksUnlessTheFileWasReplaced)
{
    WaveformService::clearCache();
    BrindleTest::FakePlayer p;
    p->load(QUrl::fromLocalFile(risingTone()), std::nullopt, true, 0);
    ASSERT_TRUE(BrindleTest::spinUntil([&] { return !p->waveform().empty(); }));
    EXPECT_GE(p->waveform().size(), 790u);

    // Unloading drops a computation that is still running.
    WaveformService::clearCache();
    // The cache is empty and unload() follows without a return to the event loop, so the result
    // can't have been delivered to the player in between.
    p->load(QUrl::fromLocalFile(louderTone()), std::nullopt, true, 0);
    p->unload();
    const quint64 started = WaveformService::computationCount();
    // The condition is never true, so this keeps events running until the limit and gives a late
    // result the chance to arrive. The unchanged count below shows that nothing new was started
    // meanwhile.
    BrindleTest::spinUntil([] { return false; }, 300);
    EXPECT_TRUE(p->waveform().empty());
    EXPECT_EQ(WaveformService::computationCount(), started);

    p->load(QUrl::fromLocalFile(videoOnly()), std::nullopt, true, 0);
    // An empty waveform is also the state before any result, so there is no change to wait for and
    // the full time has to pass.
    BrindleTest::spinUntil([] { return false; }, 300);
    EXPECT_TRUE(p->waveform().empty());
}
