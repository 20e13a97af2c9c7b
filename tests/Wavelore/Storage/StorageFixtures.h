/*
 * Shared ground for the storage tests: a fixture with a temporary library, argument lists for
 * making sample media, and two helpers for judging JPEG quality. One helper reads the luminance
 * quantisation table out of a file, the other computes the table expected for a quality. Both give
 * their 64 values in zigzag order, so the arrays can be compared directly.
 */
#pragma once

#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Storage/StorageManager.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace StorageFixtures {

inline std::unique_ptr<Wavelore::PodcastFeed> feedWithSlug(const QString& slug)
{
    auto feed = std::make_unique<Wavelore::PodcastFeed>();
    feed->setSlug(slug);
    return feed;
}

// A private library with one feed ("show") and one episode, and a scratch folder beside it.
class LibraryTest : public testing::Test {
protected:
    QTemporaryDir scratch;
    QTemporaryDir library;
    // Must stay below library: members are initialised in the order of declaration, and this one
    // needs the folder's path.
    Wavelore::StorageManager storage{library.path()};
    // The slug has to match the "show" written into episodeFolder().
    std::unique_ptr<Wavelore::PodcastFeed> feed = feedWithSlug(QStringLiteral("show"));
    QUuid episode = QUuid::createUuid();

    // The episode's folder, whether or not it has been made.
    QString episodeFolder() const
    {
        return library.path() + QStringLiteral("/Feeds/show/") + Wavelore::uuidText(episode);
    }
};

// Input arguments that make ffmpeg generate its input from a filter description instead of reading
// a file. The format option must come before the -i it applies to.
inline QStringList lavfi(const QString& source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

inline QString toneMp3()
{
    return TestSupport::fixtureMedia(QStringLiteral("tone.mp3"),
                                     lavfi(QStringLiteral("sine=frequency=500:duration=2.5"))
                                         << QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
}

// A 320 x 180 video of 2 s with sound whose display matrix turns it a quarter clockwise.
inline QString portraitVideo()
{
    QStringList arguments = lavfi(QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"));
    // A second input beside the first, so the output gets one video and one audio stream.
    arguments << lavfi(QStringLiteral("sine=duration=2"))
              << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                             QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                             QStringLiteral("-c:a"), QStringLiteral("aac")};
    const QString stored = TestSupport::fixtureMedia(QStringLiteral("landscape-with-sound.mp4"), arguments);
    // The streams are copied, not encoded again, so the stored frames stay 320 x 180 and the turn
    // exists only as metadata on the first video stream.
    return TestSupport::fixtureMedia(QStringLiteral("portrait.mp4"),
                                     {QStringLiteral("-i"), stored, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
}

// The quantisation table 0 (luminance) of a JPEG file, in the order the file stores it.
inline std::optional<std::array<int, 64>> luminanceTable(const QByteArray& jpeg)
{
    // Starts after the two-byte start-of-image marker and steps from segment to segment. The casts
    // to uchar matter because a plain char may be signed, and 0xFF would then compare as -1.
    for (qsizetype i = 2; i + 4 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF) {
            return std::nullopt;
        }
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        if (marker == 0xDB) {
            // One segment may hold several tables, each an info byte followed by 64 values. With a
            // single 8-bit table the length is 2 + 1 + 64 = 67, so t = i + 4 just meets the limit
            // of i + 69.
            for (qsizetype t = i + 4; t + 65 <= i + 2 + length;) {
                const uchar info = uchar(jpeg[t]);
                // The high four bits of the info byte give the precision and the low four the
                // table number. Wide values take two bytes, high byte first: 0x01 0x2C is 300.
                const bool wide = (info >> 4) != 0;
                std::array<int, 64> table{};
                for (int k = 0; k < 64; ++k) {
                    table[k] = wide ? (uchar(jpeg[t + 1 + 2 * k]) << 8) | uchar(jpeg[t + 2 + 2 * k])
                                    : uchar(jpeg[t + 1 + k]);
                }
                if ((info & 0x0F) == 0) {
                    return table;
                }
                t += 1 + (wide ? 128 : 64);
            }
        }
        // Compressed image data follows the start of scan and is not divided into segments with
        // lengths, so the walk cannot go on.
        if (marker == 0xDA) {
            return std::nullopt;
        }
        // The length counts its own two bytes but not the two of the marker.
        i += 2 + length;
    }
    return std::nullopt;
}

// The luminance table that the JPEG standard's example table gives at an encoder quality
// (the scaling of the Independent JPEG Group's encoder), in the file's zigzag order.
inline std::array<int, 64> standardLuminanceTable(int quality)
{
    static constexpr int kExample[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Maps a position in the file to a row-by-row index in kExample: position 2 maps to index 8,
    // the first value of the second row, 12.
    static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Quality must not be 0, which would divide by zero. The result is a percentage: 25 gives 200,
    // 50 gives 100, 75 gives 50 and 100 gives 0.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> table{};
    for (int k = 0; k < 64; ++k) {
        // Adding 50 rounds to the nearest whole number: at quality 75 the first entry is (16 * 50
        // + 50) / 100 = 8. The clamp keeps entries within one byte and above zero, so quality 100
        // gives all ones.
        table[k] = std::clamp((kExample[kZigzag[k]] * scale + 50) / 100, 1, 255);
    }
    return table;
}

} // namespace StorageFixtures
