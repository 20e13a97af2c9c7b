/*
 * Tests StorageManager's work with media: pictures stored as JPEG files, thumbnails taken from
 * videos and from pictures embedded in sound files, media durations, and the count of disk space
 * used. The tests share the storage, feed, episode and scratch folder of their fixture, and wait
 * with await for the tasks StorageManager returns. Two kinds of failure are told apart: saveImage
 * throws a Platform::Error, while the thumbnail calls give an empty optional. The test that moves
 * folders away needs a strict order: hold the thread pool, start storing, rename, release, then
 * wait.
 */
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Error.h"

#include "StorageFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Wavelore;
using namespace StorageFixtures;

namespace {
QByteArray pngData(QSize size, QColor colour)
{
    return TestSupport::pngOfColour(size, colour);
}

// Waits for a picture being stored; whether it was.
bool storedBy(QCoro::Task<StoredFile> task)
{
    try {
        TestSupport::await(std::move(task));
        return true;
    } catch (const Platform::Error&) {
        return false;
    }
}

// An empty optional is the failure here. Nothing is caught, so an exception from a thumbnail task
// fails the test instead of passing for "not stored".
bool storedBy(QCoro::Task<std::optional<StoredFile>> task)
{
    return TestSupport::await(std::move(task)).has_value();
}

// Starts storing a picture; the call returned waits for it and tells whether it was stored.
template <typename Task>
std::function<bool()> storing(Task task)
{
    // std::function needs a callable that can be copied, and a task can only be moved, so the task
    // sits behind a shared pointer. The returned call moves the task out and may therefore be used
    // only once.
    auto started = std::make_shared<Task>(std::move(task));
    return [started] { return storedBy(std::move(*started)); };
}

class StorageMedia : public LibraryTest {
protected:
    QString notMedia()
    {
        // The name claims a video and the content is plain text, so only code that looks inside
        // the file can tell.
        const QString path = scratch.filePath(QStringLiteral("letter.mp4"));
        TestSupport::writeFile(path, "Dear listener, this is no movie.");
        return path;
    }
};
} // namespace

TEST_F(StorageMedia, SavesImagesAsJpegAtQuality85)
{
    const StoredFile artwork = TestSupport::await(storage.saveImage(pngData({40, 30}, Qt::red), QStringLiteral("cover.png"), *feed));
    EXPECT_EQ(artwork.fileName, QStringLiteral("cover.jpg"));
    EXPECT_EQ(artwork.mimeType, QStringLiteral("image/jpeg"));
    const QString path = library.path() + QStringLiteral("/Feeds/show/cover.jpg");
    EXPECT_EQ(artwork.url.toLocalFile(), path);
    const QByteArray written = TestSupport::readFile(path);
    EXPECT_EQ(artwork.byteLength, written.size());
    // A JPEG file does not record its quality as a number; the quality shows in the quantization
    // table, which is compared with the standard one for 85.
    EXPECT_EQ(luminanceTable(written), standardLuminanceTable(85));
    const QImage decoded = QImage::fromData(written, "JPEG");
    EXPECT_EQ(decoded.size(), QSize(40, 30)); // not scaled

    // With an episode the image goes into the episode's folder, made when missing.
    const StoredFile thumbnail = TestSupport::await(storage.saveImage(pngData({8, 8}, Qt::blue), QStringLiteral("thumbnail"), *feed, episode));
    EXPECT_EQ(thumbnail.url.toLocalFile(), episodeFolder() + QStringLiteral("/thumbnail.jpg"));

    // Transparent parts turn white, not black.
    TestSupport::await(storage.saveImage(pngData({8, 8}, Qt::transparent), QStringLiteral("clear.png"), *feed));
    const QImage clear(library.path() + QStringLiteral("/Feeds/show/clear.jpg"));
    // JPEG has no transparency, so the clear pixels must be given a colour. White has a grey value
    // of 255 and black 0; the margin down to 240 allows for lossy compression.
    EXPECT_GT(qGray(clear.pixel(4, 4)), 240);
}

