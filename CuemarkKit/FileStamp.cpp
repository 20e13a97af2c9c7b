/*
 * Examines a file by path or by open descriptor and converts both results in one place, so the two
 * kinds of stamp compare equal for an unchanged file.
 */
#include "CuemarkKit/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

namespace Cuemark {

namespace {

FileStamp stampOf(const struct stat& status)
{
    FileStamp stamp;
    stamp.size = qint64(status.st_size);
    // Seconds and remainder join into one count: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec);
    stamp.inode = quint64(status.st_ino);
    stamp.device = quint64(status.st_dev);
    return stamp;
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return stampOf(status);
}

std::optional<FileStamp> FileStamp::of(const QFileDevice& file)
{
    struct stat status {};
    // A file that is not open has handle -1 and gets no stamp.
    if (file.handle() < 0 || ::fstat(file.handle(), &status) != 0) {
        return std::nullopt;
    }
    return stampOf(status);
}

} // namespace Cuemark
