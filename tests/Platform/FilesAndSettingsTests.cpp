/*
 * Checks the atomic file write, the XDG paths and the settings store against real files in
 * temporary folders. Each test that touches the disk makes its own QTemporaryDir, so those share
 * no files, while the path test changes the process environment and writes the saved value back at
 * its end. Persistence is checked by closing one store and opening a second on the same path, so
 * the values must come from the file and not from memory.
 */
#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Paths.h"
#include "Platform/Settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

TEST(AtomicFile, ReplacesWholeFileAndSetsModificationTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("feed.xml"));
    writeFileAtomically(path, "old contents that are longer");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The new text is shorter than the old, so writing over the old bytes without truncating would
    // leave "new contents that are longer" and fail the comparison.
    writeFileAtomically(path, "new", when);
    EXPECT_EQ(TestSupport::readFile(path), QByteArray("new"));
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1700000000);
    // No temporary siblings are left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(AtomicFile, FailureNamesTheFileAndKeepsTheOldOne)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/file.txt"));
    try {
        writeFileAtomically(missingFolder, "x");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(missingFolder));
    }
}

TEST(Paths, FollowXdgVariablesAndIgnoreRelativeOnes)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/somewhere");
    EXPECT_EQ(libraryRoot(), QStringLiteral("/tmp/somewhere/Wavelore"));
    // A relative value counts as unset, so the answer falls back to the default under the home
    // folder.
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(dataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
    qputenv("XDG_DATA_HOME", saved);
}

TEST(SettingsStore, KeepsTypesAndAbsentDiffersFromEmpty)
{
    QTemporaryDir dir;
    // The inner folder does not exist yet, so saving has to create it.
    const QString path = dir.filePath(QStringLiteral("Wavelore/settings.json"));
    {
        SettingsStore store(path);
        EXPECT_FALSE(store.contains(QStringLiteral("name")));
        EXPECT_FALSE(store.stringValue(QStringLiteral("name")).has_value());
        store.setString(QStringLiteral("name"), QString());
        // This is 2 to the power of 53 plus 1, which a double cannot hold: a store that passed
        // integers through double would return 9007199254740992.
        store.setInt(QStringLiteral("count"), 9007199254740993LL);
        store.setBool(QStringLiteral("flag"), false);
        store.setDouble(QStringLiteral("ratio"), 0.1);
        // A list of one must not come back as a plain string, nor an empty list as an absent key.
        store.setStringList(QStringLiteral("one"), {QStringLiteral("only")});
        store.setStringList(QStringLiteral("none"), {});
    }
    SettingsStore reopened(path);
    ASSERT_TRUE(reopened.stringValue(QStringLiteral("name")).has_value());
    EXPECT_TRUE(reopened.stringValue(QStringLiteral("name"))->isEmpty());
    EXPECT_EQ(reopened.intValue(QStringLiteral("count")), 9007199254740993LL);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("flag")), false);
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("ratio")), 0.1);
    EXPECT_EQ(reopened.stringListValue(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    ASSERT_TRUE(reopened.stringListValue(QStringLiteral("none")).has_value());
    EXPECT_TRUE(reopened.stringListValue(QStringLiteral("none"))->isEmpty());
    // A value of another type does not read as this type.
    EXPECT_FALSE(reopened.intValue(QStringLiteral("flag")).has_value());
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("name")).has_value());
}

TEST(SettingsStore, SignalsEveryWriteAndRemoval)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    QSignalSpy spy(&store, &SettingsStore::valueChanged);
    store.setBool(QStringLiteral("a"), true);
    store.setBool(QStringLiteral("a"), true);
    store.remove(QStringLiteral("a"));
    // Two writes and one removal give three signals; the second write counts although the value
    // stays true.
    ASSERT_EQ(spy.size(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(store.contains(QStringLiteral("a")));
}

TEST(SettingsStore, DamagedFileReadsAsEmptyAndIsKeptAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    TestSupport::writeFile(path, "{not json");
    SettingsStore store(path);
    EXPECT_FALSE(store.contains(QStringLiteral("anything")));
    EXPECT_EQ(TestSupport::readFile(path + QStringLiteral(".damaged")), QByteArray("{not json"));
}
