/*
 * Checks the record file kept beside a media file: where it sits, and what writing, reading,
 * moving and removing it leave on disk. Each fixture test has its own temporary folder, and no
 * test creates a media file, since only the path matters. Failures are judged by their effect,
 * such as an empty result, a missing file or unchanged bytes, because these calls are expected to
 * return normally even when a record cannot be read or written.
 */
#include "SnipwiseKit/SnipwiseStore.h"

#include "SnipwisePrinting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

using namespace Snipwise;
using namespace Qt::StringLiterals;

namespace {
SnipwiseSegment segment(double start, double end, bool enabled)
{
    SnipwiseSegment result;
    // The id follows from the start, 10 giving "id-10", so segments with different starts can be
    // told apart.
    result.id = u"id-%1"_s.arg(start);
    result.segment = {start, end};
    result.isEnabled = enabled;
    return result;
}

SnipwiseRecord sampleRecord()
{
    SnipwiseRecord record;
    // The first two overlap and join to 10-30; the third is off and must leave no trace in the cut
    // ranges.
    record.segments = {segment(10, 20, true), segment(15, 30, true), segment(40, 50, false)};
    // Deliberately says nothing of the segments' own flags: only those count.
    record.enabledCategories = {};
    return record;
}

class SnipwiseStoreTest : public ::testing::Test {
protected:
    QString media(const QString& name) const { return dir.filePath(name); }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would not go
    // unnoticed.
    QStringList filesInFolder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir dir;
};
} // namespace

TEST_F(SnipwiseStoreTest, SidecarSitsBesideTheMediaFile)
{
    // The suffix follows the full file name, extension included, so an audio and a video file of
    // the same episode get separate records.
    EXPECT_EQ(SnipwiseStore::sidecarPath(u"/a/Episode.mp3"_s), u"/a/Episode.mp3.snipwise.json"_s);
    EXPECT_EQ(SnipwiseStore::sidecarPath(u"/a/Episode.original.mp4"_s), u"/a/Episode.original.mp4.snipwise.json"_s);
}

TEST_F(SnipwiseStoreTest, LoadCutRangesReadsEnabledSegmentsOnly)
{
    EXPECT_TRUE(SnipwiseStore::loadCutRanges(std::nullopt).isEmpty());
    EXPECT_TRUE(SnipwiseStore::loadCutRanges(media(u"none.mp3"_s)).isEmpty());
    // Valid JSON without either required member; it must give no ranges, just like the text cut
    // off in mid-array below.
    TestSupport::writeFile(SnipwiseStore::sidecarPath(media(u"empty.mp3"_s)), "{}");
    EXPECT_TRUE(SnipwiseStore::loadCutRanges(media(u"empty.mp3"_s)).isEmpty());
    TestSupport::writeFile(SnipwiseStore::sidecarPath(media(u"broken.mp3"_s)), "{\"segments\": [");
    EXPECT_TRUE(SnipwiseStore::loadCutRanges(media(u"broken.mp3"_s)).isEmpty());

    SnipwiseStore::writeRecord(sampleRecord(), {media(u"Episode.mp3"_s)});
    EXPECT_EQ(SnipwiseStore::loadCutRanges(media(u"Episode.mp3"_s)), (TimeRanges{{10, 30}}));
    EXPECT_EQ(SnipwiseStore::readRecord(media(u"Episode.mp3"_s)), sampleRecord());
}

TEST_F(SnipwiseStoreTest, WriteRecordWritesEveryFileAndSkipsOnesItCannotWrite)
{
    // A folder that does not exist cannot take a record (a read-only folder would not stop root).
    const QString audio = media(u"missing/Episode.mp3"_s);
    const QString video = media(u"Episode.mp4"_s);
    // The target that fails comes first, so the second file shows that the loop carries on after a
    // failure.
    SnipwiseStore::writeRecord(sampleRecord(), {audio, video});
    EXPECT_FALSE(QFile::exists(SnipwiseStore::sidecarPath(audio)));
    EXPECT_EQ(SnipwiseStore::readRecord(video), sampleRecord());

    // Two targets get the same bytes.
    SnipwiseStore::writeRecord(sampleRecord(), {media(u"a.mp3"_s), media(u"a.mp4"_s)});
    EXPECT_EQ(TestSupport::readFile(SnipwiseStore::sidecarPath(media(u"a.mp3"_s))),
              TestSupport::readFile(SnipwiseStore::sidecarPath(media(u"a.mp4"_s))));
}

