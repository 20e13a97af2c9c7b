#include "Wavelore/Publishing/KeptCDATA.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Wavelore;

namespace {

KeptCDATA::Key keyOf(int n)
{
    return {n, size_t(n) * 7919, size_t(n) * 104729, QStringLiteral("https://publisher.example/%1").arg(n)};
}

// Bytes that differ from a neighbour's and from the zeros of room given back.
QByteArray bytesOf(int n, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype at = 0; at < length; ++at) {
        bytes[at] = char('A' + (n + at) % 26);
    }
    return bytes;
}

// What `kept` writes for `key` after a few bytes already in the document, or none.
std::optional<QByteArray> written(KeptCDATA& kept, const KeptCDATA::Key& key)
{
    RSSText::Writer writer;
    writer.ascii(QLatin1String("<x>"));
    if (!kept.write(key, writer)) {
        const QByteArray untouched = writer.take();
        EXPECT_EQ(untouched, QByteArray("<x>"));
        return std::nullopt;
    }
    return writer.take().mid(3);
}

// The bytes of disk the program's files in `folder` (named or not) take now, or with `apparent`
// the sizes they claim, holes and all.
qint64 diskBytesOfFilesIn(const QString& folder, bool apparent = false)
{
    qint64 bytes = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget().startsWith(folder + QLatin1Char('/'))) {
            struct stat status {};
            if (::stat(QFile::encodeName(fd.filePath()).constData(), &status) == 0) {
                bytes += apparent ? qint64(status.st_size) : qint64(status.st_blocks) * 512;
            }
        }
    }
    return bytes;
}

} // namespace

TEST(KeptCDATA, GivesBackEveryByteItKeptWhereverItsBlocksEnd)
{
    QTemporaryDir folder;
    KeptCDATA kept(8 * 1024 * 1024, [&] { return folder.path() + QStringLiteral("/cache"); });
    const std::vector<qsizetype> lengths{1, 4095, 4096, 4097, 300001, 0};
    for (size_t n = 0; n < lengths.size(); ++n) {
        kept.keep(keyOf(int(n)), bytesOf(int(n), lengths[n]));
    }
    for (size_t n = 0; n < lengths.size(); ++n) {
        const std::optional<QByteArray> bytes = written(kept, keyOf(int(n)));
        ASSERT_TRUE(bytes) << lengths[n];
        EXPECT_TRUE(*bytes == bytesOf(int(n), lengths[n])) << lengths[n];
    }
    // Another base for the same text is other CDATA.
    KeptCDATA::Key elsewhere = keyOf(1);
    elsewhere.base.reset();
    EXPECT_FALSE(written(kept, elsewhere));
}

TEST(KeptCDATA, LetsTheLeastRecentlyWrittenGoAndGivesItsRoomBack)
{
    QTemporaryDir folder;
    const QString cache = folder.path() + QStringLiteral("/cache");
    constexpr qsizetype kLength = 100 * 1024;
    KeptCDATA kept(3 * kLength, [&] { return cache; });
    for (int n = 0; n < 3; ++n) {
        kept.keep(keyOf(n), bytesOf(n, kLength));
    }
    ASSERT_TRUE(written(kept, keyOf(0))); // now the most recently written
    for (int n = 3; n < 40; ++n) {
        kept.keep(keyOf(n), bytesOf(n, kLength));
        ASSERT_TRUE(written(kept, keyOf(0)));
    }
    EXPECT_FALSE(written(kept, keyOf(1)));
    EXPECT_FALSE(written(kept, keyOf(2)));
    EXPECT_FALSE(written(kept, keyOf(37)));
    EXPECT_EQ(written(kept, keyOf(0)), bytesOf(0, kLength));
    EXPECT_EQ(written(kept, keyOf(38)), bytesOf(38, kLength));
    EXPECT_EQ(written(kept, keyOf(39)), bytesOf(39, kLength));
    EXPECT_EQ(kept.keptBytes(), 3 * kLength);
    // No name in the folder, and no more disk than what is kept.
    EXPECT_TRUE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    const qint64 disk = diskBytesOfFilesIn(cache);
    EXPECT_GT(disk, 0);
    EXPECT_LE(disk, 3 * kLength + 3 * 64 * 1024) << "37 notes written, 3 kept";
}

