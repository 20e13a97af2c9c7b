/*
 * Exercises the saved record of a media file's transcript and chapters on real files. The record
 * is JSON beside the media, under the media's name plus .tallyloom.json; if that folder cannot be
 * written, it goes to the library's transcripts folder under a name built from the media's size
 * and modification time. Tests create media in a temporary folder, save through the store, then
 * load again or read the raw bytes. A malformed required field rejects the whole record, while a
 * line's end may be absent or unusable.
 */
#include "TallyloomKit/TallyloomProcessingStore.h"

#include "Platform/Paths.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tallyloom;
namespace Store = Tallyloom::TallyloomProcessingStore;

namespace {

struct TallyloomStoreTest : ::testing::Test {
    QTemporaryDir dir;
    // Creates the file on first use only, so asking again for the same name leaves its content,
    // size and time alone.
    QString media(const QString& name = QStringLiteral("Talk.mp3"))
    {
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path)) {
            TestSupport::writeFile(path, "media bytes");
        }
        return path;
    }
};

// Sets access and modification time alike. A failed assertion leaves only this helper, and the
// calling test runs on.
void setModificationTime(const QString& path, qint64 seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The text needs JSON escaping and UTF-8, and 4.25 is exact in binary, so the round trip can be
// compared for equality.
const TallyloomSegments kSegments = {TallyloomSegment(0, QStringLiteral("Hello and welcome")),
                                     TallyloomSegment(4.25, QStringLiteral("Quotes \" slashes / and ünïcode"))};
const TallyloomSegments kChapters = {TallyloomSegment(0, QStringLiteral("Intro"))};

} // namespace

TEST_F(TallyloomStoreTest, RecordLiesBesideMediaInAWritableFolder)
{
    // The parent folders have to exist before the media file can be written into them.
    QDir(dir.path()).mkpath(QStringLiteral("a/b"));
    const QString path = media(QStringLiteral("a/b/Show.m4a"));
    EXPECT_EQ(Store::recordPath(path), path + QStringLiteral(".tallyloom.json"));
}

TEST_F(TallyloomStoreTest, SaveAndLoadRoundTripBothLists)
{
    const QString path = media();
    Store::save(kSegments, kChapters, path);
    const auto record = Store::load(path);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->segments, kSegments);
    EXPECT_EQ(record->chapters, kChapters);

    // Ids are written in upper case; the file is compact JSON.
    const QByteArray written = TestSupport::readFile(path + QStringLiteral(".tallyloom.json"));
    // Qt prints ids in lower case, hence the conversion before searching.
    EXPECT_TRUE(written.contains(kSegments[0].id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_FALSE(written.contains('\n'));
}

TEST_F(TallyloomStoreTest, FallbackNameUsesSizeAndModificationTime)
{
    const QString path = media(QStringLiteral("Episode.mp3"));
    // Gives the file a known size of 512 bytes. It has to come before the time is set, since
    // writing changes the modification time.
    TestSupport::writeFile(path, QByteArray(512, 'x'));
    // The name is size, dash, seconds: 86 s and 500000000 ns give 512-86.5.json. A whole second
    // keeps one decimal, as in 250.0.
    const struct {
        qint64 seconds;
        long nanoseconds;
        const char* name;
    } cases[] = {{86, 500000000, "512-86.5.json"}, {250, 0, "512-250.0.json"}, {250, 250000000, "512-250.25.json"}};
    for (const auto& c : cases) {
        setModificationTime(path, c.seconds, c.nanoseconds);
        // Removed for each case, so the folder check below shows that asking for the path creates
        // it.
        QDir(Store::detail::transcriptsFolder()).removeRecursively();
        const auto record = Store::detail::recordPath(path, /*folderWritable=*/false);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(*record, Platform::libraryRoot() + QStringLiteral("/Transcripts/") + QString::fromLatin1(c.name));
        EXPECT_TRUE(QFileInfo(Store::detail::transcriptsFolder()).isDir());
    }
    // A media file that cannot be read has no record location in a read-only folder.
    EXPECT_FALSE(Store::detail::recordPath(dir.filePath(QStringLiteral("missing.mp3")), false).has_value());
}

TEST_F(TallyloomStoreTest, ReadOnlyFolderKeepsTheRecordInTheLibrary)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "every folder is writable for root";
    }
    const QString path = media();
    // The folder can still be listed and entered, but no file can be created in it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Store::save(kSegments, {}, path);
    // Asked while the folder is still read-only, because the answer depends on whether it can be
    // written at that moment.
    const auto record = Store::recordPath(path);
    // Restored before the first assertion that can leave the test, so the temporary folder can be
    // cleaned up in any case.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->startsWith(Store::detail::transcriptsFolder()));
    EXPECT_TRUE(QFileInfo::exists(*record));
}

