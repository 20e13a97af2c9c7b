// What an open chapter document knows about its file: whether it holds unsaved edits (and
// tells the rest of the program), and whether the file is still the version it read.
#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/FileStamp.h"
#include "CuemarkKit/UnsavedEdits.h"

#include "CuemarkTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Cuemark;
using namespace CuemarkTest;

namespace {

// The store holds the same bytes the test writes to disk, so after loading there is nothing to
// save.
ChapterStore storeWithOneChapter()
{
    ChapterStore store;
    store.originalData = fakeAudio();
    store.chapters = {titled(QStringLiteral("Intro"), 0)};
    return store;
}

} // namespace

// Follows one binding through load, edit, undo, save, rename and destruction, asking after each
// step both the binding itself and the program-wide register of unsaved edits. The steps build on
// each other, so their order matters.
TEST(ChapterStoreBinding, MarksTheFileWhileItsChaptersDifferFromTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    TestSupport::writeFile(path, fakeAudio());
    const QString link = dir.filePath(QStringLiteral("link.mp3"));
    // A second name for the same file, to show that the register looks at the file and not at the
    // spelling of its path.
    ASSERT_TRUE(QFile::link(path, link));

    // Held by pointer so that the test can destroy it at a chosen moment and look at the register
    // afterwards.
    auto binding = std::make_unique<ChapterStoreBinding>();
    binding->setFilePath(path);
    // Connected before load(), so a signal sent by loading or by setting the duration would be
    // counted too.
    QSignalSpy edited(binding.get(), &ChapterStoreBinding::editedChanged);
    binding->load(storeWithOneChapter());
    EXPECT_FALSE(binding->isEdited());
    // The measured duration is no edit of the user's.
    binding->setDuration(12.5);
    EXPECT_FALSE(binding->isEdited());
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));

    binding->edit([](ChapterStore& store) { store.addChapter(3); });
    EXPECT_TRUE(binding->isEdited());
    EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(path));
    EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(link));
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(dir.filePath(QStringLiteral("other.mp3"))));

    // Undoing the edit by hand leaves nothing to save.
    binding->edit([](ChapterStore& store) { store.chapters.removeLast(); });
    // Edited means that the chapters differ from the saved ones, not that edit() was called: with
    // the added chapter removed again, the two are equal.
    EXPECT_FALSE(binding->isEdited());
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));
    // One signal for becoming edited and one for becoming clean; load() and setDuration() sent
    // none.
    EXPECT_EQ(edited.count(), 2);

    // An edit made while a save was writing stays unsaved after it.
    binding->edit([](ChapterStore& store) { store.addChapter(3); });
    // A copy, as a save would take it. The rename that follows changes the binding's store and not
    // this copy, so markSaved() has to compare the present chapters with what was written rather
    // than simply clear the mark.
    const ChapterStore beingWritten = binding->store();
    binding->edit([](ChapterStore& store) { store.chapters.first().title = QStringLiteral("Renamed"); });
    binding->markSaved(beingWritten);
    EXPECT_TRUE(binding->isEdited());
    binding->markSaved(binding->store());
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));

    // The mark follows the document to a new name, and goes with the document.
    binding->edit([](ChapterStore& store) { store.addChapter(7); });
    const QString renamed = dir.filePath(QStringLiteral("renamed.mp3"));
    // The binding is still edited here, so the mark has to leave the old path and appear at the
    // new one. Otherwise the old name would stay marked with no document behind it.
    binding->setFilePath(renamed);
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));
    EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(renamed));
    binding.reset();
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(renamed));
}

// Marks on one file add up: it stays marked until the last one is released, however each editor
// spelled the path.
TEST(UnsavedEdits, CountsTheMarksOfEveryEditor)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    TestSupport::writeFile(path, fakeAudio());
    auto first = std::make_unique<UnsavedEdits::Mark>(path);
    {
        // Another spelling of the same path. When this mark ends with the block, the first one
        // must still hold.
        const UnsavedEdits::Mark second(dir.path() + QStringLiteral("/./episode.mp3"));
        EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(path));
    }
    EXPECT_TRUE(UnsavedEdits::hasUnsavedEdits(path));
    // A file deleted while marked still loses its mark when the editor lets go.
    QFile::remove(path);
    // The file is gone at this moment, so its path can no longer be resolved on disk. The release
    // has to find the mark by what was noted when it was made.
    first.reset();
    // Written again so that the query looks up an existing file, as it did while the mark was
    // held.
    TestSupport::writeFile(path, fakeAudio());
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(path));
    EXPECT_FALSE(UnsavedEdits::hasUnsavedEdits(QString()));
}