// Notes seldom end on a block: giving back one that does not must give back its last block too,
// or every note let go would leave one behind and a long session's file would outgrow the limit.
TEST(KeptCDATA, GivesBackTheLastBlockOfNotesThatEndWithinOne)
{
    QTemporaryDir folder;
    const QString cache = folder.path() + QStringLiteral("/cache");
    constexpr qsizetype kLength = 64 * 1024 + 1;
    KeptCDATA kept(3 * kLength, [&] { return cache; });
    for (int n = 0; n < 300; ++n) {
        kept.keep(keyOf(n), bytesOf(n, kLength));
    }
    EXPECT_EQ(written(kept, keyOf(299)), bytesOf(299, kLength));
    EXPECT_EQ(kept.keptBytes(), 3 * kLength);
    const qint64 disk = diskBytesOfFilesIn(cache);
    EXPECT_GT(disk, 0);
    EXPECT_LE(disk, 3 * (kLength + 4096) + 64 * 1024) << "297 notes written, 3 kept";
}

TEST(KeptCDATA, KeepsNothingItCannotKeepAndWritesNothingForIt)
{
    QTemporaryDir folder;
    QFile blocker(folder.path() + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        QString folder;
        qsizetype length;
    };
    const std::vector<Case> cases{
        {"no folder can be made", blocker.fileName() + QStringLiteral("/cache"), 1024},
        {"longer than all that may be kept", folder.path() + QStringLiteral("/cache"), 64 * 1024 + 1},
    };
    for (const Case& test : cases) {
        KeptCDATA kept(64 * 1024, [&] { return test.folder; });
        kept.keep(keyOf(1), bytesOf(1, test.length));
        EXPECT_FALSE(written(kept, keyOf(1))) << test.name;
        EXPECT_EQ(kept.keptBytes(), 0) << test.name;
    }
}

// Kept bytes that cannot be read back whole (the file cut short by a failing disk) write nothing,
// and the notes cleaned afresh are kept again.
TEST(KeptCDATA, BytesThatCannotBeReadBackWriteNothingAndAreKeptAgain)
{
    QTemporaryDir folder;
    const QString cache = folder.path() + QStringLiteral("/cache");
    KeptCDATA kept(1024 * 1024, [&] { return cache; });
    kept.keep(keyOf(1), bytesOf(1, 10000));
    ASSERT_EQ(written(kept, keyOf(1)), bytesOf(1, 10000));
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget().startsWith(cache + QLatin1Char('/'))) {
            ASSERT_EQ(::truncate(QFile::encodeName(fd.filePath()).constData(), 5000), 0);
        }
    }
    EXPECT_FALSE(written(kept, keyOf(1)));
    EXPECT_EQ(kept.keptBytes(), 0);
    kept.keep(keyOf(1), bytesOf(1, 10000));
    EXPECT_EQ(written(kept, keyOf(1)), bytesOf(1, 10000));
}

// Writers on several threads, keeping more than may be kept so entries go while others read
// them: every write that finds CDATA writes exactly what was kept for it.
TEST(KeptCDATA, WritersOnSeveralThreadsReadOnlyWholeKeptBytes)
{
    QTemporaryDir folder;
    constexpr qsizetype kLength = 64 * 1024;
    KeptCDATA kept(3 * kLength, [&] { return folder.path() + QStringLiteral("/cache"); });
    std::atomic<int> wrong = 0;
    std::atomic<int> found = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                const int n = (round * 7 + t * 3) % 10;
                RSSText::Writer writer;
                if (kept.write(keyOf(n), writer)) {
                    ++found;
                    if (writer.take() != bytesOf(n, kLength)) {
                        ++wrong;
                    }
                } else {
                    kept.keep(keyOf(n), bytesOf(n, kLength));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(found, 0);
    EXPECT_LE(kept.keptBytes(), 3 * kLength);
}

// Room given back leaves a hole, and the file's size only grows: a long session that lets notes
// go at every write would reach the size a person's file-size limit allows, which ends the
// program. A file that has grown far past what is kept is left to its last readers and a new
// one begun.
TEST(KeptCDATA, AFileThatHasGrownFarPastWhatIsKeptIsBegunAfresh)
{
    QTemporaryDir folder;
    const QString cache = folder.path() + QStringLiteral("/cache");
    constexpr qsizetype kLength = 64 * 1024;
    KeptCDATA kept(3 * kLength, [&] { return cache; });
    for (int n = 0; n < 400; ++n) {
        kept.keep(keyOf(n), bytesOf(n, kLength));
        ASSERT_LE(diskBytesOfFilesIn(cache, true), 17 * 3 * kLength) << n << " notes written";
    }
    EXPECT_EQ(written(kept, keyOf(397)), bytesOf(397, kLength));
    EXPECT_EQ(written(kept, keyOf(399)), bytesOf(399, kLength));
    EXPECT_EQ(kept.keptBytes(), 3 * kLength);
}
