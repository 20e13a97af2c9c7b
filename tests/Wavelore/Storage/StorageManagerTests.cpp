#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Support/TextHelpers.h"

#include "Platform/Error.h"
#include "Platform/Paths.h"

#include "StorageFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Wavelore;
using StorageFixtures::feedWithSlug;

namespace {
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A folder's change time, which moves with each entry taken from it.
std::pair<time_t, long> changeTime(const QString& folder)
{
    struct stat status {};
    ::stat(QFile::encodeName(folder).constData(), &status);
    return {status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

void fillWithEmptyFiles(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/part-%1").arg(i));
        ::close(::open(name.constData(), O_CREAT | O_WRONLY, 0644));
    }
}

QString writeSource(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    // Not QTemporaryDir::filePath: it takes a name starting with ":" for a resource path.
    const QString path = dir.path() + QLatin1Char('/') + name;
    TestSupport::writeFile(path, content);
    return path;
}
} // namespace

TEST(StorageManager, LaysOutFeedAndEpisodeFoldersUnderTheDataHome)
{
    StorageManager storage;
    EXPECT_EQ(storage.rootDirectory(), Platform::dataHome() + QStringLiteral("/Wavelore"));
    EXPECT_TRUE(QFileInfo(storage.rootDirectory()).isDir());

    const auto feed = feedWithSlug(QStringLiteral("morning-news"));
    const QUuid episode = QUuid::createUuid();
    const QString feedFolder = storage.feedDirectory(*feed);
    EXPECT_EQ(feedFolder, storage.rootDirectory() + QStringLiteral("/Feeds/morning-news"));
    const QString episodeFolder = storage.episodeDirectory(*feed, episode);
    EXPECT_EQ(episodeFolder, feedFolder + QLatin1Char('/') + uuidText(episode));
    EXPECT_TRUE(QFileInfo(episodeFolder).isDir());
    EXPECT_EQ(QFileInfo(episodeFolder).fileName(), QFileInfo(episodeFolder).fileName().toUpper());

    // A folder that went away is made again when asked for.
    QDir(feedFolder).removeRecursively();
    EXPECT_TRUE(QFileInfo(storage.episodeDirectory(*feed, episode)).isDir());
}

TEST(StorageManager, MediaPathsAreRelativeToTheRoot)
{
    QTemporaryDir library;
    StorageManager storage(library.path());
    const auto feed = feedWithSlug(QStringLiteral("show"));
    const QUuid episode = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"));
    EXPECT_EQ(storage.mediaPath(*feed, QStringLiteral("artwork.jpg")), QStringLiteral("/Feeds/show/artwork.jpg"));
    EXPECT_EQ(storage.mediaPath(*feed, QStringLiteral("Talk #1.mp3"), episode),
              QStringLiteral("/Feeds/show/0A1B2C3D-4E5F-6789-ABCD-EF0123456789/Talk #1.mp3"));
}

TEST(StorageManager, RefusesSlugsThatAreNotFolderNames)
{
    QTemporaryDir dir;
    StorageManager storage(dir.path() + QStringLiteral("/library"));
    const auto keeper = feedWithSlug(QStringLiteral("keeper"));
    const QUuid episode = QUuid::createUuid();
    const QString kept = storage.episodeDirectory(*keeper, episode) + QStringLiteral("/talk.mp3");
    TestSupport::writeFile(kept, "audio");
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    TestSupport::writeFile(outside, "not the library's");

    for (const QString& slug : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../.."),
                                QStringLiteral("a/b"), QStringLiteral("Upper"), QStringLiteral("-lead"),
                                QStringLiteral("trail-"), QStringLiteral("two--dashes"), QStringLiteral("sp ace")}) {
        SCOPED_TRACE(slug.toStdString());
        const auto feed = feedWithSlug(slug);
        EXPECT_THROW(storage.feedDirectory(*feed), Platform::Error);
        EXPECT_THROW(storage.episodeDirectory(*feed, episode), Platform::Error);
        EXPECT_THROW(TestSupport::await(storage.saveImage("png?", QStringLiteral("cover.png"), *feed)), Platform::Error);
        storage.removeFeedDirectory(*feed);
        storage.removeEpisodeDirectory(*feed, episode);
    }
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(entries(storage.rootDirectory() + QStringLiteral("/Feeds")), QStringList{QStringLiteral("keeper")});
}

