/*
 * Feeds encoded pictures to processImage, decodes the two pictures it returns, and judges them by
 * size, format and single pixels. The display picture keeps the input bytes or becomes a smaller
 * JPEG; the export picture is a square JPEG with the picture centred on black. The hash is checked
 * against the display bytes. Unreadable input must give an empty result from processImage and an
 * error from processImageOrThrow.
 */
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ImageService.h"

#include "CuemarkTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace Cuemark;
using namespace Cuemark::ImageService;

namespace {

// The format is asked for before read(), while the buffer still stands at the start of the
// picture. Bytes that cannot be decoded give a null image, so the size checks in the tests fail
// instead of crashing.
QImage decoded(const QByteArray& bytes, QByteArray* format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (format) {
        *format = reader.format();
    }
    return reader.read();
}

bool isBlack(QRgb pixel)
{
    // JPEG is lossy, so black does not come back as exactly 0 in each channel.
    return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

TEST(ImageService, ScalesLargePicturesAndCentresThemOnABlackSquare)
{
    // 3000×1500 shrinks to 1400×700, and (1400 − 700) / 2 = 350 puts the picture at row 350.
    // 1400×1401 shrinks to 1399×1400: the one spare column halves to 0 in whole numbers, so the
    // picture starts at column 0. 10×40 is not enlarged: (40 − 10) / 2 = 15.
    const struct {
        int width, height;
        QSize display; // empty: the input bytes are kept
        int side;
        QPoint firstRed; // top-left of the picture on the export canvas
    } cases[] = {
        {3000, 1500, QSize(1400, 700), 1400, QPoint(0, 350)},
        {800, 600, QSize(), 800, QPoint(0, 100)},
        {1400, 1401, QSize(1399, 1400), 1400, QPoint(0, 0)},
        {10, 40, QSize(), 40, QPoint(15, 0)},
    };
    for (const auto& c : cases) {
        const QByteArray input = CuemarkTest::picture(c.width, c.height);
        const std::optional<Processed> result = processImage(input);
        ASSERT_TRUE(result) << c.width << "x" << c.height;
        QByteArray format;
        const QImage display = decoded(result->displayData, &format);
        if (c.display.isEmpty()) {
            EXPECT_EQ(result->displayData, input);
        } else {
            EXPECT_EQ(format, QByteArray("jpeg"));
            EXPECT_EQ(display.size(), c.display);
        }
        const QImage exported = decoded(result->exportData, &format);
        EXPECT_EQ(format, QByteArray("jpeg"));
        ASSERT_EQ(exported.size(), QSize(c.side, c.side));
        // Two pixels inside the corner, clear of the edge where JPEG blurs red into black.
        EXPECT_TRUE(isRed(exported.pixel(c.firstRed + QPoint(2, 2)))) << c.width << "x" << c.height;
        EXPECT_EQ(result->hash, sha256Hex(result->displayData));
        EXPECT_EQ(result->hash.size(), 64);
        EXPECT_EQ(result->hash, result->hash.toLower());
    }
    // The bands: 3000×1500 leaves black above and below, 1400×1401 one black column at the right.
    const QImage wide = decoded(processImage(CuemarkTest::picture(3000, 1500))->exportData);
    // The picture covers rows 350 to 1049, so 340 and 1060 lie in the bands and 360 in the
    // picture.
    EXPECT_TRUE(isBlack(wide.pixel(700, 340)));
    EXPECT_TRUE(isRed(wide.pixel(700, 360)));
    EXPECT_TRUE(isBlack(wide.pixel(700, 1060)));
    const QImage tall = decoded(processImage(CuemarkTest::picture(1400, 1401, "png", Qt::white))->exportData);
    EXPECT_TRUE(isBlack(tall.pixel(1399, 700)));
    EXPECT_FALSE(isBlack(tall.pixel(1397, 700)));
}

TEST(ImageService, HashesTheDisplayBytes)
{
    const QByteArray png = CuemarkTest::picture(64, 64, "png");
    EXPECT_EQ(processImage(png)->hash, processImage(QByteArray(png))->hash);
    // The same picture in another encoding is another display image.
    EXPECT_NE(processImage(png)->hash, processImage(CuemarkTest::picture(64, 64, "tiff"))->hash);
    EXPECT_EQ(sha256Hex(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(ImageService, RefusesBytesThatAreNoPicture)
{
    // Forty bytes hold the signature (8) and the header chunk (25) but no complete pixel data: the
    // bytes are recognisable as PNG and still cannot be decoded.
    const QByteArray truncatedPng = CuemarkTest::picture(64, 64, "png").left(40);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a picture at all"), truncatedPng}) {
        EXPECT_FALSE(processImage(bytes));
        try {
            processImageOrThrow(bytes);
            ADD_FAILURE() << "expected an error";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Cuemark"));
            EXPECT_EQ(error.code(), ImageUnreadable);
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("The picture could not be read")));
        }
    }
}
