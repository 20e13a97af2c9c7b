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