TEST(StorageManager, AFolderThatCannotBeMadeIsNamedInTheError)
{
    QTemporaryDir dir;
    StorageManager storage(dir.path());
    // A plain file where the "Feeds" folder belongs.
    TestSupport::writeFile(dir.filePath(QStringLiteral("Feeds")), "in the way");
    const auto feed = feedWithSlug(QStringLiteral("blocked"));
    try {
        storage.episodeDirectory(*feed, QUuid::createUuid());
        FAIL() << "expected an error";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Wavelore"));
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Could not create the folder %1/Feeds/blocked").arg(dir.path())))
            << error.message().toStdString();
    }
}

namespace {
// The episode folder is made up front.
class StorageImport : public StorageFixtures::LibraryTest {
protected:
    QString folder = storage.episodeDirectory(*feed, episode);

    StoredFile import(const QString& path) { return TestSupport::await(storage.importFile(path, *feed, episode)); }
};
} // namespace

TEST_F(StorageImport, CopiesIntoTheEpisodeFolderUnderACleanName)
{
    const QString source = writeSource(scratch, QStringLiteral(" Part: one.mp3"), "first");
    const StoredFile stored = import(source);
    EXPECT_EQ(stored.fileName, QStringLiteral("Part one.mp3"));
    EXPECT_EQ(stored.byteLength, 5);
    EXPECT_EQ(stored.mimeType, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(stored.url, QUrl::fromLocalFile(folder + QStringLiteral("/Part one.mp3")));
    EXPECT_TRUE(QFile::exists(source));

    // The same cleaned name replaces the earlier copy.
    EXPECT_EQ(import(writeSource(scratch, QStringLiteral("Part one.mp3"), "second take")).byteLength, 11);
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/Part one.mp3")), QByteArray("second take"));

    // Nothing left of the name: a new UUID with the source's extension.
    const QString generated = import(writeSource(scratch, QStringLiteral("::.m4a"), "x")).fileName;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.m4a$"))
                    .match(generated)
                    .hasMatch())
        << generated.toStdString();

    // Importing a stored file onto itself keeps it.
    const QString inPlace = folder + QStringLiteral("/Part one.mp3");
    EXPECT_EQ(import(inPlace).byteLength, 11);
    EXPECT_EQ(TestSupport::readFile(inPlace), QByteArray("second take"));
    EXPECT_EQ(entries(folder).size(), 2);
}

TEST_F(StorageImport, AFailedCopyLeavesTheFolderAsItWas)
{
    TestSupport::writeFile(folder + QStringLiteral("/talk.mp3"), "kept");
    // A missing source, and a source that cannot be copied (a folder).
    EXPECT_THROW(import(scratch.path() + QStringLiteral("/talk.mp3")), Platform::Error);
    QDir(scratch.path()).mkdir(QStringLiteral("talk.mp3"));
    EXPECT_THROW(import(scratch.path() + QStringLiteral("/talk.mp3")), Platform::Error);
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("talk.mp3")});
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/talk.mp3")), QByteArray("kept"));

    const auto badSlug = feedWithSlug(QString());
    const QString source = writeSource(scratch, QStringLiteral("other.mp3"), "x");
    EXPECT_THROW(TestSupport::await(storage.importFile(source, *badSlug, episode)), Platform::Error);
}