// A feed's or an episode's folder set aside (the feed or the episode deleted) while one of its
// pictures is still being stored on the thread pool: the picture is not stored, and the folder
// does not come back under its old name.
TEST_F(StorageMedia, APictureFinishedAfterItsFolderWasSetAsideBringsNoFolderBack)
{
    const QString video = portraitVideo();
    const QString feedFolder = library.path() + QStringLiteral("/Feeds/show");
    struct Case {
        const char* label;
        QString setAside;
        // Works in two stages: calling start begins the storing, and the function it returns waits
        // for the end. The folder is renamed between the two.
        std::function<std::function<bool()>()> start;
    };
    const std::vector<Case> cases = {
        {"the feed's artwork, the feed deleted", feedFolder,
         [&] { return storing(storage.saveImage(pngData({8, 8}, Qt::red), QStringLiteral("artwork.jpg"), *feed)); }},
        {"an episode's picture, the feed deleted", feedFolder,
         [&] {
             return storing(
                 storage.saveImage(pngData({8, 8}, Qt::red), QStringLiteral("thumbnail.jpg"), *feed, episode));
         }},
        {"an episode's picture, the episode deleted", episodeFolder(),
         [&] {
             return storing(
                 storage.saveImage(pngData({8, 8}, Qt::red), QStringLiteral("thumbnail.jpg"), *feed, episode));
         }},
        {"a video's thumbnail, the episode deleted", episodeFolder(),
         [&] { return storing(storage.makeVideoThumbnail(video, *feed, episode)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the start and released only after the rename, so that the pool's part of
        // the storing cannot finish while the folder still has its old name.
        TestSupport::ThreadPoolHold busy;
        const std::function<bool()> finish = c.start();
        const QString aside = library.path() + QStringLiteral("/Feeds/.deleted-") + uuidText(QUuid::createUuid());
        // Each round ends by removing the feed's folder, so from the second case on this rename
        // also proves that the start itself had already made the folder.
        ASSERT_TRUE(QDir().rename(c.setAside, aside));
        busy.release();
        // Must follow the release: waiting while the pool is still held would wait for work that
        // cannot run.
        EXPECT_FALSE(finish());
        EXPECT_FALSE(QFileInfo::exists(c.setAside)) << "came back: " << c.setAside.toStdString();
        QDir(aside).removeRecursively();
        QDir(feedFolder).removeRecursively();
    }
}

TEST_F(StorageMedia, RefusesImageDataThatDoesNotDecode)
{
    // The message must quote the name as the caller gave it, with or without an extension, and not
    // the .jpg name a stored image would get.
    for (const QString& name : {QStringLiteral("cover.png"), QStringLiteral("cover")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            TestSupport::await(storage.saveImage("<html>Not found</html>", name, *feed, episode));
            FAIL() << "expected an error";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("The image \"%1\" could not be read; it is damaged or in a format that is not "
                                     "supported")
                          .arg(name));
        }
    }
    EXPECT_TRUE(QDir(episodeFolder()).isEmpty());
}

TEST_F(StorageMedia, VideoThumbnailIsTheUprightFrameAtOneSecond)
{
    const std::optional<StoredFile> thumbnail =
        TestSupport::await(storage.makeVideoThumbnail(portraitVideo(), *feed, episode));
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->fileName, QStringLiteral("thumbnail.jpg"));
    EXPECT_EQ(thumbnail->url.toLocalFile(), episodeFolder() + QStringLiteral("/thumbnail.jpg"));
    const QByteArray written = TestSupport::readFile(thumbnail->url.toLocalFile());
    EXPECT_EQ(luminanceTable(written), standardLuminanceTable(85));
    // Taller than wide: a frame left lying on its side would measure 320 by 180.
    EXPECT_EQ(QImage::fromData(written, "JPEG").size(), QSize(180, 320));
}

TEST_F(StorageMedia, NoVideoThumbnailForShortAudioOrNonMediaFilesOrABadSlug)
{
    // The clip ends at 0.5 seconds, so it has no frame at the one-second mark.
    const QString halfSecond = TestSupport::fixtureMedia(
        QStringLiteral("half-second.mp4"), lavfi(QStringLiteral("testsrc2=size=160x120:rate=25:duration=0.5"))
                                               << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                                              QStringLiteral("-preset"), QStringLiteral("ultrafast")});
    for (const QString& path : {halfSecond, toneMp3(), notMedia(), scratch.filePath(QStringLiteral("missing.mp4"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(TestSupport::await(storage.makeVideoThumbnail(path, *feed, episode)).has_value());
    }
    EXPECT_FALSE(QFile::exists(episodeFolder() + QStringLiteral("/thumbnail.jpg")));

    // Joined to the "Feeds" folder, this slug would lead to "elsewhere" directly under the
    // library, which is where the last check looks. The video is a good one, so only the slug can
    // be the reason for the refusal.
    const auto badSlug = feedWithSlug(QStringLiteral("../elsewhere"));
    EXPECT_FALSE(TestSupport::await(storage.makeVideoThumbnail(portraitVideo(), *badSlug, episode)).has_value());
    EXPECT_FALSE(QFileInfo::exists(library.path() + QStringLiteral("/elsewhere")));
}

TEST_F(StorageMedia, ArtworkThumbnailIsTheFirstEmbeddedPictureWithData)
{
    // Two pictures written by mutagen: the first without any bytes, the second a green square.
    const QString picture = scratch.filePath(QStringLiteral("green.png"));
    TestSupport::writeFile(picture, pngData({24, 24}, Qt::green));
    const QString tagged = scratch.filePath(QStringLiteral("tagged.mp3"));
    // The tags are written into a copy, because other tests rely on the tone file having no
    // pictures.
    ASSERT_TRUE(QFile::copy(toneMp3(), tagged));
    // With -c, Python's sys.argv[0] is "-c", so argv[1] is the sound file and argv[2] the picture.
    // The empty picture has type 3, the front cover, and the green one type 4, the back cover:
    // code that settled for the front cover would find no data.
    const auto tagging = TestSupport::runProcess(
        TestSupport::python3(),
        {QStringLiteral("-c"), QStringLiteral("import sys\n"
                                              "from mutagen.id3 import ID3, APIC\n"
                                              "tags = ID3()\n"
                                              "tags.add(APIC(encoding=3, mime='image/png', type=3, desc='empty', data=b''))\n"
                                              "tags.add(APIC(encoding=3, mime='image/png', type=4, desc='back', "
                                              "data=open(sys.argv[2], 'rb').read()))\n"
                                              "tags.save(sys.argv[1], v2_version=3)\n"),
         tagged, picture});
    ASSERT_EQ(tagging.exitCode, 0) << tagging.standardError.toStdString();

    const std::optional<StoredFile> thumbnail = TestSupport::await(storage.makeArtworkThumbnail(tagged, *feed, episode));
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->fileName, QStringLiteral("thumbnail.jpg"));
    const QImage stored(thumbnail->url.toLocalFile());
    EXPECT_EQ(stored.size(), QSize(24, 24));
    // Compared with margins, since JPEG does not keep pure green (0, 255, 0) exactly.
    const QColor centre = stored.pixelColor(12, 12);
    EXPECT_GT(centre.green(), 200);
    EXPECT_LT(centre.red(), 60);
}

TEST_F(StorageMedia, NoArtworkThumbnailWithoutPictures)
{
    for (const QString& path : {toneMp3(), notMedia(), scratch.filePath(QStringLiteral("missing.mp3"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(TestSupport::await(storage.makeArtworkThumbnail(path, *feed, episode)).has_value());
    }
}

TEST_F(StorageMedia, DurationsAgreeWithFfprobeAndAreZeroForNonMedia)
{
    const QString m4a = TestSupport::fixtureMedia(
        QStringLiteral("speech.m4a"),
        lavfi(QStringLiteral("sine=duration=1.7")) << QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")});
    for (const QString& path : {toneMp3(), m4a, portraitVideo()}) {
        SCOPED_TRACE(path.toStdString());
        // The measure is ffprobe's answer for the same file, not the length asked of the encoder,
        // with 0.06 seconds of leeway either way.
        EXPECT_NEAR(TestSupport::await(StorageManager::mediaDuration(path)), TestSupport::ffprobeDuration(path), 0.06);
    }
    EXPECT_EQ(TestSupport::await(StorageManager::mediaDuration(notMedia())), 0.0);
    EXPECT_EQ(TestSupport::await(StorageManager::mediaDuration(scratch.filePath(QStringLiteral("gone.mp3")))), 0.0);
}

TEST_F(StorageMedia, StorageUsageCountsFeedsAndKeptOriginals)
{
    // Has to come before any file is written: an empty library counts as zero everywhere.
    EXPECT_EQ(TestSupport::await(storage.storageUsage()), StorageUsage{});

    const QString folder = storage.episodeDirectory(*feed, episode);
    struct Entry {
        QString name;
        int size;
    };
    // The sizes differ so that a wrong sum points to the entry behind it. The extension's case
    // does not matter (.MP4 counts as a video original), but ".ORIGINAL." in capitals and
    // "a.original" without a further extension count only towards the total.
    for (const Entry& entry : {Entry{QStringLiteral("a.original.MP4"), 1000}, Entry{QStringLiteral("b.original.mov"), 300},
                               Entry{QStringLiteral("a.original.mp3"), 200}, Entry{QStringLiteral("a.ORIGINAL.mp3"), 40},
                               Entry{QStringLiteral("a.original"), 7}, Entry{QStringLiteral(".hidden"), 2},
                               Entry{QStringLiteral("talk.mp3"), 50}}) {
        TestSupport::writeFile(folder + QLatin1Char('/') + entry.name, QByteArray(entry.size, 'x'));
    }
    TestSupport::writeFile(storage.feedDirectory(*feed) + QStringLiteral("/artwork.jpg"), QByteArray(5, 'x'));
    // Not counted: the feed document and the tools beside "Feeds", and links.
    TestSupport::writeFile(library.path() + QLatin1Char('/') + feed->feedFileName(), QByteArray(999, 'x'));
    TestSupport::writeFile(library.path() + QStringLiteral("/Tools/yt-dlp"), QByteArray(999, 'x'));
    // Following this link would count talk.mp3's 50 bytes twice, and following the next one would
    // add the 999 bytes of the tool.
    QFile::link(folder + QStringLiteral("/talk.mp3"), folder + QStringLiteral("/link.mp3"));
    QFile::link(library.path() + QStringLiteral("/Tools"), folder + QStringLiteral("/tools-link"));

    const StorageUsage usage = TestSupport::await(storage.storageUsage());
    // Comes to 1604: the seven files in the episode's folder, the hidden one included, and the
    // feed's 5-byte artwork.
    EXPECT_EQ(usage.totalBytes, 1000 + 300 + 200 + 40 + 7 + 2 + 50 + 5);
    // 1000 for a.original.MP4 and 300 for b.original.mov. Originals are part of the total as well,
    // not kept apart from it.
    EXPECT_EQ(usage.videoOriginalBytes, 1300);
    EXPECT_EQ(usage.audioOriginalBytes, 200);
}
