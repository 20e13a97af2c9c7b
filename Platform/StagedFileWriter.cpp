/*
 * Builds a file under a temporary name and renames it over the target at the end. append gathers
 * small pieces in a buffer, while large pieces and appendFrom bypass it after flushing it, so
 * bytes land in call order. commit flushes, syncs where needed, closes and renames. The descriptor
 * carries the state: it is negative after a commit or a failed write, and further calls then throw
 * EBADF.
 */
#include "Platform/StagedFileWriter.h"

#include "Platform/Error.h"
#include "Platform/WriteFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
Error writeError(const QString& path, int error)
{
    return Platform::writeError(
        error, QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}
} // namespace

StagedFileWriter::StagedFileWriter(const QString& targetPath) : m_targetPath(targetPath)
{
    const QFileInfo target(targetPath);
    // The sibling shares the target's folder because rename cannot cross file systems. The 64
    // UTF-16 units kept below take at most 192 bytes in UTF-8, and the dots, these 12 digits and
    // "part" add 19, which stays under the usual limit of 255.
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(12);
    // A shortened name keeps the sibling within the file system's name length limit.
    m_stagingPath = target.absolutePath() + QStringLiteral("/.%1.%2.part").arg(target.fileName().left(64), unique);
    // O_EXCL: never write through a file or link that someone else put at this name.
    m_descriptor = ::open(QFile::encodeName(m_stagingPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_descriptor < 0) {
        throw writeError(m_targetPath, errno);
    }
}

StagedFileWriter::~StagedFileWriter()
{
    // Does nothing after a successful commit, which has cleared both the descriptor and the
    // staging path.
    discard();
}

void StagedFileWriter::append(const void* data, qint64 size)
{
    if (m_descriptor < 0) {
        throw writeError(m_targetPath, EBADF);
    }
    const char* bytes = static_cast<const char*>(data);
    if (size >= kBufferSize) {
        flushBuffer();
        writeAll(bytes, size);
        return;
    }
    // With 3 MiB buffered, a 2 MiB piece forces a flush and then starts the buffer afresh. A piece
    // reaching this point is smaller than the buffer, so it fits after a flush.
    if (m_buffered + size > kBufferSize) {
        flushBuffer();
    }
    // Made on first use and left uninitialised: a writer that only passes large pieces through
    // never touches it, and zeroing 4 MB faults in every page for nothing.
    if (!m_buffer) {
        m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    }
    std::memcpy(m_buffer.get() + m_buffered, bytes, static_cast<size_t>(size));
    m_buffered += size;
}

void StagedFileWriter::appendFrom(int descriptor, qint64 offset, qint64 size)
{
    if (m_descriptor < 0) {
        throw writeError(m_targetPath, EBADF);
    }
    // The kernel copy writes straight to the descriptor, so bytes still buffered must go out first
    // or they would land after the copied range.
    flushBuffer();
    loff_t from = offset;
    // Pieces of at most 1 GiB: the call may copy less than asked anyway.
    constexpr qint64 kPiece = qint64(1) << 30;
    while (size > 0) {
        // The call advances from and leaves the source descriptor's own position alone. The null
        // output offset means the output's position is used and moved, so later writes follow on.
        const ssize_t copied =
            ::copy_file_range(descriptor, &from, m_descriptor, nullptr, std::size_t(std::min(size, kPiece)), 0);
        if (copied > 0) {
            size -= copied;
            continue;
        }
        if (copied == 0) {
            fail(EIO); // the source ends before the range does
        }
        if (errno == EINTR) {
            continue;
        }
        // These codes mean that the kernel cannot do this copy, not that the data is bad. Other
        // errors end the write.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            fail(errno);
        }
        // No kernel copy between these files: through the buffer instead.
        if (!m_buffer) {
            m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
        }
        // from and size already reflect what the kernel copied, so this continues at that point.
        // The buffer was flushed above and is free to use as scratch space.
        while (size > 0) {
            const ssize_t n = ::pread(descriptor, m_buffer.get(), std::size_t(std::min(size, kBufferSize)), from);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail(n == 0 ? EIO : errno);
            }
            writeAll(m_buffer.get(), n);
            from += n;
            size -= n;
        }
    }
}

void StagedFileWriter::commit(Sync sync)
{
    if (m_descriptor < 0) {
        throw writeError(m_targetPath, EBADF);
    }
    flushBuffer();
    struct stat existing {};
    const QByteArray target = QFile::encodeName(m_targetPath);
    // A successful stat means that a file stands at the target and would be replaced.
    const bool syncNow = sync == Sync::always || ::stat(target.constData(), &existing) == 0;
    if (syncNow && ::fdatasync(m_descriptor) != 0) {
        fail(errno);
    }
    const int descriptor = m_descriptor;
    // Cleared before closing, because the descriptor is given up even if close reports an error,
    // and the destructor must not close it again.
    m_descriptor = -1;
    if (::close(descriptor) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(QFile::encodeName(m_stagingPath).constData());
        throw writeError(m_targetPath, error);
    }
    if (::rename(QFile::encodeName(m_stagingPath).constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(m_stagingPath).constData());
        throw writeError(m_targetPath, error);
    }
    // The sibling's name no longer exists; clearing it keeps the destructor from unlinking
    // anything there.
    m_stagingPath.clear();
}

void StagedFileWriter::flushBuffer()
{
    if (m_buffered > 0) {
        writeAll(m_buffer.get(), m_buffered);
        m_buffered = 0;
    }
}

void StagedFileWriter::writeAll(const char* data, qint64 size)
{
    while (size > 0) {
        // write may accept only part of the data, so the loop goes on with the rest.
        const ssize_t written = ::write(m_descriptor, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        if (written == 0) {
            fail(EIO);
        }
        data += written;
        size -= written;
    }
}

// The code arrives by value, so the close and unlink in discard cannot change what is reported.
void StagedFileWriter::fail(int error)
{
    discard();
    throw writeError(m_targetPath, error);
}

// Each half clears what it has released, so calling this again has no effect.
void StagedFileWriter::discard() noexcept
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    if (!m_stagingPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_stagingPath).constData());
        m_stagingPath.clear();
    }
}

void copyFileDurably(const QString& source, const QString& destination)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        throw waveloreError(QStringLiteral("Cannot read “%1”: %2").arg(source, input.errorString()));
    }
    // Created after the source has opened, so an unreadable source leaves no sibling. If a later
    // read fails, the writer's destructor removes it.
    StagedFileWriter writer(destination);
    QByteArray buffer(int(StagedFileWriter::kBufferSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(buffer.data(), buffer.size());
        if (read < 0) {
            throw waveloreError(QStringLiteral("Cannot read “%1”: %2").arg(source, input.errorString()));
        }
        if (read == 0) {
            break;
        }
        // A full read equals the writer's buffer size and is written directly; a shorter one is
        // buffered until commit. An empty source gives an empty destination.
        writer.append(buffer.constData(), read);
    }
    writer.commit(StagedFileWriter::Sync::always);
}

} // namespace Platform