TEST(StorageManager, DescribesFilesWithTheLibraryMimeTypes)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        QString mimeType;
    };
    const std::vector<Case> cases{
        {QStringLiteral("a.mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("a.M4A"), QStringLiteral("audio/x-m4a")},
        {QStringLiteral("a.mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("a.m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("a.mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("thumbnail.jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("cover.png"), QStringLiteral("image/png")},
        {QStringLiteral("0A1B2C3D4E5F.xml"), QStringLiteral("application/xml")},
        {QStringLiteral("a.mp3.tallyloom.json"), QStringLiteral("application/json")},
        {QStringLiteral("a.original.mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("clip.webm"), QStringLiteral("video/webm")},
        {QStringLiteral("clip.zz9q"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("README"), QStringLiteral("application/octet-stream")},
        {QStringLiteral(".mp3"), QStringLiteral("application/octet-stream")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = writeSource(dir, c.name, "123");
        const StoredFile file = StorageManager::fileInfo(path);
        EXPECT_EQ(file.mimeType, c.mimeType);
        EXPECT_EQ(file.fileName, c.name);
        EXPECT_EQ(file.byteLength, 3);
    }
    EXPECT_EQ(StorageManager::fileInfo(dir.path()).byteLength, 0);
    EXPECT_THROW(StorageManager::fileInfo(dir.filePath(QStringLiteral("missing.mp3"))), Platform::Error);
}

TEST(StorageManager, FileDateIsBirthElseModificationElseNow)
{
    QTemporaryDir dir;
    const QString path = writeSource(dir, QStringLiteral("old.mp3"), "x");
    const QDateTime past = QDateTime::fromString(QStringLiteral("2001-02-03T04:05:06Z"), Qt::ISODate);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();
    const QDateTime born = QFileInfo(path).birthTime();
    EXPECT_EQ(StorageManager::fileDate(path), born.isValid() ? born : past);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime missing = StorageManager::fileDate(dir.filePath(QStringLiteral("missing.mp3")));
    EXPECT_GE(missing, before.addSecs(-1));
    EXPECT_LE(missing, QDateTime::currentDateTimeUtc().addSecs(1));
}

TEST(StorageManager, RemovesDocumentsAndFoldersOfOneFeedOnly)
{
    QTemporaryDir library;
    StorageManager storage(library.path());
    const auto feed = feedWithSlug(QStringLiteral("gone"));
    const auto other = feedWithSlug(QStringLiteral("stays"));
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QString document = storage.rootDirectory() + QLatin1Char('/') + feed->feedFileName();
    TestSupport::writeFile(document, "<rss/>");
    TestSupport::writeFile(storage.episodeDirectory(*feed, first) + QStringLiteral("/a.mp3"), "a");
    TestSupport::writeFile(storage.episodeDirectory(*feed, second) + QStringLiteral("/b.mp3"), "b");
    TestSupport::writeFile(storage.episodeDirectory(*other, first) + QStringLiteral("/c.mp3"), "c");

    storage.removeEpisodeDirectory(*feed, first);
    EXPECT_EQ(entries(storage.feedDirectory(*feed)), QStringList{uuidText(second)});

    storage.removeFeedFile(*feed);
    storage.removeFeedFile(*feed); // never written or already gone: nothing happens
    EXPECT_FALSE(QFile::exists(document));

    storage.removeFeedDirectory(*feed);
    EXPECT_EQ(entries(storage.rootDirectory() + QStringLiteral("/Feeds")), QStringList{QStringLiteral("stays")});
    EXPECT_TRUE(QFile::exists(storage.episodeDirectory(*other, first) + QStringLiteral("/c.mp3")));
}

// A feed's folder set aside while the removal of one of its episode folders is under way (the
// start's sweep of what a cut-short download left): that removal walks on inside the set-aside
// tree, beside the removal of the whole tree, which still leaves nothing. Whichever of the two
// takes an entry first varies from try to try, so the road is tried many times.
TEST(StorageManager, ATreeIsRemovedWholeWhileAnotherRemovalWalksInsideIt)
{
    QTemporaryDir library;
    constexpr int kFiles = 100;
    const QString feed = library.filePath(QStringLiteral("Feeds/show"));
    const QString episode = feed + QStringLiteral("/episode");
    int left = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(QDir().mkpath(episode));
        fillWithEmptyFiles(episode, kFiles);
        TestSupport::writeFile(feed + QStringLiteral("/artwork.jpg"), "jpeg");
        const auto untouched = changeTime(episode);

        std::thread sweep([episode] { StorageManager::removeTree(episode); });
        while (changeTime(episode) == untouched) {
            std::this_thread::yield();
        }
        const QString aside = library.filePath(QStringLiteral("Feeds/.deleted-%1").arg(round));
        ASSERT_TRUE(QDir().rename(feed, aside));
        StorageManager::removeTree(aside);
        sweep.join();
        if (QFileInfo::exists(aside)) {
            ++left;
            ADD_FAILURE() << "left in try " << round << ": " << entries(aside).join(u' ').toStdString() << " "
                          << entries(aside + QStringLiteral("/episode")).size() << " in the episode's folder";
            QDir(aside).removeRecursively();
        }
    }
    EXPECT_EQ(left, 0);
}

// A link inside the tree is removed as a link: what it points to, outside the tree, stays.
TEST(StorageManager, ATreeIsRemovedWithoutFollowingTheLinksInIt)
{
    QTemporaryDir library;
    const QString outside = library.filePath(QStringLiteral("Pictures"));
    TestSupport::writeFile(outside + QStringLiteral("/holiday/beach.jpg"), "jpeg");
    TestSupport::writeFile(outside + QStringLiteral("/cover.jpg"), "jpeg");
    const QString tree = library.filePath(QStringLiteral("Feeds/show/episode"));
    TestSupport::writeFile(tree + QStringLiteral("/audio.mp3"), "mp3");
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/pictures")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/cover.jpg"), tree + QStringLiteral("/cover.jpg")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/deeper")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/holiday"), tree + QStringLiteral("/deeper/holiday")));
    // The tree's own path a link as well: the link goes, the folder it names stays.
    const QString linkedTree = library.filePath(QStringLiteral("Feeds/linked"));
    ASSERT_TRUE(QFile::link(outside, linkedTree));

    StorageManager::removeTree(tree);
    StorageManager::removeTree(linkedTree);

    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_FALSE(QFileInfo(linkedTree).isSymLink());
    EXPECT_EQ(entries(outside), (QStringList{QStringLiteral("cover.jpg"), QStringLiteral("holiday")}));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/holiday/beach.jpg")));
}

// The tree moved away while its removal walks it, and another folder made under its old name:
// the removal takes what it was given, never what came in under that name afterwards. Moving it
// right after the walk has taken its first entry leaves the walk most of the tree to go.
TEST(StorageManager, ATreeMovedAwayDuringItsRemovalLeavesWhatCameInUnderItsName)
{
    QTemporaryDir library;
    constexpr int kFiles = 2000;
    const QString episode = library.filePath(QStringLiteral("Feeds/show/episode"));
    int moved = 0;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(QDir().mkpath(episode));
        fillWithEmptyFiles(episode, kFiles);
        const auto untouched = changeTime(episode);

        std::thread removal([episode] { StorageManager::removeTree(episode); });
        while (changeTime(episode) == untouched) {
            std::this_thread::yield();
        }
        const QString elsewhere = library.filePath(QStringLiteral("Feeds/show/moved-%1").arg(round));
        const bool didMove = QDir().rename(episode, elsewhere);
        if (didMove) {
            TestSupport::writeFile(episode + QStringLiteral("/keep.txt"), "a person's file");
        }
        removal.join();
        if (!didMove) {
            continue; // the removal was done before the move
        }
        ++moved;
        EXPECT_TRUE(QFile::exists(episode + QStringLiteral("/keep.txt"))) << "taken in try " << round;
        QDir(episode).removeRecursively();
        QDir(elsewhere).removeRecursively();
    }
    EXPECT_GT(moved, 0) << "no try moved the tree while its removal was under way";
}

// Only the names the program's writers give count as unfinished work; a person's file keeps
// its name's meaning to them. A partial download as earlier versions named it is told apart
// only where those versions wrote it (see the start-up sweep).
TEST(StorageLayout, OnlyNamesTheProgramsWritersGiveCountAsWorkInProgress)
{
    struct Case {
        const char* name;
        bool workInProgress;
        bool earlierDownloadPartial;
    };
    const std::vector<Case> cases{
        {".staged-0A1B2C3D-audio.mp3", true, false},   // a staged sibling, downloads' partials among them
        {".audio.mp3.0123456789ab.part", true, false}, // a staged writer's partial
        {".extracting-0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D.mp3", true, false}, // a made sound not yet stored
        {".extracting-notes.mp3", false, false},
        {".extracting-0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D.mp3.txt", false, false},
        {"Episode 12.mp3.part", false, true},          // a download's partial, as earlier versions named it
        {"talk.m4a.part", false, true},
        {"Backup.tar.part", false, true}, // a person's, of the same shape
        {"Interview.wav.part", false, true},
        {"notes.part", false, false}, // a person's own files
        {".part", false, false},
        {"part", false, false},
        {".notes.part", false, false},
        {".staged-notes.txt", false, false},
        {"audio.mp3", false, false},
        {"audio.part.mp3", false, false},
    };
    EXPECT_TRUE(StorageLayout::isWorkInProgressName(StorageLayout::extractedSoundStagingName()));
    for (const Case& c : cases) {
        EXPECT_EQ(StorageLayout::isWorkInProgressName(QString::fromUtf8(c.name)), c.workInProgress) << c.name;
        EXPECT_EQ(StorageLayout::isEarlierDownloadPartialName(QString::fromUtf8(c.name)), c.earlierDownloadPartial)
            << c.name;
    }
    // The partial an earlier version's podcast download wrote: its item's title, whatever it
    // begins with, and the extension its enclosure's address or type gives, whatever
    // characters that holds. The staged name a download writes now is work in progress.
    for (const char* title : {"Episode 12", ".NET Rocks 1900", "...and more"}) {
        for (const char* address : {"/ep.mp3", "/ep.M4A", "/ep.é", "/ep.m-4a", "/ep.1_2", "/download/12345", "/ep"}) {
            const QString name = sanitizedFileName(
                QString::fromUtf8(title),
                RSSService::fileExtensionForMIME(QStringLiteral("audio/x-unknown"), QString::fromUtf8(address)));
            EXPECT_TRUE(StorageLayout::isEarlierDownloadPartialName(name + QStringLiteral(".part")))
                << name.toStdString();
            const QString staged =
                QFileInfo(StorageLayout::stagedSibling(QStringLiteral("/library/") + name)).fileName();
            EXPECT_TRUE(StorageLayout::isWorkInProgressName(staged)) << staged.toStdString();
        }
    }
}
