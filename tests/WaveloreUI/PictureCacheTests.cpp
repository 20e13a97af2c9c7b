#include "Wavelore/Views/Shared/PictureCache.h"

#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Wavelore;
using TestSupport::spinUntil;

namespace {

// A picture of one colour; every picture of this size has the same length on disk.
QByteArray bitmapOf(QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return data;
}

// Written the way the library writes its pictures: a new file put in the old one's place.
void replaceWith(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    ASSERT_TRUE(file.commit());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    ASSERT_TRUE(written.setFileTime(modified, QFileDevice::FileModificationTime));
}

QColor decodedColour(PictureCache& cache, const QString& path)
{
    std::optional<QPixmap> picture;
    EXPECT_TRUE(spinUntil([&] { return (picture = cache.picture(path, QSize(32, 32), PictureCache::Fit::within)).has_value(); }));
    return picture && !picture->isNull() ? picture->toImage().pixelColor(16, 16) : QColor();
}

} // namespace

TEST(PictureCacheTest, PictureReplacedUnderTheSameNameTimeAndLengthIsReadAgain)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("artwork.bmp"));
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000);
    const QByteArray red = bitmapOf(Qt::red);
    const QByteArray blue = bitmapOf(Qt::blue);
    ASSERT_EQ(red.size(), blue.size());
    PictureCache cache;

    replaceWith(path, red, modified);
    EXPECT_EQ(decodedColour(cache, path), QColor(Qt::red));

    replaceWith(path, blue, modified);
    EXPECT_EQ(decodedColour(cache, path), QColor(Qt::blue));

    QFile::remove(path);
    EXPECT_EQ(decodedColour(cache, path), QColor()) << "a deleted picture is not shown";
}

// A picture asked for no larger than one already kept of the same file is made from the kept one
// in the shape asked for, without reading the file again; a larger one, or a replaced file, is read.
TEST(PictureCacheTest, SmallerPicturesOfAKeptOneAreMadeFromItWithoutReadingTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("wide.png"));
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    ASSERT_TRUE(wide.save(path, "PNG"));
    PictureCache cache;
    const auto shown = [&](QSize size, PictureCache::Fit fit) {
        std::optional<QPixmap> picture;
        EXPECT_TRUE(spinUntil([&] { return (picture = cache.picture(path, size, fit)).has_value(); }));
        return picture ? picture->size() : QSize();
    };

    EXPECT_EQ(shown(QSize(100, 100), PictureCache::Fit::within), QSize(100, 50));
    EXPECT_EQ(cache.filesRead(), 1);
    struct Case {
        QSize asked;
        PictureCache::Fit fit;
        QSize made;
        int reads;
    };
    const Case cases[] = {
        {QSize(60, 60), PictureCache::Fit::within, QSize(60, 30), 1},
        {QSize(40, 40), PictureCache::Fit::filling, QSize(40, 40), 1},
        {QSize(500, 500), PictureCache::Fit::within, QSize(400, 200), 2}, // larger than kept: read
        {QSize(300, 300), PictureCache::Fit::within, QSize(300, 150), 2}, // from the whole one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.width());
        EXPECT_EQ(shown(c.asked, c.fit), c.made);
        EXPECT_EQ(cache.filesRead(), c.reads);
    }
}