TEST(TallyloomProcessingStore, DecodeRejectsMalformedRecordsWhole)
{
    const QByteArray goodSegment = R"({"id":"0F8E9C0A-1B2C-4D5E-8F90-A1B2C3D4E5F6","start":1.5,"text":"hi"})";
    // Both lists must be present, and each segment needs a plain id, a numeric start and a text,
    // which may be empty. Unknown keys are ignored and ids may be in lower case, but an id in
    // braces is refused although Qt itself can read that form.
    const struct {
        QByteArray json;
        bool readable;
    } cases[] = {
        {"{\"segments\":[" + goodSegment + "],\"chapters\":[]}", true},
        {"{\"segments\":[" + goodSegment + "],\"chapters\":[],\"extra\":1}", true},
        {R"({"segments":[{"id":"0f8e9c0a-1b2c-4d5e-8f90-a1b2c3d4e5f6","start":2,"text":""}],"chapters":[]})", true},
        {"{\"segments\":[" + goodSegment + "]}", false},
        {R"({"segments":[{"id":"0F8E9C0A-1B2C-4D5E-8F90-A1B2C3D4E5F6","start":"1.5","text":"hi"}],"chapters":[]})", false},
        {R"({"segments":[{"id":"not-a-uuid","start":1,"text":"hi"}],"chapters":[]})", false},
        {R"({"segments":[{"id":"{0F8E9C0A-1B2C-4D5E-8F90-A1B2C3D4E5F6}","start":1,"text":"hi"}],"chapters":[]})", false},
        {R"({"segments":[{"start":1,"text":"hi"}],"chapters":[]})", false},
        {R"({"segments":{},"chapters":[]})", false},
        {"[]", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Store::decode(c.json).has_value(), c.readable) << c.json.toStdString();
    }
}

// Where a line's words end travels with the record; a record from before lines kept their end,
// or one whose end is not a number, still reads, its lines without an end.
TEST_F(TallyloomStoreTest, ALinesEndTravelsWithTheRecordAndRecordsWithoutOneStillRead)
{
    TallyloomSegments segments = kSegments;
    segments[0].end = 3.75;
    const QString path = media();
    Store::save(segments, kChapters, path);
    const auto saved = Store::load(path);
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->segments.size(), 2);
    EXPECT_EQ(saved->segments[0].end, 3.75);
    EXPECT_EQ(saved->segments[1].end, std::nullopt);
    EXPECT_EQ(saved->chapters[0].end, std::nullopt);

    // The fields without the outer braces, so that each case can append its own end.
    const QByteArray id = R"("id":"0F8E9C0A-1B2C-4D5E-8F90-A1B2C3D4E5F6","start":1.5,"text":"hi")";
    // An end of the wrong type is dropped and the line kept, whereas a start given as text makes
    // the whole record unreadable.
    const struct {
        QByteArray segment;
        std::optional<double> end;
    } cases[] = {
        {"{" + id + ",\"end\":2.25}", 2.25},
        {"{" + id + "}", std::nullopt},
        {"{" + id + ",\"end\":\"2.25\"}", std::nullopt},
        {"{" + id + ",\"end\":null}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto record = Store::decode("{\"segments\":[" + c.segment + "],\"chapters\":[]}");
        ASSERT_TRUE(record.has_value()) << c.segment.toStdString();
        ASSERT_EQ(record->segments.size(), 1);
        EXPECT_EQ(record->segments[0].end, c.end) << c.segment.toStdString();
    }
}

