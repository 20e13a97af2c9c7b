/*
 * Tests three ways of handling whole files: mapping one for reading, writing one through a staging
 * file, and copying one durably. The writer gathers bytes beside the target and replaces it at
 * commit, so a reader sees the old contents until then and an abandoned writer changes nothing.
 * The tests compare folder listings as well as contents, because a forgotten staging file would
 * leave the target itself correct.
 */
#include "Platform/Error.h"
#include "Platform/MappedFile.h"
#include "Platform/StagedFileWriter.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Platform;

namespace {
// Hidden files are listed too, so a staging file with a leading dot is counted.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

TEST(MappedFile, MapsWholeFilesAndNamesTheOnesItCannotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    TestSupport::writeFile(path, "0123456789");
    const MappedFile mapped(path);
    ASSERT_EQ(mapped.bytes().size(), 10u);
    EXPECT_EQ(mapped.bytes()[9], '9');
    EXPECT_TRUE(mapped.isSameFile(dir.path() + QStringLiteral("/./data.bin")));
    EXPECT_FALSE(mapped.isSameFile(dir.filePath(QStringLiteral("other.bin"))));

    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    TestSupport::writeFile(empty, {});
    // Mapping zero bytes is an error in POSIX, so an empty file has to be given an empty range
    // some other way.
    EXPECT_TRUE(MappedFile(empty).bytes().empty());

    // A folder can be opened for reading on Linux, yet it has no bytes to map, so it must fail
    // like a missing file.
    for (const QString& unreadable : {dir.filePath(QStringLiteral("missing.bin")), dir.path()}) {
        try {
            MappedFile file(unreadable);
            FAIL() << "expected an error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().contains(unreadable));
        }
    }
}

TEST(StagedFileWriter, TheTargetChangesOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.bin"));
    TestSupport::writeFile(target, "old");
    QByteArray expected;
    {
        StagedFileWriter writer(target);
        // Small pieces gather in the buffer; a piece as large as the buffer goes straight out.
        for (int i = 0; i < 1000; ++i) {
            // The pieces "0," to "999," add up to 3890 bytes: 10 of 2, 90 of 3 and 900 of 4.
            const QByteArray piece = QByteArray::number(i) + ',';
            writer.append(piece);
            expected += piece;
        }
        const QByteArray large(StagedFileWriter::kBufferSize + 17, 'L');
        writer.append(large);
        expected += large;
        // Follows the large piece with a small one, which would land out of order if buffered and
        // direct writes were not kept in sequence.
        writer.append("tail", 4);
        expected += "tail";
        EXPECT_EQ(TestSupport::readFile(target), QByteArray("old"));
        EXPECT_EQ(filesIn(dir.path()).size(), 2);
        writer.commit();
    }
    EXPECT_EQ(TestSupport::readFile(target), expected);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("out.bin")});

    {
        StagedFileWriter abandoned(target);
        abandoned.append("never seen", 10);
    }
    EXPECT_EQ(TestSupport::readFile(target), expected);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("out.bin")});

    // Common Linux file systems allow 255 bytes in a name. With 250 used, a staging name made by
    // adding more than 5 to the target's would not fit.
    const QString longName = dir.filePath(QString(250, QLatin1Char('n')));
    StagedFileWriter longWriter(longName);
    longWriter.append("x", 1);
    longWriter.commit();
    EXPECT_EQ(TestSupport::readFile(longName), QByteArray("x"));

    EXPECT_THROW(StagedFileWriter(dir.filePath(QStringLiteral("missing/out.bin"))), Error);
}

TEST(CopyFileDurably, TheDestinationHoldsTheWholeCopyOrWhatItHeldBefore)
{
    QTemporaryDir dir;
    QByteArray content(StagedFileWriter::kBufferSize * 2 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The pattern repeats after 251 bytes, a prime, so blocks swapped or shifted by a power of
        // two show up in the comparison.
        content[i] = char(i * 7 % 251);
    }
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    TestSupport::writeFile(source, content);
    const QString folderAsSource = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folderAsSource + QStringLiteral("/inside")));

    struct Case {
        const char* name;
        QString source;
        QString destination;
        std::optional<QByteArray> before; // what stands at the destination first
        bool copies;
    };
    const Case cases[] = {
        {"over an older file", source, dir.filePath(QStringLiteral("old.bin")), QByteArray("old"), true},
        {"to a new name", source, dir.filePath(QStringLiteral("new.bin")), std::nullopt, true},
        {"from a missing file", dir.filePath(QStringLiteral("missing.bin")), dir.filePath(QStringLiteral("a.bin")),
         QByteArray("kept"), false},
        {"from a folder", folderAsSource, dir.filePath(QStringLiteral("b.bin")), QByteArray("kept"), false},
        {"into a missing folder", source, dir.filePath(QStringLiteral("nowhere/c.bin")), std::nullopt, false},
        {"onto a folder", source, folderAsSource + QStringLiteral("/inside"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            TestSupport::writeFile(c.destination, *c.before);
        }
        const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (c.copies) {
            copyFileDurably(c.source, c.destination);
            EXPECT_EQ(TestSupport::readFile(c.destination), content);
        } else {
            EXPECT_THROW(copyFileDurably(c.source, c.destination), Error);
            // Without earlier contents nothing may appear at the destination, except that
            // folder/inside existed from the start.
            if (c.before) {
                EXPECT_EQ(TestSupport::readFile(c.destination), *c.before);
            } else if (c.destination != folderAsSource + QStringLiteral("/inside")) {
                EXPECT_FALSE(QFileInfo::exists(c.destination));
            }
        }
        QStringList entriesAfter = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The destination's name leaves both lists, since a successful copy may add it: new.bin is
        // missing before and present after. Everything else has to match.
        entriesAfter.removeOne(QFileInfo(c.destination).fileName());
        QStringList expected = entriesBefore;
        expected.removeOne(QFileInfo(c.destination).fileName());
        EXPECT_EQ(entriesAfter, expected) << "no staging file is left behind";
        // A staging file beside folder/inside would lie in this folder, which the listing above
        // does not enter.
        EXPECT_TRUE(QDir(folderAsSource).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}
