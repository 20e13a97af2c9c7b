#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Test programs running side by side share the media fixture cache. A copy published while
// another program uses the file must neither leave a moment without it nor change it.
TEST(FixtureCache, PublishingKeepsTheFirstFinishedCopyInPlace)
{
    QTemporaryDir cache;
    const QString path = cache.filePath(QStringLiteral("clip.mp4"));
    const QString first = cache.filePath(QStringLiteral(".staging-1-clip.mp4"));
    const QString second = cache.filePath(QStringLiteral(".staging-2-clip.mp4"));
    TestSupport::writeFile(first, "first copy");
    TestSupport::writeFile(second, "second copy, longer");

    TestSupport::publishFixture(first, path);
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const qint64 measured = reader.size();

    TestSupport::publishFixture(second, path);
    EXPECT_EQ(TestSupport::readFile(path), "first copy");
    EXPECT_EQ(reader.readAll(), "first copy");
    EXPECT_EQ(QFile(path).size(), measured);
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("clip.mp4")});
}
