/*
 * Exercises chapter handling from the in-memory store through tag loading to MP3 files on disk.
 * Most inputs are built in memory: picture() yields image bytes, chapterFrame() wraps them with a
 * title, tag() adds the ID3 header and fakeAudio() supplies the bytes behind it. The loader tests
 * turn such bytes into a ChapterStore and check which picture became the default and which
 * chapters still hold their own. The round-trip test feeds exportData() back into the loader, and
 * the document test does the same kind of work through real files. Exporting depends on
 * originalData, so a store built by hand must be given audio bytes first.
 */
#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/ImageService.h"

#include "CuemarkTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Cuemark;
using namespace CuemarkTest;

namespace {

// Nests the title and the optional picture as sub-frames inside one CHAP frame. The end time is
// fixed at start + 1000, and ChoosesTheDefaultPicture relies on that when it checks endMs. Empty
// pictureBytes leave the APIC frame out altogether.
QByteArray chapterFrame(const QByteArray& id, quint32 start, const QString& title, const QByteArray& pictureBytes = {})
{
    QByteArray sub = frame23("TIT2", titleBody(title));
    if (!pictureBytes.isEmpty()) {
        sub += frame23("APIC", pictureBody(pictureBytes));
    }
    return frame23("CHAP", chapBody(id, start, start + 1000, sub));
}

// Gives the test a picture in processed form without going through addImage(), so it can serve as
// a default that is not in store.images. The result of processImage() is dereferenced unchecked,
// so the bytes must be a decodable image.
ChapterImage chapterImage(const QByteArray& bytes)
{
    const std::optional<ImageService::Processed> processed = ImageService::processImage(bytes);
    ChapterImage image;
    image.data = processed->displayData;
    image.exportData = processed->exportData;
    image.hash = processed->hash;
    return image;
}

} // namespace

TEST(ChapterStore, KeepsEachPictureOnce)
{
    ChapterStore store;
    const QByteArray red = picture(32, 32, "png", Qt::red);
    const std::optional<QUuid> first = store.addImage(red);
    ASSERT_TRUE(first);
    // The same bytes must give back the id from the first call instead of a new one, and the list
    // stays at one entry.
    EXPECT_EQ(store.addImage(QByteArray(red)), first);
    EXPECT_EQ(store.images.size(), 1);
    // Bytes that are no image give no id and leave the list as it was.
    EXPECT_FALSE(store.addImage("no picture"));
    EXPECT_EQ(store.images.size(), 1);

    // A picture equal to the default gives the default's id and adds nothing.
    const ChapterImage fallback = chapterImage(picture(32, 32, "png", Qt::blue));
    store.defaultImage = fallback;
    EXPECT_EQ(store.addImage(picture(32, 32, "png", Qt::blue)), fallback.id);
    EXPECT_EQ(store.images.size(), 1);
}