// Each case changes the file in a different way between read and save. The save must then fail
// without touching the file, and must succeed once it is called without a stamp.
TEST(ChapterDocument, SaveRefusesAFileThatChangedSinceItWasRead)
{
    struct Case {
        const char* name;
        // Returns void because ASSERT_ macros need that. A failed one leaves the change function,
        // not the test around it.
        std::function<void(const QString& path)> change;
    };
    const QByteArray newAudio = fakeAudio(4096).replace('a', 'z');
    const Case cases[] = {
        // Same size and the same modification time: only the inode tells.
        {"replaced by a file of the same size and time",
         [&](const QString& path) {
             // Taken before the replacement, so that the new file can be given the old one's time.
             const QDateTime time = QFileInfo(path).lastModified();
             const QString other = path + QStringLiteral(".new");
             TestSupport::writeFile(other, newAudio);
             QFile file(other);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.setFileTime(time, QFileDevice::FileModificationTime);
             file.close();
             // rename() puts the new file in place of the old one under the same name, so the path
             // now leads to another inode.
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
         }},
        {"rewritten in place with new audio",
         [&](const QString& path) {
             QFile file(path);
             // ReadWrite opens the existing file without emptying it, so the inode stays the same,
             // unlike in the case above.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(newAudio);
             file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime);
         }},
        {"grown", [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         }},
        {"deleted", [&](const QString& path) { QFile::remove(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("episode.mp3"));
        TestSupport::writeFile(path, fakeAudio());
        ChapterDocument document = ChapterDocument::read(path);
        ASSERT_TRUE(document.stamp);
        document.store.addChapter(1);
        c.change(path);
        // Read after the change and before the save: this is the content the refused save has to
        // leave alone.
        const QByteArray onDisk = TestSupport::readFile(path);
        try {
            TestSupport::await(ChapterDocument::save(document.store, path, document.stamp));
            ADD_FAILURE() << "the save overwrote a changed file";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.domain(), kCuemarkDomain);
            EXPECT_EQ(error.code(), FileChangedOnDisk);
            EXPECT_TRUE(error.message().contains(QStringLiteral("episode.mp3")));
        }
        EXPECT_EQ(TestSupport::readFile(path), onDisk);
        // Asked and confirmed, the save goes through.
        const std::optional<FileStamp> written =
            TestSupport::await(ChapterDocument::save(document.store, path, std::nullopt));
        EXPECT_EQ(TestSupport::readFile(path), document.store.exportData());
        // The returned stamp describes the file just written, so it can serve as the expected
        // version for the next save.
        EXPECT_EQ(written, FileStamp::of(path));
    }
}

// A chain of saves: each one needs the stamp that the one before returned. The stamp from reading
// is out of date after the first save, because that save changed the file itself.
TEST(ChapterDocument, SavesOverTheVersionItReadAndStampsTheResult)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    TestSupport::writeFile(path, fakeAudio());
    ChapterDocument document = TestSupport::await(ChapterDocument::readInBackground(path));
    EXPECT_EQ(document.stamp, FileStamp::of(path));
    document.store.addChapter(1);
    const std::optional<FileStamp> first = TestSupport::await(ChapterDocument::save(document.store, path, document.stamp));
    ASSERT_TRUE(first);
    EXPECT_EQ(ChapterDocument::read(path).store.chapters.size(), 1);
    // The next save checks against the file the last one wrote.
    document.store.addChapter(2);
    // Passing document.stamp here instead of first would look like a change made by somebody else.
    EXPECT_NO_THROW(TestSupport::await(ChapterDocument::save(document.store, path, first)));
    EXPECT_EQ(ChapterDocument::read(path).store.chapters.size(), 2);

    // A document without file bytes fails as a new document does, and writes nothing.
    const QString fresh = dir.filePath(QStringLiteral("new.mp3"));
    EXPECT_THROW(TestSupport::await(ChapterDocument::save(ChapterStore(), fresh, std::nullopt)), Platform::Error);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    // Reading a path where no file exists does not throw; it gives a document without a stamp.
    EXPECT_FALSE(ChapterDocument::read(fresh).stamp);
}
