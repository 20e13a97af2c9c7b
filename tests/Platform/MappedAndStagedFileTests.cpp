#include "Platform/Error.h"
#include "Platform/MappedFile.h"
#include "Platform/StagedFileWriter.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {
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
    EXPECT_TRUE(MappedFile(empty).bytes().empty());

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
            const QByteArray piece = QByteArray::number(i) + ',';
            writer.append(piece);
            expected += piece;
        }
        const QByteArray large(StagedFileWriter::kBufferSize + 17, 'L');
        writer.append(large);
        expected += large;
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

    const QString longName = dir.filePath(QString(250, QLatin1Char('n')));
    StagedFileWriter longWriter(longName);
    longWriter.append("x", 1);
    longWriter.commit();
    EXPECT_EQ(TestSupport::readFile(longName), QByteArray("x"));

    EXPECT_THROW(StagedFileWriter(dir.filePath(QStringLiteral("missing/out.bin"))), Error);
}
