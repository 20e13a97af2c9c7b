/*
 * Serves byte ranges of a regular file from one heap buffer, which holds a contiguous window
 * starting at m_start and m_filled bytes long. view clamps the request to the file and calls fill
 * only when the window does not cover it. fill moves the window to the requested offset and reads
 * ahead, so a span handed out earlier no longer holds its bytes.
 */
#include "Platform/WindowedFile.h"

#include "Platform/Error.h"
#include "Platform/MappedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
// Large enough that a front-to-back walk costs few system calls, small enough to stay in cache.
constexpr qint64 kWindowSize = qint64(1) << 20;

Error readError(const QString& path, int error)
{
    return waveloreError(
        QStringLiteral("Could not read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}
} // namespace

WindowedFile::WindowedFile(const QString& path) : m_path(path)
{
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        throw readError(path, errno);
    }
    struct stat info {};
    const int error = ::fstat(m_descriptor, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    // A constructor that throws never runs the destructor, so the descriptor is closed here; the
    // error number was saved first because close may change errno.
    if (error != 0) {
        ::close(m_descriptor);
        throw readError(path, error);
    }
    m_size = qint64(info.st_size);
}

WindowedFile::~WindowedFile()
{
    ::close(m_descriptor);
}

std::span<const std::uint8_t> WindowedFile::view(qint64 offset, qint64 length)
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    // With a size of 100, offset 90 and length 20 give a length of 10.
    length = std::clamp<qint64>(length, 0, m_size - offset);
    if (offset < m_start || offset + length > m_start + m_filled) {
        fill(offset, length);
    }
    const qint64 available = std::min(length, m_start + m_filled - offset);
    return {m_buffer.get() + (offset - m_start), std::size_t(std::max<qint64>(0, available))};
}

void WindowedFile::fill(qint64 offset, qint64 length)
{
    if (length > m_capacity || !m_buffer) {
        m_capacity = std::max(length, kWindowSize);
        // Left uninitialised: only what is read into it is ever looked at.
        m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(m_capacity));
    }
    m_start = offset;
    // Emptied before reading, so that a read that throws leaves the window describing only bytes
    // that arrived.
    m_filled = 0;
    // Reads as much as the buffer holds, not just the length asked for, so the next views further
    // on need no system call.
    const qint64 wanted = std::min(m_capacity, m_size - offset);
    while (m_filled < wanted) {
        const ssize_t n = ::pread(m_descriptor, m_buffer.get() + m_filled, std::size_t(wanted - m_filled),
                                  offset + m_filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw readError(m_path, errno);
        }
        if (n == 0) {
            m_size = offset + m_filled; // the file shrank since it was opened: this is all there is
            break;
        }
        m_filled += n;
    }
}

bool WindowedFile::isSameFile(const QString& path) const
{
    return Platform::isSameFile(m_descriptor, path);
}

} // namespace Platform