TEST_F(TallyloomStoreTest, UndecodableRecordLoadsAsNoneAndIsOverwrittenBySave)
{
    const QString path = media();
    // Cut-off JSON in the record's place: loading finds nothing, and the next save must not be
    // held up by it.
    TestSupport::writeFile(path + QStringLiteral(".tallyloom.json"), "{broken");
    EXPECT_FALSE(Store::load(path).has_value());
    Store::save(kSegments, {}, path);
    EXPECT_TRUE(Store::load(path).has_value());
}

TEST_F(TallyloomStoreTest, SaveWithANonFiniteStartWritesNothing)
{
    const QString path = media();
    Store::save(kSegments, kChapters, path);
    const QByteArray before = TestSupport::readFile(path + QStringLiteral(".tallyloom.json"));
    // JSON has no way to write NaN, so the save is abandoned as a whole and the good record from
    // before stays byte for byte.
    Store::save({TallyloomSegment(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("x"))}, {}, path);
    EXPECT_EQ(TestSupport::readFile(path + QStringLiteral(".tallyloom.json")), before);
}

TEST_F(TallyloomStoreTest, SaveReplacesTheRecordFileInsteadOfRewritingItInPlace)
{
    // A reader holding the old file (here: a second link to it) keeps seeing a whole old
    // record, never a half-written new one.
    const QString path = media();
    const QString record = path + QStringLiteral(".tallyloom.json");
    Store::save(kSegments, {}, path);
    const QByteArray before = TestSupport::readFile(record);
    // Makes three files in the folder with the media and the record, the number the last check
    // expects.
    const QString link = dir.filePath(QStringLiteral("held-by-reader.json"));
    // Both names now lead to the same file. Writing in place would change what the link shows;
    // putting a new file under the record's name leaves the link with the old content.
    ASSERT_EQ(::link(QFile::encodeName(record).constData(), QFile::encodeName(link).constData()), 0);
    Store::save(kSegments, kChapters, path);
    EXPECT_EQ(TestSupport::readFile(link), before);
    EXPECT_EQ(Store::load(path)->chapters, kChapters);
    // No temporary files are left beside the media.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(TallyloomStoreTest, RemoveDeletesTheRecordAndIgnoresAMissingOne)
{
    const QString path = media();
    // Nothing has been saved yet, so this covers the missing record.
    Store::remove(path);
    Store::save(kSegments, {}, path);
    Store::remove(path);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tallyloom.json")));
}

TEST_F(TallyloomStoreTest, MoveCarriesTheRecordAndReplacesOneAtTheNewPlace)
{
    const QString oldMedia = media(QStringLiteral("Talk.mp3"));
    const QString newMedia = media(QStringLiteral("Talk.original.mp3"));
    Store::save(kSegments, kChapters, oldMedia);
    // An empty record at the target, so finding the segments there afterwards proves it was
    // replaced.
    Store::save({}, {}, newMedia);
    Store::move(oldMedia, newMedia);
    // The record is moved, not copied: the old place has none left.
    EXPECT_FALSE(Store::load(oldMedia).has_value());
    EXPECT_EQ(Store::load(newMedia)->segments, kSegments);

    // Same place: nothing happens.
    Store::move(newMedia, newMedia);
    // Clearing the target before moving would have destroyed the only record here.
    EXPECT_EQ(Store::load(newMedia)->segments, kSegments);

    // No record at the old place: the new one is left alone.
    Store::move(oldMedia, newMedia);
    // A missing source must not cost the target its record.
    EXPECT_EQ(Store::load(newMedia)->segments, kSegments);
}