TEST(ChapterStore, EditsChaptersAndPictures)
{
    ChapterStore store;
    store.chapters = {titled(QStringLiteral("A"), 0), titled(QStringLiteral("B"), 20'000)};
    // The position is in seconds and is cut, not rounded: 12.3456 s becomes 12'345 ms. The chapter
    // lands between 0 and 20'000, so it is found at index 1, while its title takes the number 3
    // from the new chapter count.
    store.addChapter(12.3456);
    ASSERT_EQ(store.chapters.size(), 3);
    EXPECT_EQ(store.chapters[1].title, QStringLiteral("Chapter 3"));
    EXPECT_EQ(store.chapters[1].startMs, 12'345);
    EXPECT_EQ(store.chapterText(), QStringLiteral("00:00 A\n00:12 Chapter 3\n00:20 B"));

    const QUuid picture = QUuid::createUuid();
    store.setImage(picture, store.chapters[0].id);
    store.setImage(picture, QUuid::createUuid()); // no such chapter: nothing happens
    EXPECT_EQ(store.chapters[0].imageId, picture);
    EXPECT_FALSE(store.imageForChapter(store.chapters[0])); // a dangling id shows no picture
    // Passing no picture clears the reference that the chapter held.
    store.setImage(std::nullopt, store.chapters[0].id);
    EXPECT_FALSE(store.chapters[0].imageId);

    // Sorting is stable.
    store.chapters = {titled(QStringLiteral("x"), 5), titled(QStringLiteral("y"), 1), titled(QStringLiteral("z"), 5)};
    // x and z both start at 5 ms, so z must stay behind x. All three times print as 00:00 because
    // the text holds whole seconds, which leaves the titles to show the order.
    store.sortChapters();
    EXPECT_EQ(store.chapterText(), QStringLiteral("00:00 y\n00:00 x\n00:00 z"));
}

TEST(ChapterStore, ReplacingChaptersCarriesPicturesOverByTitle)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QUuid own = QUuid::createUuid();
    ChapterStore store;
    store.duration = 42;
    store.chapters = {titled(QStringLiteral("Intro"), 0, first), titled(QStringLiteral("Outro"), 10),
                      titled(QStringLiteral("Intro"), 20, second)};
    // Covers each way a new chapter can get a picture. "Intro" at 5 brings none and two old
    // chapters share its title, so it takes the picture of the earlier one, first. "News" has no
    // namesake and stays bare. The last "Intro" brings its own picture, which wins over the old
    // ones.
    store.replaceChapters({titled(QStringLiteral("News"), 30), titled(QStringLiteral("Intro"), 5),
                           titled(QStringLiteral("intro"), 6), titled(QStringLiteral("Intro"), 7, own)});
    ASSERT_EQ(store.chapters.size(), 4);
    EXPECT_EQ(store.chapters[0].title, QStringLiteral("News")); // not sorted
    EXPECT_FALSE(store.chapters[0].imageId);
    EXPECT_EQ(store.chapters[1].imageId, first);
    EXPECT_FALSE(store.chapters[2].imageId); // case counts
    EXPECT_EQ(store.chapters[3].imageId, own);
    EXPECT_EQ(store.duration, 42);
}

TEST(ChapterStore, RemovingAPictureClearsEveryReference)
{
    ChapterStore store;
    const QUuid id = *store.addImage(picture(16, 16));
    // The default is a copy carrying the same id as the list entry, so removing the picture has to
    // clear the list, the default and the chapter reference alike.
    store.defaultImage = store.images[0];
    store.chapters = {titled(QStringLiteral("A"), 0, id), titled(QStringLiteral("B"), 1)};
    store.removeImage(id);
    EXPECT_TRUE(store.images.isEmpty());
    EXPECT_FALSE(store.defaultImage);
    EXPECT_FALSE(store.chapters[0].imageId);
}

TEST(ChapterStore, ExportNeedsFileBytes)
{
    ChapterStore store;
    store.chapters = {titled(QStringLiteral("A"))};
    // Having chapters is not enough: with originalData still empty, the export must throw the
    // project's own error.
    try {
        store.exportData();
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Cuemark"));
        EXPECT_EQ(error.code(), 512);
    }
    store.originalData = fakeAudio();
    store.duration = 3;
    // This copy shows that exporting leaves the store unchanged. The second export must match the
    // first byte for byte; ChapterDocument's test also compares a written file with a fresh
    // export. The audio has to come through intact behind the new tag.
    const ChapterStore before = store;
    const QByteArray bytes = store.exportData();
    EXPECT_EQ(store, before);
    EXPECT_EQ(store.exportData(), bytes);
    EXPECT_TRUE(bytes.endsWith(fakeAudio()));
}

TEST(ChapterLoader, ChoosesTheDefaultPicture)
{
    const QByteArray red = picture(20, 20, "png", Qt::red);
    const QByteArray blue = picture(20, 20, "png", Qt::blue);
    // hasDefault tells whether the load must set a default picture, and chapterKeepsPicture tells,
    // in chapter order, which chapters must still have an imageId. A chapter whose picture became
    // the default loses its own reference. In the last case the junk picture is passed over, blue
    // is used twice and red once, so blue becomes the default and only chapter c keeps a picture.
    const struct {
        const char* name;
        QByteArray frames;
        bool hasDefault;
        QList<bool> chapterKeepsPicture;
    } cases[] = {
        {"all chapters share one picture",
         chapterFrame("a", 0, QStringLiteral("A"), red) + chapterFrame("b", 1000, QStringLiteral("B"), red),
         true,
         {false, false}},
        {"one chapter with a picture",
         chapterFrame("a", 0, QStringLiteral("A"), red) + chapterFrame("b", 1000, QStringLiteral("B")),
         false,
         {true, false}},
        {"top-level picture equal to a chapter's",
         chapterFrame("a", 0, QStringLiteral("A"), red) + chapterFrame("b", 1000, QStringLiteral("B"), blue) +
             frame23("APIC", pictureBody(red)),
         true,
         {false, true}},
        {"unusable top-level picture falls back to the most used",
         chapterFrame("a", 0, QStringLiteral("A"), blue) + chapterFrame("b", 1000, QStringLiteral("B"), blue) +
             chapterFrame("c", 2000, QStringLiteral("C"), red) + frame23("APIC", pictureBody("junk")),
         true,
         {false, false, true}},
    };
    for (const auto& c : cases) {
        // frame23() and major version 3 belong together, because the version decides how frame
        // sizes are read.
        const QByteArray bytes = tag(3, c.frames) + fakeAudio();
        const ChapterStore store = ChapterLoader::load(bytes, 12.5);
        EXPECT_EQ(store.originalData, bytes);
        EXPECT_EQ(store.duration, 12.5);
        EXPECT_EQ(store.defaultImage.has_value(), c.hasDefault) << c.name;
        // This has to be an ASSERT, since the loop below uses the chapter index on
        // chapterKeepsPicture as well.
        ASSERT_EQ(store.chapters.size(), c.chapterKeepsPicture.size()) << c.name;
        for (int i = 0; i < store.chapters.size(); ++i) {
            EXPECT_EQ(store.chapters[i].imageId.has_value(), c.chapterKeepsPicture[i]) << c.name << " chapter " << i;
            EXPECT_EQ(store.chapters[i].endMs, store.chapters[i].startMs + 1000);
        }
        // The default must also be an entry of images, not a picture held only in defaultImage.
        if (store.defaultImage) {
            EXPECT_TRUE(store.images.contains(*store.defaultImage)) << c.name;
        }
    }
    // Ties go to the picture met first in chapter order.
    const ChapterStore tie = ChapterLoader::load(
        tag(3, chapterFrame("a", 0, QStringLiteral("A"), blue) + chapterFrame("b", 1, QStringLiteral("B"), red) +
                   chapterFrame("c", 2, QStringLiteral("C"), red) + chapterFrame("d", 3, QStringLiteral("D"), blue)),
        0);
    // Blue is used by a and d, red by b and c, so both count two and blue wins through chapter a.
    // Hashes are compared because they depend on the picture's content.
    EXPECT_EQ(tie.defaultImage->hash, ImageService::processImage(blue)->hash);
    EXPECT_TRUE(ChapterLoader::load(fakeAudio(), 0).chapters.isEmpty());
}

TEST(ChapterLoader, RoundTripsThroughTheWriter)
{
    // Audio without a tag loads as a store with no chapters but with originalData set, which is
    // what makes the later export possible.
    ChapterStore store = ChapterLoader::load(fakeAudio(), 30);
    const std::optional<QUuid> own = store.addImage(picture(40, 20, "png", Qt::green));
    store.defaultImage = chapterImage(picture(30, 30));
    store.chapters = {titled(QStringLiteral("Intro"), 0), titled(QString::fromUtf8("Ünïcödé 🎧"), 10'000, own)};
    const ChapterStore loaded = ChapterLoader::load(store.exportData(), 30);
    ASSERT_EQ(loaded.chapters.size(), 2);
    EXPECT_EQ(loaded.chapters[1].title, QString::fromUtf8("Ünïcödé 🎧"));
    // titled() sets no end times, so these are derived: the first chapter ends where the second
    // starts, and the last one ends at the duration of 30 s.
    EXPECT_EQ(loaded.chapters[0].endMs, 10'000);
    EXPECT_EQ(loaded.chapters[1].endMs, 30'000);
    EXPECT_TRUE(loaded.defaultImage);
    // The chapter that had no picture of its own must not come back with the default attached to
    // it.
    EXPECT_FALSE(loaded.chapters[0].imageId);
    ASSERT_TRUE(loaded.chapters[1].imageId);
    // Pictures come back as their square tag form.
    EXPECT_EQ(ImageService::processImage(loaded.imageForChapter(loaded.chapters[1])->data)->exportData.isEmpty(),
              false);
    // Chapter ids do not survive a save and load, so they cannot be used to match chapters across
    // the two stores.
    EXPECT_TRUE(loaded.chapters[0].id != store.chapters[0].id);
}

TEST(ChapterLoader, MeasuresTheDurationOfAFile)
{
    const QString mp3 = TestSupport::fixtureMedia(
        QStringLiteral("tone-2s.mp3"), {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                        QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k")});
    const QByteArray bytes = TestSupport::readFile(mp3);
    // This overload measures the duration from the file at the path. An MP3 is made of whole
    // frames, so its length may differ a little from the two seconds asked for, hence the
    // tolerance.
    const ChapterStore store = TestSupport::await(ChapterLoader::load(bytes, mp3));
    EXPECT_NEAR(store.duration, 2.0, 0.1);
    EXPECT_EQ(store.originalData, bytes);

    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.mp3"));
    TestSupport::writeFile(junk, "this is no media file");
    // A file that is not media and a path with no file must both end in an error whose message
    // names the path.
    for (const QString& path : {junk, dir.filePath(QStringLiteral("missing.mp3"))}) {
        try {
            TestSupport::await(ChapterLoader::load(QByteArray(), path));
            ADD_FAILURE() << "expected an error";
        } catch (const Platform::Error& error) {
            EXPECT_TRUE(error.message().contains(path));
        }
    }
}

TEST(ChapterDocument, ReadsAndWritesMp3Files)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    TestSupport::writeFile(path, tag(3, chapterFrame("a", 0, QStringLiteral("A"))) + fakeAudio());
    ChapterDocument document = ChapterDocument::read(path);
    // 4096 bytes of 72-byte frames at 8 kbit/s.
    EXPECT_NEAR(document.store.duration, 4.1, 0.1);
    ASSERT_EQ(document.store.chapters.size(), 1);
    EXPECT_EQ(ChapterDocument::contentTypes(), QStringList{QStringLiteral("audio/mpeg")});

    document.store.chapters.append(titled(QStringLiteral("B"), 5000));
    document.write(path);
    EXPECT_EQ(TestSupport::readFile(path), document.store.exportData());
    // Unchanged content is not written again.
    const QDateTime past = CuemarkTest::backdate(path);
    ASSERT_TRUE(past.isValid());
    document.write(path);
    EXPECT_EQ(QFileInfo(path).lastModified(), past);

    // Unreadable contents open as an empty document; a new document cannot be saved.
    const ChapterDocument missing = ChapterDocument::read(dir.filePath(QStringLiteral("missing.mp3")));
    EXPECT_EQ(missing.store, ChapterStore());
    EXPECT_EQ(ChapterDocument::read(dir.path()).store, ChapterStore());
    // The empty store has no originalData to export, so writing must throw and must not leave a
    // new file behind.
    EXPECT_THROW(missing.write(dir.filePath(QStringLiteral("new.mp3"))), Platform::Error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("new.mp3"))));
}
