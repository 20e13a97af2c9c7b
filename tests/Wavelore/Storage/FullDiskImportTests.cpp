/*
 * Checks that importing a file larger than the free space fails with the system's disk-full
 * message and leaves no file behind. A small tmpfs supplies the full disk, and a second
 * StorageManager rooted on it does the import. The test body's locals go before the fixture's
 * scratch folder, so the unmount precedes the folder's removal.
 */
#include "StorageFixtures.h"

#include "Platform/Error.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace Wavelore;
using namespace StorageFixtures;

namespace {

// A 1 MiB file system of its own, mounted at a private folder for as long as the object lives
// (mounting needs root, which the test machines have; elsewhere the test is skipped).
class TinyFileSystem {
public:
    explicit TinyFileSystem(const QString& path) : m_path(path)
    {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0) {
            m_mounted = true;
        } else {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~TinyFileSystem()
    {
        // After a failed mount there is nothing of ours to detach. MNT_DETACH takes the mount out
        // of the tree even if something still holds a file on it open.
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const QString& error() const { return m_error; }

private:
    QString m_path;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

TEST_F(LibraryTest, AnImportThatFillsTheDiskSaysTheDiskIsFullAndLeavesNoPartialCopy)
{
    const QString root = scratch.filePath(QStringLiteral("small-disk"));
    TinyFileSystem disk(root);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.error().toStdString();
    }
    const QString source = scratch.filePath(QStringLiteral("Long Recording.wav"));
    // The source lies in the scratch folder, outside the mount, because its 3 MiB would not fit
    // there.
    TestSupport::writeFile(source, QByteArray(3 * 1024 * 1024, 'x'));
    StorageManager full(root);
    try {
        TestSupport::await(full.importFile(source, *feed, episode));
        ADD_FAILURE() << "a 3 MiB copy fitted on a 1 MiB disk";
    } catch (const Platform::Error& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("No space left on device"))) << error.message().toStdString();
    }
    const QString folder = root + QStringLiteral("/Feeds/show/") + uuidText(episode);
    // Hidden files are listed too, so a leftover under a dot name also fails the test. A folder
    // that does not exist lists as empty and passes.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}