TEST_F(SnipwiseStoreTest, WriteReplacesAtomicallyAndKeepsTheOldRecordWhenEncodingFails)
{
    const QString path = media(u"Episode.mp3"_s);
    SnipwiseStore::writeRecord(sampleRecord(), {path});
    const QByteArray before = TestSupport::readFile(SnipwiseStore::sidecarPath(path));

    SnipwiseRecord unencodable;
    // An infinite end cannot be encoded. The write must return without throwing and leave the
    // earlier file as it was.
    unencodable.segments = {segment(5, std::numeric_limits<double>::infinity(), true)};
    SnipwiseStore::writeRecord(unencodable, {path});
    EXPECT_EQ(TestSupport::readFile(SnipwiseStore::sidecarPath(path)), before);

    // A new record arrives as a new file renamed over the old one: a second name of the old
    // file still shows the whole old record, never a half-written mix.
    const QString oldName = dir.filePath(u"old-record"_s);
    // A hard link gives the same file a second name, which is why both sit in one folder. Writing
    // in place would change the contents seen through both names; a rename only redirects the
    // first.
    ASSERT_EQ(
        ::link(QFile::encodeName(SnipwiseStore::sidecarPath(path)).constData(), QFile::encodeName(oldName).constData()),
        0);
    // An empty record is valid and encodes to fewer bytes than the old one.
    SnipwiseRecord shorter;
    SnipwiseStore::writeRecord(shorter, {path});
    EXPECT_EQ(SnipwiseStore::readRecord(path), shorter);
    EXPECT_EQ(TestSupport::readFile(oldName), before);
    // The extra name has to go first, or the listing below would contain it.
    QFile::remove(oldName);
    // Nothing but the record itself is left in the folder: no temporary siblings.
    EXPECT_EQ(filesInFolder(), QStringList{u"Episode.mp3.snipwise.json"_s});
}

TEST_F(SnipwiseStoreTest, MoveRecordNeverKeepsTheTargetsOwnRecord)
{
    const QString a = media(u"A.mp3"_s);
    const QString b = media(u"B.mp3"_s);
    SnipwiseStore::writeRecord(sampleRecord(), {b});
    // A has no record at this point. Leaving B's in place would apply cuts meant for other media
    // to whatever now has B's name.
    SnipwiseStore::moveRecord(a, b);
    EXPECT_TRUE(filesInFolder().isEmpty()) << "A had no record, so B's is gone too";

    SnipwiseRecord other;
    other.segments = {segment(1, 2, true)};
    SnipwiseStore::writeRecord(sampleRecord(), {a});
    SnipwiseStore::writeRecord(other, {b});
    SnipwiseStore::moveRecord(a, b);
    EXPECT_FALSE(QFile::exists(SnipwiseStore::sidecarPath(a)));
    EXPECT_EQ(SnipwiseStore::readRecord(b), sampleRecord());
}

TEST_F(SnipwiseStoreTest, MoveOntoItselfKeepsTheRecord)
{
    const QString a = media(u"A.mp3"_s);
    SnipwiseStore::writeRecord(sampleRecord(), {a});
    // The two paths differ as text but name one file. A move that cleared the target before
    // renaming would delete the very record it is to keep.
    SnipwiseStore::moveRecord(a, dir.path() + u"/./A.mp3"_s);
    EXPECT_EQ(SnipwiseStore::readRecord(a), sampleRecord());
}

TEST_F(SnipwiseStoreTest, RemoveRecordIgnoresMissingFiles)
{
    const QString a = media(u"A.mp3"_s);
    // Nothing exists yet, so this call only has to return without throwing.
    SnipwiseStore::removeRecord(a);
    SnipwiseStore::writeRecord(sampleRecord(), {a});
    SnipwiseStore::removeRecord(a);
    EXPECT_TRUE(filesInFolder().isEmpty());
}
